// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlDriverPlugin>

// Makes "SQLITEXT" drivers (SqlitextDriver) on top of Qt's QSQLITE plug-in.
class SqlitextPlugin : public QSqlDriverPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QSqlDriverFactoryInterface_iid FILE "sqlitext.json")

public:
    QSqlDriver *create(const QString &key) override;
};
