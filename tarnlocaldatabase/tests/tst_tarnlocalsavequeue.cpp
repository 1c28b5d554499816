// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The local saver's queue: its durable file across a stop, a damaged file, and batches that
// store and announce what single saves would (the queue's and one entity's list).
#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnlocalsavequeuefile.h>

#include <krcore/dataconnection.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString queueJournal = QStringLiteral("check_point_journal");
const QString visits = QStringLiteral("client_visit_history");
using Rows = QList<QPair<QString, QVariantHash>>;

QVariantHash queueJournalRow(const QUuid &id, const QUuid &client, int confirmed, int eventType,
                             const QDateTime &when, const QUuid &guestGroup = QUuid())
{
    // A row without a client still carries the client_id key, but with a null value.
    QVariantHash row{{QStringLiteral("id"), id},
                     {QStringLiteral("event_date"), when},
                     {QStringLiteral("client_id"), client.isNull() ? QVariant() : client},
                     {QStringLiteral("is_confirmed"), confirmed},
                     {QStringLiteral("check_point_event_type_id"), eventType},
                     {QStringLiteral("direction_id"), 1}};
    // The key is left out altogether when there is no group, so such a row differs from one with a
    // null group.
    if (!guestGroup.isNull())
        row.insert(QStringLiteral("guest_group_id"), guestGroup);
    return row;
}

// Time stamps the saver puts on rows differ between two runs; everything else must not.
QVariantHash withoutStamps(QVariantHash row)
{
    // The row is a by-value copy, and removing a key it lacks does nothing, so any table's row can
    // pass through here.
    for (const char *column : {"date_time_mod", "date_vnes_inf"})
        row.remove(QLatin1String(column));
    return row;
}

// The rows of a local table whose column is in the given values, ordered by id, without stamps.
QList<QVariantHash> tableRows(const QString &connection, const QString &table,
                              const QString &column, const QStringList &values)
{
    // Values are put into the SQL between quotes without escaping, so they must hold no quote
    // themselves; the callers pass ids as text.
    QStringList literals;
    for (const QString &value : values)
        literals.append(QLatin1Char('\'') + value + QLatin1Char('\''));
    QSqlQuery query(QSqlDatabase::database(connection));
    QList<QVariantHash> rows;
    // A failed query gives an empty list, just like a query that finds nothing. Two failed reads
    // would therefore compare equal, and callers have to check for expected rows separately.
    if (!query.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3) ORDER BY id")
                        .arg(table, column, literals.join(QLatin1Char(',')))))
        return rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QVariantHash row;
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i), record.value(i));
        rows.append(withoutStamps(row));
    }
    return rows;
}

// An evacuation's visit row: the client leaves for the outside zone after his visit number.
QVariantHash leavingRow(const QUuid &client, int visitNumber, const QDateTime &when,
                        const QUuid &outside)
{
    // The new row is numbered one past the client's last visit: after two visits it gets
    // row_number 3. It claims to be the last row, so the client's earlier last row no longer is.
    return {{QStringLiteral("id"), QUuid::createUuid()},
            {QStringLiteral("client_id"), client},
            {QStringLiteral("visit_event_date"), when},
            {QStringLiteral("visit_zone_id"), outside},
            {QStringLiteral("visit_building_id"), outside},
            {QStringLiteral("is_first_row"), false},
            {QStringLiteral("is_last_row"), true},
            {QStringLiteral("row_number"), visitNumber + 1},
            {TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(), true}};
}

