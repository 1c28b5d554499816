// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlDriverPlugin>

// Makes "PSQLWEB" drivers (PsqlWebDriver) on top of Qt's QPSQL plug-in.
class PsqlWebPlugin : public QSqlDriverPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QSqlDriverFactoryInterface_iid FILE "psqlweb.json")

public:
    QSqlDriver *create(const QString &key) override;
};
