// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QUuid>
#include <QVariant>

#include <memory>

class ExchangeLocalInfo;

namespace LocalDbTest {

// Points the framework at configPath, opens the default "local" connection through the
// transport plug-in and logs the local default session in. With plan given, also loads the
// shipped exchange plan and runs the initializer over its saving list. Uses QVERIFY: callers
// check QTest::currentTestFailed() afterwards. Returns a fresh local Qt connection name.
QString openLocalTestDatabase(const QString &configPath,
                              std::shared_ptr<ExchangeLocalInfo> *plan = nullptr);

// The first column of the first row on a local connection, null on failure or without rows.
QVariant localValue(const QString &connection, const QString &sql);
// Whether the local table has a row of that id.
bool hasLocalRow(const QString &connection, const QString &table, const QUuid &id);
// Empties the local tables of every entity the plan loads and the recorded load times, so that
// the next load starts afresh. Uses QVERIFY.
void clearLoadedRows(const QString &connection, const ExchangeLocalInfo &plan);

} // namespace LocalDbTest