QString queueText(const QUuid &id)
{
    // The form without braces is the one used in the SQL literals here, so ids read from rows and
    // ids in conditions match.
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

// Most tests do the same work in two ways on one local database and compare the stored rows and
// the signals; the others carry a queue file from one saver to the next. The database, the plan
// and the service id are shared by all tests, while each saver is new. Tests therefore have to
// clear the rows they compare, and cleanup() clears the queue file.
class tst_TarnLocalSaveQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void batchStoresAndAnnouncesAsSingleSaves_data();
    void batchStoresAndAnnouncesAsSingleSaves();
    void entityListStoresAndAnnouncesAsSingleSaves_data();
    void entityListStoresAndAnnouncesAsSingleSaves();
    void rowsLeftAtAStopAreStoredOnceAtTheNextStart();
    void damagedFileIsKeptAside_data();
    void damagedFileIsKeptAside();

private:
    std::unique_ptr<TarnLocalDataSaver> newSaver(bool configured) const;
    QString queuePath() const { return m_config.filePath(QStringLiteral("queue.spill")); }
    int journalCount(const QList<QUuid> &ids) const;
    void resetRows(const Rows &rows, const QUuid &guestGroup);

    // Declared before the other members and so destroyed after them: the directory holds the queue
    // file and the photo path given to the savers.
    QTemporaryDir m_config;
    // One id for all savers, so that two runs cannot differ because of it.
    const QUuid m_serviceId = QUuid::createUuid();
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
};

void tst_TarnLocalSaveQueue::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Only info and debug messages are silenced. The critical message that damagedFileIsKeptAside
    // looks for still gets through.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.info=false\n"
                                                    "tarn.localdatabase.*.debug=false"));
    // The helper returns the connection name and fills m_plan, which newSaver hands to every
    // saver; an empty name means the database did not open.
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
    QVERIFY(!m_local.isEmpty());
}

void tst_TarnLocalSaveQueue::cleanup()
{
    // Runs after every data row too, so a file left by a failed test is not restored by the next
    // one. Removing a file that is not there does no harm.
    QFile::remove(queuePath());
}

void tst_TarnLocalSaveQueue::cleanupTestCase()
{
    // Connections are removed by name at the very end; the queries on the local one are locals of
    // the functions above and are gone by now.
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

// Without settings nothing can be saved: the worker keeps its rows queued and retries.
std::unique_ptr<TarnLocalDataSaver> tst_TarnLocalSaveQueue::newSaver(bool configured) const
{
    auto saver = std::make_unique<TarnLocalDataSaver>();
    saver->setExchangeInfo(m_plan);
    saver->setServiceId(m_serviceId);
    if (configured) {
        auto settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
        // Photos go under the temporary directory, which is deleted with the test object.
        settings->setPhotoCashPath(m_config.filePath(QStringLiteral("photo")));
        saver->setServiceSettings(settings);
    }
    return saver;
}

int tst_TarnLocalSaveQueue::journalCount(const QList<QUuid> &ids) const
{
    // Counts the ids that reached the journal table. A row saved twice under one id does not show
    // here, so the tests look at the signals for that.
    QStringList values;
    for (const QUuid &id : ids)
        values.append(queueText(id));
    return int(tableRows(m_local, QStringLiteral("skud_check_point_journal_real"),
                         QStringLiteral("id"), values)
                   .size());
}

// Brings the tables to the same start before each run, so that the second run does not build on
// what the first one stored.
void tst_TarnLocalSaveQueue::resetRows(const Rows &rows, const QUuid &guestGroup)
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    for (const auto &[entity, row] : rows) {
        const QString id = queueText(row.value(QStringLiteral("id")).toUuid());
        // Visits are deleted by client as well as by id, because they are also compared by client,
        // and a visit left from the run before would be counted in this one.
        QVERIFY(query.exec(
            QStringLiteral("DELETE FROM skud_client_visit_history_real WHERE id = '%1' OR "
                           "client_id = '%2'")
                .arg(id, queueText(row.value(QStringLiteral("client_id")).toUuid()))));
        QVERIFY(query.exec(
            QStringLiteral("DELETE FROM skud_check_point_journal_real WHERE id = '%1'").arg(id)));
    }
    // The group is deleted and saved again with two guests for every run, even when no row names
    // it, so both runs begin with an identical group row.
    QVERIFY(query.exec(QStringLiteral("DELETE FROM guest_guest_groups_real WHERE id = '%1'")
                           .arg(queueText(guestGroup))));
    // A saver of its own stores the group, so the signals of this step do not reach the spy of the
    // run being compared.
    auto saver = newSaver(true);
    QVERIFY(saver->saveCentralEntityDataList(
        QStringLiteral("guest_groups"),
        {{{QStringLiteral("id"), guestGroup}, {QStringLiteral("guest_count"), 2}}}, m_local));
}

