// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transportdriver.h>

// A driver for the tests: opens an SQLITEXT database in the folder it is given and reports
// every restoreClassScheme call through message(). A database without the table "setup_done"
// is new; initDb adds the table and one row to it per call. The options (";"-separated)
// "fail=<entity>" make that entity's restore fail, "initfail=<text>" makes initDb fail with
// that error text (none when empty).
class TestDriver : public kr::TransportDriver
{
    Q_OBJECT

public:
    TestDriver();
    ~TestDriver() override;

    bool open(const QString &database, const QString &user, const QString &password, const QString &host,
              int port, const QString &options) override;
    void close() override;
    QString type() const override;
    bool isNewDb() override;
    bool initDb() override;
    bool restoreClassScheme(const QString &entity) override;
    kr::Session registerSession(const QString &login, const QString &password) override;

private:
    QString m_connectionName;
    QString m_failingEntity;
    bool m_initFails = false;
    QString m_initError;
};
