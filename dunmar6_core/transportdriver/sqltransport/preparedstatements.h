// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <map>
#include <optional>

namespace kr {

// Statements with bound values kept prepared on one connection: a call costs one round trip
// instead of three (prepare, execute, free). A statement the server no longer knows (the
// connection was opened anew) is prepared again once.
class PreparedStatements
{
public:
    // The statement for the text on the connection, run with the values; its error tells a
    // failed preparation or run.
    QSqlQuery *exec(const QSqlDatabase &db, const QString &sql, const QVariantList &values);
    // Forgets every statement; called whenever the connection is closed or opened.
    void clear();

private:
    bool run(QSqlQuery *query, const QVariantList &values);

    std::map<QString, QSqlQuery> m_queries;
    std::optional<QSqlQuery> m_unprepared; // the last statement that could not be prepared
};

} // namespace kr