void tst_TarnLocalSaveQueue::batchStoresAndAnnouncesAsSingleSaves_data()
{
    QTest::addColumn<Rows>("rows");
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const QUuid clientA = QUuid::createUuid();
    const QUuid clientB = QUuid::createUuid();
    const QUuid passage = QUuid::createUuid();
    // A fixed id, because the test function has to reset and read this group without getting it
    // from the data; it must stay equal to the one there.
    const QUuid group = QUuid::fromString(QStringLiteral("{5b8e4f0e-7d6c-4d55-9a66-0c7f3a1e2b10}"));

    // One id and one time come three times, with the confirmed flag and event type going 0 and 5,
    // 1 and 2, 1 and 4. A batch that merged or reordered them would differ from three saves in a
    // row.
    QTest::addRow("one passage in three versions")
        << Rows{{queueJournal, queueJournalRow(passage, clientA, 0, 5, start)},
                {queueJournal, queueJournalRow(passage, clientA, 1, 2, start)},
                {queueJournal, queueJournalRow(passage, clientA, 1, 4, start)}};
    Rows interleaved;
    // Client A gets seconds 0, 2 and 4 and client B seconds 1, 3 and 5, so a batch that groups
    // rows by client still has to announce them in the mixed order.
    for (int i = 0; i < 6; ++i) {
        interleaved.append(
            {queueJournal, queueJournalRow(QUuid::createUuid(), i % 2 ? clientB : clientA, 1, 4,
                                           start.addSecs(i))});
    }
    // This row has no client, so it adds an id to look up in the journal but no client to look up
    // in the visits.
    interleaved.append(
        {queueJournal, queueJournalRow(QUuid::createUuid(), QUuid(), 0, 3, start.addSecs(7))});
    QTest::addRow("two clients interleaved, one unknown") << interleaved;
    // Both rows name the group that resetRows stores, so the comparison of the group table has
    // something to show here.
    QTest::addRow("a guest group enters and leaves")
        << Rows{{queueJournal, queueJournalRow(QUuid::createUuid(), clientA, 1, 17, start, group)},
                {queueJournal,
                 queueJournalRow(QUuid::createUuid(), clientB, 1, 18, start.addSecs(5), group)}};
    // The visit stands between the journal rows but is dated a minute before the first of them, so
    // order of arrival and order of time disagree.
    QTest::addRow("journal rows and a visit row") << Rows{
        {queueJournal, queueJournalRow(QUuid::createUuid(), clientA, 1, 4, start)},
        {visits, QVariantHash{{QStringLiteral("id"), QUuid::createUuid()},
                              {QStringLiteral("client_id"), clientA},
                              {QStringLiteral("visit_event_date"), start.addSecs(-60)}}},
        {queueJournal, queueJournalRow(QUuid::createUuid(), clientA, 1, 4, start.addSecs(9))}};
}

