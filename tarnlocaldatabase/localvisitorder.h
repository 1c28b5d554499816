// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class LocalSqliteStatement;
namespace LocalVisitOrderCells {
struct OrderedVisit;
}

// The visit order of some clients as the visit order statement writes it: each client's
// visits numbered by time, then key; the first and the last marked; each visit ending at the
// client's next later visit time. Each history is read once, in order, through the client's
// index, and only the rows whose order differs are written: the statement's window functions
// and per-visit subqueries took seconds over 10 000 long histories. The values are compared as
// the statement compares them (COALESCE with -1 and '2050-01-01'), so the same rows change.
class LocalVisitOrder
{
public:
    // Called with the update of each changed row, its RETURNING row ready to read.
    using Changed = std::function<void(LocalSqliteStatement *)>;

    explicit LocalVisitOrder(const QSqlDatabase &database);
    ~LocalVisitOrder();

    // clients: the keys as the saved rows carry them, each once. False when a statement failed;
    // errorText() tells why.
    bool write(const QVariantList &clients, const Changed &changed);
    QString errorText() const { return m_error; }

private:
    bool fail(LocalSqliteStatement *statement);
    // Visits at one time put in the order of their keys.
    bool orderByKeys(LocalVisitOrderCells::OrderedVisit *from,
                     LocalVisitOrderCells::OrderedVisit *to);

    std::unique_ptr<LocalSqliteStatement> m_read;
    std::unique_ptr<LocalSqliteStatement> m_key;
    std::unique_ptr<LocalSqliteStatement> m_update;
    QString m_error;
};
