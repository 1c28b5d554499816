// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>

#include <functional>

// Reads the rows of an entity from the local database through the entity's view, over a
// plain local connection of its own (KoDbConnect::newLocalConnection, with only the file of
// the entity's view attached) that is removed after the read; usable from any thread. Table
// and column names come from the entity model only; key values are bound.
class TARNCORE_EXPORT TarnLocalRowReader
{
public:
    explicit TarnLocalRowReader(const QString &entityName,
                                const QStringList &excludedColumns = QStringList());

    // The local view of the entity ("skud_cards"), empty when the model lacks the entity.
    QString viewName() const { return m_viewName; }
    QStringList columns() const { return m_columns; }

    // Every row; false with the reason in lastError() when the read failed.
    bool readAll(QList<QVariantHash> *rows);
    // Every row handed to the consumer as it is read.
    bool readEach(const std::function<void(const QVariantHash &)> &consumer);
    // The rows whose key column equals the key (none when the row is gone).
    bool readByKey(const QString &keyColumn, const QVariant &key, QList<QVariantHash> *rows);
    QString lastError() const { return m_lastError; }

private:
    bool read(const QString &whereColumn, const QVariant &bound,
              const std::function<void(const QVariantHash &)> &consumer);

    QString m_entityName;
    QString m_viewName;
    QStringList m_columns;
    QStringList m_attached; // separately stored schemas the view needs
    QString m_lastError;
};