// The worker's batch and one save per row give the same rows, the same own-row signals in the
// same order, and the same last announcement of every derived row.
void tst_TarnLocalSaveQueue::batchStoresAndAnnouncesAsSingleSaves()
{
    QFETCH(Rows, rows);
    const QUuid group = QUuid::fromString(QStringLiteral("{5b8e4f0e-7d6c-4d55-9a66-0c7f3a1e2b10}"));
    QStringList ids;
    QStringList clients;
    for (const auto &[entity, row] : rows) {
        ids.append(queueText(row.value(QStringLiteral("id")).toUuid()));
        // Rows without a client are skipped, as there are no visits to look up for them.
        if (!row.value(QStringLiteral("client_id")).isNull())
            clients.append(queueText(row.value(QStringLiteral("client_id")).toUuid()));
    }
    // Own signals are a list because their order counts. Derived ones are a hash because only the
    // last state of each row counts: a batch may announce a row once where single saves announce
    // it several times.
    struct Outcome
    {
        QList<QVariantHash> journal, visits, groups;
        QList<QPair<QString, QVariantHash>> ownSignals;
        QHash<QString, QVariantHash> lastDerived;
    };
    // Resets the tables, saves the rows in one of the two ways and gathers what came of it. A save
    // that fails returns an outcome without table rows, which the checks below then catch.
    const auto run = [&](bool batch) {
        Outcome outcome;
        resetRows(rows, group);
        auto saver = newSaver(true);
        // Attached after the reset and before the first save, so it holds the signals of this run
        // alone.
        QSignalSpy changed(saver.get(), &TarnLocalDataSaver::dataChanged);
        if (batch) {
            // Any count short of the whole list ends the run, since a partly stored batch cannot
            // be compared.
            if (saver->saveOwnBatch(rows, m_local) != rows.size())
                return outcome;
        } else {
            for (const auto &[entity, row] : rows) {
                if (!saver->saveNewOwnEntityData(entity, row, m_local))
                    return outcome;
            }
        }
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            const QString name = signal.at(0).toString();
            const QVariantHash row = withoutStamps(signal.at(1).toHash());
            // Only journal signals are kept in order. Everything else, including the signal of a
            // visit row given in the data, goes by name and id, and a later signal replaces an
            // earlier one.
            if (name == queueJournal + QStringLiteral("_changed"))
                outcome.ownSignals.append({name, row});
            else
                outcome.lastDerived.insert(name + row.value(QStringLiteral("id")).toString(), row);
        }
        outcome.journal = tableRows(m_local, QStringLiteral("skud_check_point_journal_real"),
                                    QStringLiteral("id"), ids);
        // All columns but the time stamps are compared, ids included, so visits the saver derives
        // must get the same ids in both runs.
        outcome.visits = tableRows(m_local, QStringLiteral("skud_client_visit_history_real"),
                                   QStringLiteral("client_id"), clients);
        outcome.groups = tableRows(m_local, QStringLiteral("guest_guest_groups_real"),
                                   QStringLiteral("id"), {queueText(group)});
        return outcome;
    };
    const Outcome single = run(false);
    // A failed QVERIFY in resetRows returns only from resetRows, and the run goes on. The failure
    // is picked up here before the second run starts.
    QVERIFY(!QTest::currentTestFailed());
    const Outcome batched = run(true);
    // Without this, two runs that stored nothing would count as equal.
    QVERIFY(!single.journal.isEmpty());
    QCOMPARE(batched.journal, single.journal);
    QCOMPARE(batched.visits, single.visits);
    QCOMPARE(batched.groups, single.groups);
    QCOMPARE(batched.ownSignals, single.ownSignals);
    QCOMPARE(batched.lastDerived, single.lastDerived);
}

