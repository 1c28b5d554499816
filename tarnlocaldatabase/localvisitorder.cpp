// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localvisitorder.h"

#include "localsqlitestatement.h"
#include "tarnlocaldatabasemanagersettings.h"

#include <krcore/variantops.h>

#include <QList>
#include <QVarLengthArray>

#include <sqlite3.h>

#include <algorithm>

namespace LocalVisitOrderCells {

// A stored value as SQLite orders and compares it (the columns' own BINARY collation).
struct VisitCell
{
    // A cell left as constructed is SQL NULL; write() relies on this for a visit without an end.
    int type = SQLITE_NULL;
    // Integers and reals share this field, so a stored 3 and a stored 3.0 compare equal, as in
    // SQLite.
    double number = 0;
    QVarLengthArray<char, 40> bytes; // a visit time or a key without an allocation

    // Copies the bytes out of the statement, whose own view of them ends with the next row or
    // reset(); the cell can then outlive both.
    static VisitCell read(const LocalSqliteStatement &statement, int column)
    {
        VisitCell cell;
        cell.type = statement.storageClass(column);
        if (cell.type == SQLITE_INTEGER || cell.type == SQLITE_FLOAT)
            cell.number = statement.value(column).toDouble();
        else if (cell.type != SQLITE_NULL)
            cell.setBytes(statement.bytes(column));
        return cell;
    }
    static VisitCell text(const char *text)
    {
        VisitCell cell;
        cell.type = SQLITE_TEXT;
        cell.setBytes(QByteArrayView(text));
        return cell;
    }
    // Appends, so it must be called once on a fresh cell, as read() and text() do.
    void setBytes(QByteArrayView view) { bytes.append(view.data(), view.size()); }
    QByteArrayView view() const { return QByteArrayView(bytes.constData(), bytes.size()); }
    bool isNull() const { return type == SQLITE_NULL; }
    // Nulls first, then numbers, texts, bytes.
    int rank() const
    {
        switch (type) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return 1;
        case SQLITE_TEXT:
            return 2;
        default:
            return 3;
        }
    }
    int compare(const VisitCell &other) const
    {
        // Different ranks decide without looking at the values: the number 5 comes before the text
        // "10", and a null before both.
        if (rank() != other.rank())
            return rank() < other.rank() ? -1 : 1;
        // Two nulls are equal here, unlike with SQL's "=", so visits without a time form one group
        // in write().
        if (rank() == 0)
            return 0;
        if (rank() == 1)
            return number < other.number ? -1 : (number > other.number ? 1 : 0);
        // Compared byte by byte; where one is the start of the other, the shorter comes first:
        // "2024-01-02" before "2024-01-02 10:00".
        return view().compare(other.view());
    }
    QVariant toVariant() const
    {
        switch (type) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return qlonglong(number);
        case SQLITE_FLOAT:
            return number;
        case SQLITE_TEXT:
            return QString::fromUtf8(view());
        default:
            return view().toByteArray();
        }
    }
};

// The statement's COALESCE(value, -1) != COALESCE(wanted, -1), wanted never null: only an
// integer or a real of the same value is equal; a null, a text or bytes never are.
static bool sameOrderNumber(const VisitCell &stored, qint64 wanted)
{
    return stored.rank() == 1 && stored.number == double(wanted);
}

// The statement's COALESCE(end, '2050-01-01') on both sides.
static bool sameVisitEnd(const VisitCell &stored, const VisitCell &wanted)
{
    // A stored "2050-01-01" and a missing end therefore count as the same, and such a row is not
    // rewritten for its end alone.
    static const VisitCell never = VisitCell::text("2050-01-01");
    return (stored.isNull() ? never : stored).compare(wanted.isNull() ? never : wanted) == 0;
}

// One row of a client's history with its order values as stored, not as wanted. write() fills it
// by position, so the order of the members must match the list there; id stays null until
// orderByKeys() needs it.
struct OrderedVisit
{
    qint64 rowId = 0;
    VisitCell date;
    VisitCell id;
    VisitCell first;
    VisitCell last;
    VisitCell number;
    VisitCell end;
};

} // namespace LocalVisitOrderCells

using LocalVisitOrderCells::OrderedVisit;
using LocalVisitOrderCells::VisitCell;

LocalVisitOrder::LocalVisitOrder(const QSqlDatabase &database)
    : m_read(std::make_unique<LocalSqliteStatement>(
          database,
          // By time through the index of a client's visit times, without sorting: the keys of
          // visits at one time (seldom more than one) are read and ordered here.
          QStringLiteral("SELECT rowid, visit_event_date, is_first_row, is_last_row, "
                         "row_number, visit_event_date_end FROM skud_client_visit_history_real "
                         "WHERE client_id = ? ORDER BY visit_event_date"))),
      m_key(std::make_unique<LocalSqliteStatement>(
          database,
          QStringLiteral("SELECT id FROM skud_client_visit_history_real WHERE rowid = ?"))),
      m_update(std::make_unique<LocalSqliteStatement>(
          database,
          QStringLiteral("UPDATE skud_client_visit_history_real SET (is_first_row, is_last_row, "
                         "row_number, visit_event_date_end, %1) = (?, ?, ?, ?, true) "
                         "WHERE rowid = ? RETURNING *")
              .arg(TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName())))
{
}