void tst_TarnLocalSaveQueue::entityListStoresAndAnnouncesAsSingleSaves_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QList<QVariantHash>>("earlier"); // central rows already there
    QTest::addColumn<QList<QVariantHash>>("rows");
    QTest::addColumn<QString>("refusedId"); // a row the database refuses
    const QDateTime now = QDateTime::currentDateTime();
    const QUuid outside = QUuid::createUuid();
    const QUuid building = QUuid::createUuid();
    // Makes the earlier visits of the given number of clients and one leaving row for each.
    // Clients at even places have one visit, those at odd places two, and only the last visit has
    // is_last_row set.
    const auto inside = [&](int clients) {
        QList<QVariantHash> earlier;
        QList<QVariantHash> rows;
        for (int i = 0; i < clients; ++i) {
            const QUuid client = QUuid::createUuid();
            // Some clients came in twice: the earlier visits must stay in order.
            for (int visit = 1; visit <= 1 + i % 2; ++visit) {
                earlier.append({{QStringLiteral("id"), QUuid::createUuid()},
                                {QStringLiteral("client_id"), client},
                                {QStringLiteral("visit_event_date"), now.addSecs(-3600 + visit)},
                                {QStringLiteral("visit_zone_id"), building},
                                {QStringLiteral("is_first_row"), visit == 1},
                                {QStringLiteral("is_last_row"), visit == 1 + i % 2},
                                {QStringLiteral("row_number"), visit}});
            }
            rows.append(leavingRow(client, 1 + i % 2, now, outside));
        }
        return std::pair{earlier, rows};
    };
    // Forty clients give 60 earlier visits, 20 with one and 20 with two, and 40 leaving rows.
    const auto [earlier, rows] = inside(40);
    QTest::addRow("clients inside leave") << visits << earlier << rows << QString();
    // The client at place 0 has a single visit, so the first earlier row is his whole history.
    QTest::addRow("one client") << visits << earlier.mid(0, 1) << rows.mid(0, 1) << QString();
    // The leaving rows still carry numbers 2 and 3, though no visit stands before them.
    QTest::addRow("no earlier visits") << visits << QList<QVariantHash>() << rows << QString();
    // The client at place 2 leaves in the third row with number 2 and again in the sixth, a second
    // later, with number 3. The two are not neighbours, so the list has to notice the client
    // across other rows.
    QList<QVariantHash> twice = rows.mid(0, 5);
    twice.append(leavingRow(rows.at(2).value(QStringLiteral("client_id")).toUuid(), 2,
                            now.addSecs(1), outside));
    twice.append(rows.at(7));
    QTest::addRow("a client twice") << visits << earlier << twice << QString();
    // The refused row is the eighteenth of forty, so rows on both sides of it must still be
    // stored.
    QTest::addRow("a row refused")
        << visits << earlier << rows << queueText(rows.at(17).value(QStringLiteral("id")).toUuid());
    // 1100 clients bring 1650 earlier visits, so both the leaving rows and the visits they touch
    // are many.
    const auto [manyEarlier, many] = inside(1100);
    QTest::addRow("more rows than one statement takes")
        << visits << manyEarlier << many << QString();
    QList<QVariantHash> groups;
    for (int i = 0; i < 12; ++i) {
        groups.append({{QStringLiteral("id"), QUuid::createUuid()},
                       {QStringLiteral("building_id"), building},
                       {QStringLiteral("guest_count"), i},
                       {QStringLiteral("exit_event_time"), now},
                       {QStringLiteral("check_point_event_type_id"), 20}});
    }
    // The same rows serve as earlier and new ones, so every save meets an existing row, and the
    // refused one must leave its stored row as it was.
    QTest::addRow("groups closed") << QStringLiteral("guest_groups") << groups << groups
                                   << queueText(groups.at(4).value(QStringLiteral("id")).toUuid());
    // Texts, bytes, numbers and nulls the way they are written into the statement, and a null
    // where the column has a default; more rows than one run takes.
    const QStringList texts{QStringLiteral("it's"),   QStringLiteral("\"quoted\" \\ back"),
                            QStringLiteral("Пётр ✓"), QStringLiteral("𝄞 beyond 16 bits"),
                            QStringLiteral(""),       QStringLiteral("0123"),
                            QStringLiteral("1e5"),    QStringLiteral("NULL")};
    const QUuid owner = QUuid::createUuid();
    // Key columns with texts of a key's length that are no key, or an upper-case one.
    const QVariantList owners{
        QVariant(owner), QStringLiteral("00000000-0000-0000-0000-000000000000"),
        QStringLiteral("not a key, though thirty-six long :)"), queueText(owner).toUpper()};
    QList<QVariantHash> templates;
    for (int i = 0; i < 1100; ++i) {
        // The divisors differ so that odd values meet in many mixes. With i % 4 alone an owner
        // would be tied to certain texts; i % 9 % 4 breaks that: text 0 gets owner 0 at i = 8 and
        // owner 3 at i = 16. The number 1LL << 40 does not fit in 32 bits, 1.0 * i keeps whole
        // numbers as doubles, and the length 4 is needed because the bytes start with a zero.
        // Images are empty at odd places and null at even ones.
        QVariantHash row{
            {QStringLiteral("id"), QUuid::createUuid()},
            {QStringLiteral("client_id"), owners.at(i % 9 % owners.size())},
            {QStringLiteral("num_finger"), i % 3 ? QVariant(i % 10) : QVariant(1LL << 40)},
            {QStringLiteral("is_active"), i % 2 == 0},
            {QStringLiteral("quality"), i % 4 ? QVariant(i % 13 ? 1.0 * i : 2.5) : QVariant()},
            {QStringLiteral("template_hash"), texts.at(i % texts.size())},
            {QStringLiteral("old_system_template_id"),
             i % 5 ? QVariant(QString::number(i)) : QVariant()},
            {QStringLiteral("template"),
             i % 6 ? QVariant(QByteArray("\0\x01'x", 4) + QByteArray::number(i)) : QVariant()},
            {QStringLiteral("finger_image"), i % 2 ? QByteArray("") : QByteArray()}};
        // The column comes in three shapes: null, a date, or not in the row at all. At i = 77 both
        // divisors fit and the null wins. Neighbouring rows thus have different sets of columns.
        if (i % 7 == 0)
            row.insert(QStringLiteral("date_vnes_inf"), QVariant()); // takes the default
        else if (i % 11 == 0)
            row.insert(QStringLiteral("date_vnes_inf"), now.addDays(-i));
        templates.append(row);
    }
    QTest::addRow("templates with odd values")
        << QStringLiteral("template") << QList<QVariantHash>() << templates << QString();
    // Nothing to save must mean no failure and no signal, with the earlier visits left as they
    // were.
    QTest::addRow("empty") << visits << earlier << QList<QVariantHash>() << QString();
}

// One entity's list and one save per row give the same rows, the same signals in the same
// order and the same failures.
void tst_TarnLocalSaveQueue::entityListStoresAndAnnouncesAsSingleSaves()
{
    QFETCH(QString, entity);
    QFETCH(QList<QVariantHash>, earlier);
    QFETCH(QList<QVariantHash>, rows);
    QFETCH(QString, refusedId);
    const bool isVisits = entity == visits;
    const QString table = isVisits ? QStringLiteral("skud_client_visit_history_real")
                          : entity == QLatin1String("template")
                              ? QStringLiteral("skud_template_real")
                              : QStringLiteral("guest_guest_groups_real");
    // Visits are looked up by client, so a client's earlier visits are compared along with his
    // leaving row; other entities are looked up by their own id.
    const QString column = isVisits ? QStringLiteral("client_id") : QStringLiteral("id");
    QStringList keys;
    // Keys come from both lists, because the earlier rows may have clients that the new rows do
    // not: in "a client twice" 40 clients have visits and only 6 leave. Their visits must stay
    // untouched.
    for (const QList<QVariantHash> &list : {earlier, rows}) {
        for (const QVariantHash &row : list)
            keys.append(queueText(row.value(column).toUuid()));
    }
    keys.removeDuplicates();
    struct Outcome
    {
        // Stays at -1 when the run stops while preparing, which no count of failed rows can be.
        int failed = -1;
        QList<QVariantHash> stored;
        QList<QPair<QString, QVariantHash>> signalled;
        int ownSignals = 0;
    };
    const auto run = [&](bool list) {
        Outcome outcome;
        QSqlQuery query(QSqlDatabase::database(m_local));
        for (const QString &key : std::as_const(keys)) {
            if (!query.exec(
                    QStringLiteral("DELETE FROM %1 WHERE %2 = '%3'").arg(table, column, key)))
                return outcome;
        }
        // The same saver stores the earlier rows and the rows under test; the spies are attached
        // in between, so the earlier rows add no signals.
        auto saver = newSaver(true);
        if (!earlier.isEmpty() && !saver->saveCentralEntityDataList(entity, earlier, m_local))
            return outcome;
        // The trigger is made only after the earlier rows are saved: in "groups closed" the
        // refused id is one of them and has to be in the table first.
        query.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_one"));
        // An upsert meets the insert trigger first, whether the row is new or not.
        if (!refusedId.isEmpty() &&
            !query.exec(QStringLiteral("CREATE TRIGGER refuse_one BEFORE INSERT ON %1 WHEN "
                                       "NEW.id = '%2' BEGIN SELECT RAISE(ABORT, 'refused'); "
                                       "END")
                            .arg(table, refusedId)))
            return outcome;
        QSignalSpy changed(saver.get(), &TarnLocalDataSaver::dataChanged);
        QSignalSpy own(saver.get(), &TarnLocalDataSaver::newOwnDataSaved);
        if (list) {
            // The list reports how many rows failed, and the loop below counts the same by adding
            // 1 for each save that returns false.
            outcome.failed = saver->saveOwnEntityDataList(entity, rows, m_local);
        } else {
            outcome.failed = 0;
            for (const QVariantHash &row : std::as_const(rows))
                outcome.failed += saver->saveNewOwnEntityData(entity, row, m_local) ? 0 : 1;
        }
        // Must go before the next run, which saves its earlier rows before it drops any trigger
        // and would have one of them refused.
        query.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_one"));
        // Every signal is kept in its order, unlike in the batch test, where only the last one of
        // a derived row counts.
        for (const QList<QVariant> &signal : std::as_const(changed))
            outcome.signalled.append(
                {signal.at(0).toString(), withoutStamps(signal.at(1).toHash())});
        outcome.ownSignals = int(own.size());
        outcome.stored = tableRows(m_local, table, column, keys);
        return outcome;
    };
    const Outcome single = run(false);
    const Outcome listed = run(true);
    // Tells a run that could not be prepared from one with refused rows.
    QVERIFY(single.failed >= 0);
    // The single saves are held to a known number first, since they are the measure for the list.
    QCOMPARE(single.failed, refusedId.isEmpty() ? 0 : 1);
    QCOMPARE(listed.failed, single.failed);
    // Sizes are compared before contents, so a missing row is reported as a plain difference in
    // number.
    QCOMPARE(listed.stored.size(), single.stored.size());
    QCOMPARE(listed.stored, single.stored);
    QCOMPARE(listed.signalled.size(), single.signalled.size());
    QCOMPARE(listed.signalled, single.signalled);
    QCOMPARE(listed.ownSignals, single.ownSignals);
}