// Defaulted here, where LocalSqliteStatement is complete: the header only declares it, and
// unique_ptr needs the full type to delete it.
LocalVisitOrder::~LocalVisitOrder() = default;

bool LocalVisitOrder::fail(LocalSqliteStatement *statement)
{
    // Taken before reset(), while the failed call is still the connection's latest.
    m_error = statement->errorText();
    statement->reset();
    return false;
}

bool LocalVisitOrder::orderByKeys(OrderedVisit *from, OrderedVisit *to)
{
    for (OrderedVisit *visit = from; visit != to; ++visit) {
        // A row id that yields no key row counts as a failure too.
        if (!m_key->bind(0, visit->rowId) || !m_key->exec() || !m_key->next())
            return fail(m_key.get());
        visit->id = VisitCell::read(*m_key, 0);
        // Ends the running read so that the next visit's row id can be bound; the key was already
        // copied into the cell.
        m_key->reset();
    }
    // Whole records move, so each row id stays with its stored values.
    std::sort(from, to,
              [](const OrderedVisit &a, const OrderedVisit &b) { return a.id.compare(b.id) < 0; });
    return true;
}

// Stops at the first failure; rows already updated, of this client or earlier ones, are not undone
// here.
bool LocalVisitOrder::write(const QVariantList &clients, const Changed &changed)
{
    // The constructor cannot report a failed prepare, so all three statements are checked before
    // any row is written.
    if (!m_read->isValid())
        return fail(m_read.get());
    if (!m_update->isValid())
        return fail(m_update.get());
    if (!m_key->isValid())
        return fail(m_key.get());
    QList<OrderedVisit> visits;
    for (const QVariant &client : clients) {
        // Bound as the saved row's key was stored.
        if (!m_read->bind(0, kr::variantops::variantToSqliteValue(client)) || !m_read->exec())
            return fail(m_read.get());
        visits.clear();
        // The whole history is held in memory before the first update, since the last mark needs
        // the count and an end needs a later visit.
        while (m_read->next()) {
            const LocalSqliteStatement &row = *m_read;
            visits.append({row.value(0).toLongLong(), VisitCell::read(row, 1), VisitCell(),
                           VisitCell::read(row, 2), VisitCell::read(row, 3),
                           VisitCell::read(row, 4), VisitCell::read(row, 5)});
        }
        // Closes the read before the updates change the same table, and frees the statement for
        // the next client.
        m_read->reset();
        const qsizetype count = visits.size();
        // Visits at one time are numbered by their keys. They end at the first later time; a
        // visit without a time has no later one.
        qsizetype next = 0;
        for (qsizetype at = 0; at < count; ++at) {
            // True only on entering a new group of equal times; next then points one past it. With
            // times 9, 9, 10: at 0 sets next to 2, at 1 keeps it, so both visits end at 10; at 2
            // sets next to 3, the count, and that visit has no end.
            if (next <= at) {
                next = at + 1;
                while (next < count && visits.at(next).date.compare(visits.at(at).date) == 0)
                    ++next;
                // A visit alone at its time needs no key, which saves a lookup. The sort happens
                // before any visit of the group is numbered.
                if (next - at > 1 && !orderByKeys(visits.data() + at, visits.data() + next))
                    return false;
            }
            const OrderedVisit &visit = visits.at(at);
            const VisitCell end =
                visit.date.isNull() || next >= count ? VisitCell() : visits.at(next).date;
            // Numbers start from 1; a client's single visit is both first and last.
            const qint64 number = at + 1;
            const bool first = number == 1;
            const bool last = number == count;
            // A row already in order is neither written nor passed to changed, and its not-update
            // flag stays as it was.
            if (sameOrderNumber(visit.first, first) && sameOrderNumber(visit.last, last) &&
                sameOrderNumber(visit.number, number) && sameVisitEnd(visit.end, end))
                continue;
            // Positions follow the "?" of the update, the row id last; the marks are bound as 1 or
            // 0, and a missing end as null.
            if (!m_update->bind(0, qlonglong(first)) || !m_update->bind(1, qlonglong(last)) ||
                !m_update->bind(2, qlonglong(number)) || !m_update->bind(3, end.toVariant()) ||
                !m_update->bind(4, visit.rowId) || !m_update->exec())
                return fail(m_update.get());
            // Must come before reset(), which ends the returned row; the callback may read it only
            // during the call.
            changed(m_update.get());
            m_update->reset();
        }
    }
    return true;
}