// A stop with no time to store: the rows stay in the queue file; the next start stores each
// once, first, and the file goes.
void tst_TarnLocalSaveQueue::rowsLeftAtAStopAreStoredOnceAtTheNextStart()
{
    QList<QUuid> ids;
    {
        // This saver has no settings, so none of its rows can reach the table. The block ends its
        // life, which stands for the stop.
        auto saver = newSaver(false);
        saver->setRetryDelays(50, 50);
        // There is no file yet, but this call is what gives the saver the path of its queue file.
        saver->restoreQueueFile(queuePath());
        for (int i = 0; i < 30; ++i) {
            ids.append(QUuid::createUuid());
            saver->addNewOwnSaveData(queueJournal, queueJournalRow(ids.last(), QUuid(), 0, 5,
                                                                   QDateTime::currentDateTime()));
        }
        // With no time allowed the call must report that rows are left, and all 30 must still be
        // counted.
        QVERIFY(!saver->drainQueue(std::chrono::milliseconds(0)));
        QCOMPARE(saver->queuedCount(), 30);
    }
    // Checked after the saver is gone, so the rows exist nowhere but in the file.
    QVERIFY(QFile::exists(queuePath()));
    QCOMPARE(journalCount(ids), 0);

    auto saver = newSaver(true);
    // Attached before the file is restored, so that no signal of a restored row can be missed.
    QSignalSpy changed(saver.get(), &TarnLocalDataSaver::dataChanged);
    QCOMPARE(saver->restoreQueueFile(queuePath()), 30);
    // Queued after the restore, this row shows whether the old rows keep their place ahead of new
    // ones.
    const QUuid later = QUuid::createUuid();
    saver->addNewOwnSaveData(queueJournal,
                             queueJournalRow(later, QUuid(), 0, 5, QDateTime::currentDateTime()));
    // A full minute is only the upper bound; a true result means the queue was emptied within it.
    QVERIFY(saver->drainQueue(std::chrono::milliseconds(60000)));
    // This shows that no row is missing. That none was stored twice follows from the signals
    // below: 30 restored rows and one new one make exactly 31.
    QCOMPARE(journalCount(ids), 30);
    QVERIFY(!QFile::exists(queuePath()));
    // Stored first, in their order, before the row queued at this start.
    QCOMPARE(changed.size(), 31);
    for (int i = 0; i < 30; ++i)
        QCOMPARE(changed.at(i).at(1).toHash().value(QStringLiteral("id")).toUuid(), ids.at(i));
    QCOMPARE(changed.at(30).at(1).toHash().value(QStringLiteral("id")).toUuid(), later);

    // Nothing is taken twice.
    auto again = newSaver(true);
    QCOMPARE(again->restoreQueueFile(queuePath()), 0);
}

void tst_TarnLocalSaveQueue::damagedFileIsKeptAside_data()
{
    // The bytes are appended after two good records, so each case differs only in how the end of
    // the file is damaged.
    QTest::addColumn<QByteArray>("tail");
    QTest::addRow("cut short") << QByteArray::fromHex("5451523100000040");
    QTest::addRow("not a record") << QByteArray("garbage written by someone else");
    // A whole header whose checksum does not match its payload.
    QTest::addRow("wrong checksum") << QByteArray::fromHex("545152310000000400000000") + "abcd";
}

// The rows before the damage are stored; the file is kept aside as it was and reported.
void tst_TarnLocalSaveQueue::damagedFileIsKeptAside()
{
    QFETCH(QByteArray, tail);
    const QList<QUuid> ids{QUuid::createUuid(), QUuid::createUuid()};
    {
        // The records are written through the file class itself, without a saver, and the block
        // closes the file before raw bytes are added.
        TarnLocalSaveQueueFile file(queuePath());
        for (const QUuid &id : ids)
            QVERIFY(file.append(queueJournal,
                                queueJournalRow(id, QUuid(), 0, 5, QDateTime::currentDateTime())));
    }
    QFile raw(queuePath());
    // Append mode keeps the two good records in front of the damage.
    QVERIFY(raw.open(QIODevice::Append));
    raw.write(tail);
    raw.close();
    QFile original(queuePath());
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Taken before the restore, as the measure for the file kept aside; it is read after raw is
    // closed, so the tail is included.
    const QByteArray bytes = original.readAll();
    original.close();

    // Has to be in place before the restore, which is where the damaged file is read.
    TestSupport::LogCapture log;
    auto saver = newSaver(true);
    // Both rows before the damage are taken, and the damaged end is not counted as a row.
    QCOMPARE(saver->restoreQueueFile(queuePath()), 2);
    QVERIFY(saver->drainQueue(std::chrono::milliseconds(60000)));
    QCOMPARE(journalCount(ids), 2);
    QVERIFY(log.contains(QStringLiteral("повреждён"), QtCriticalMsg));

    // The pattern leaves the end of the name open; exactly one match means the damaged file was
    // set aside once.
    const QStringList aside =
        QDir(m_config.path()).entryList({QStringLiteral("queue.spill.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(m_config.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Byte for byte the same, with the good records and the damaged tail, so nothing is lost for a
    // later look.
    QCOMPARE(kept.readAll(), bytes);
    kept.close();
    // cleanup() removes only the queue file itself. A file left here would be found by the next
    // data row, which would then count two instead of one.
    QVERIFY(kept.remove());
    QVERIFY(!QFile::exists(queuePath()));
}

TARN_TEST_GUILESS_MAIN(tst_TarnLocalSaveQueue)
#include "tst_tarnlocalsavequeue.moc"
