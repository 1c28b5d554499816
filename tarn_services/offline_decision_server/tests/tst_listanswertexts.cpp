// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The list answers ("codifier", "client", "check_point_journal", "guest_groups", "guest_memo")
// as the fronts send them, byte for byte, over WebSocket and HTTP on a site fed through the
// loader with fixed ids and dates. The expected texts are kept in listanswertexts/; with
// TARN_RECORD_LIST_TEXTS set the test writes them there instead (first run of a new case).
#include <apitestbed/apitestbed.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFile>
#include <QHashSeed>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using ApiTest::Transport;

namespace {

// Fills an API test bed with a small fixed site, sends it one list request per data row and
// compares each transport's answer with a text file. The helpers keep the input constant: ids are
// built from small numbers and dates from one stamp, while steady() evens out the parts of an
// answer that differ between calls. The bed is started, the rows are saved and the caches
// refreshed before the first request, and no request row changes the site itself. The program has
// its own main function so that the hash seed is fixed before the test object exists.
QUuid fixedId(int n)
{
    // The number is written in decimal, padded with zeros to the 12 digits of the last group: 21
    // gives 6d1f0000-0000-4000-8000-000000000021.
    return QUuid(QStringLiteral("6d1f0000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Base of the dates in visits and journal rows as well; taking the current time instead would
// change the answers with each run.
const QDateTime stamp(QDate(2026, 1, 10), QTime(9, 30, 15));

// Adds the id and both time columns that the saved rows share. They are inserted after the copy,
// so they win over columns of the same name. The id is a QVariant because the type tables use
// plain integers and the others use fixedId.
QVariantHash row(const QVariant &id, const QVariantHash &columns)
{
    QVariantHash result = columns;
    result.insert(QStringLiteral("id"), id);
    result.insert(QStringLiteral("date_vnes_inf"), stamp);
    result.insert(QStringLiteral("date_time_mod"), stamp);
    return result;
}

// Request parameters carry ids as text, without the braces that toString adds by default.
QString textsPlain(int n)
{
    return fixedId(n).toString(QUuid::WithoutBraces);
}

// What changes from call to call: the JSON-RPC id (the HTTP front makes one up) and the HTTP
// execution time.
QByteArray steady(const ApiTest::Answer &answer)
{
    QByteArray text = answer.text;
    if (answer.transport == Transport::Http) {
        // The comma after the number is part of the match, so the JSON stays well formed once the
        // member is cut out.
        static const QRegularExpression time(QStringLiteral("\"execution_time\":\\d+,"));
        text = QString::fromUtf8(text).replace(time, QString()).toUtf8();
    }
    // An answer without this member has no request id to even out.
    if (!answer.raw.contains(QStringLiteral("jsonrpc")))
        return text;
    // A JSON document can't hold a bare value in this form, so the id is wrapped in an array and
    // the brackets are cut off again: 17 becomes [17], then 17, and the text searched for is
    // "id":17. A string id keeps its quotes in the same way.
    QByteArray id = QJsonDocument(QJsonArray{answer.raw.value(QStringLiteral("id"))})
                        .toJson(QJsonDocument::Compact);
    id = "\"id\":" + id.mid(1, id.size() - 2);
    // Just the first match is replaced, and a text without a match is returned as it is.
    const qsizetype at = text.indexOf(id);
    if (at >= 0)
        text.replace(at, id.size(), "\"id\":0");
    return text;
}

} // namespace

class tst_ListAnswerTexts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void answerText_data();
    void answerText();

private:
    void saveSite();

    // The row limit of 50 is well above the site's size: its largest tables, client and
    // check_point_journal, get seven rows each.
    ApiTest::Bed m_bed{QJsonObject{
        {QStringLiteral("api_settings"), QJsonObject{{QStringLiteral("max_rows"), 50}}}}};
};

void tst_ListAnswerTexts::initTestCase()
{
    // The order matters: rows can be saved only into a started bed, and the caches are refreshed
    // last so that they take in what was saved.
    QVERIFY(m_bed.start());
    saveSite();
    m_bed.refreshCaches();
}

void tst_ListAnswerTexts::cleanupTestCase()
{
    m_bed.stop();
}

// Ids: 1-3 zones, 10-13 check points, 20-26 clients, 30-32 photos, 40-41 groups,
// 50-53 memos, 60-66 journal rows, 70-72 visits, 80 visit purpose.
void tst_ListAnswerTexts::saveSite()
{
    // A ladder lists the zones from the top down to the zone itself: zone 2 lies in zone 1 and has
    // 1, 2. Zone 3 has neither parent nor ladder. The quotes in the second name must be escaped in
    // the JSON answer.
    m_bed.saveCentralRows(
        QStringLiteral("zones"),
        {row(fixedId(1), {{QStringLiteral("name"), QStringLiteral("Корпус")},
                          {QStringLiteral("ladder"), QVariantList{fixedId(1)}}}),
         row(fixedId(2), {{QStringLiteral("name"), QStringLiteral("Этаж \"2\"")},
                          {QStringLiteral("parent_id"), fixedId(1)},
                          {QStringLiteral("ladder"), QVariantList{fixedId(1), fixedId(2)}}}),
         row(fixedId(3), {{QStringLiteral("name"), QStringLiteral("Склад")},
                          {QStringLiteral("maximum_days_in_zone"), 3}})});
    m_bed.saveCentralRows(QStringLiteral("check_point_type"),
                          {row(3, {{QStringLiteral("name"), QStringLiteral("Турникет")},
                                   {QStringLiteral("icon_name"), QStringLiteral("turnstile")}})});
    QList<QVariantHash> points;
    // The names are in alphabetical order and one holds a backslash, another character JSON has to
    // escape.
    const QStringList pointNames{QStringLiteral("Восточная"), QStringLiteral("Западная"),
                                 QStringLiteral("Северная \\ 1"), QStringLiteral("Южная")};
    for (int i = 0; i < pointNames.size(); ++i) {
        // The sort value falls from 4 to 1 while the names rise, so ordering by sort and ordering
        // by name give opposite lists and a mix-up shows in the text.
        points.append(row(fixedId(10 + i), {{QStringLiteral("name"), pointNames.at(i)},
                                            {QStringLiteral("check_point_type_id"), 3},
                                            {QStringLiteral("building_id"), fixedId(1)},
                                            {QStringLiteral("sort"), 4 - i}}));
    }
    m_bed.saveCentralRows(QStringLiteral("check_point"), points);
    m_bed.saveCentralRows(QStringLiteral("client_type"),
                          {row(1, {{QStringLiteral("name"), QStringLiteral("Студент")}}),
                           row(2, {{QStringLiteral("name"), QStringLiteral("Сотрудник")}})});
    QList<QVariantHash> clients;
    // The letter Ё lies outside the А to Я range in Unicode, so ordering by code and ordering by
    // alphabet place it differently. The tab in the fifth surname needs escaping in JSON.
    const QStringList surnames{QStringLiteral("Иванов"),    QStringLiteral("Петров"),
                               QStringLiteral("Сидоров"),   QStringLiteral("Ёлкин"),
                               QStringLiteral("Tab\tName"), QStringLiteral("Охранов"),
                               QStringLiteral("Ответов")};
    for (int i = 0; i < surnames.size(); ++i) {
        // Types alternate 1, 2, 1 and so on, which gives four clients of type 1 and three of type
        // 2. The birth date moves in year, month and day together: the last client gets
        // 1986-07-08. The w values, 0.5 to 6.5, are exact in binary, so no rounding digits can
        // appear in the answer.
        QVariantHash client{{QStringLiteral("surname"), surnames.at(i)},
                            {QStringLiteral("name"), QStringLiteral("Имя%1").arg(i)},
                            {QStringLiteral("patromic"), QStringLiteral("Отчество")},
                            {QStringLiteral("client_type_id"), 1 + i % 2},
                            {QStringLiteral("birthdate"), QDate(1980 + i, 1 + i, 2 + i)},
                            {QStringLiteral("w"), 0.5 + i}};
        // Client 23 alone has a post name; for the others the column is left unset.
        if (i == 3)
            client.insert(QStringLiteral("staff_post_name"), QStringLiteral("Инженер"));
        clients.append(row(fixedId(20 + i), client));
    }
    m_bed.saveCentralRows(QStringLiteral("client"), clients);
    // Client 21 has two active photos: a memo of it reads two rows.
    m_bed.saveCentralRows(QStringLiteral("photo"),
                          {row(fixedId(30), {{QStringLiteral("client_id"), fixedId(20)},
                                             {QStringLiteral("is_photo_active"), true}}),
                           row(fixedId(31), {{QStringLiteral("client_id"), fixedId(21)},
                                             {QStringLiteral("is_photo_active"), true}}),
                           row(fixedId(32), {{QStringLiteral("client_id"), fixedId(21)},
                                             {QStringLiteral("is_photo_active"), true}})});
    QList<QVariantHash> visits;
    for (int i = 0; i < 3; ++i) {
        // Clients 20 and 21 are placed in zone 1 and client 22 in zone 3, one minute apart.
        // Clients 23 to 26 get no visit row.
        visits.append(
            row(fixedId(70 + i), {{QStringLiteral("client_id"), fixedId(20 + i)},
                                  {QStringLiteral("visit_zone_id"), fixedId(i == 2 ? 3 : 1)},
                                  {QStringLiteral("visit_event_date"), stamp.addSecs(60 * i)},
                                  {QStringLiteral("is_last_row"), true}}));
    }
    m_bed.saveCentralRows(QStringLiteral("client_visit_history"), visits);
    m_bed.saveCentralRows(
        QStringLiteral("guest_visit_purpose"),
        {row(fixedId(80), {{QStringLiteral("name"), QStringLiteral("Совещание")}})});
    // Group 40 has a security person and a visit purpose, group 41 has neither, so the texts cover
    // both filled and unset columns.
    m_bed.saveCentralRows(
        QStringLiteral("guest_groups"),
        {row(fixedId(40), {{QStringLiteral("building_id"), fixedId(1)},
                           {QStringLiteral("client_responsible_group_id"), fixedId(26)},
                           {QStringLiteral("security_id"), fixedId(25)},
                           {QStringLiteral("guest_visit_purpose_id"), fixedId(80)},
                           {QStringLiteral("guest_count"), 4}}),
         row(fixedId(41), {{QStringLiteral("building_id"), fixedId(1)},
                           {QStringLiteral("client_responsible_group_id"), fixedId(20)},
                           {QStringLiteral("guest_count"), 12}})});
    // Builds a memo row from its number, zone number, first and last day and the columns that
    // differ. The common columns are inserted after the copy of extra and replace any of the same
    // name. The note date follows the first day.
    const auto memo = [](int n, int building, const QDate &from, const QDate &to,
                         const QVariantHash &extra) {
        QVariantHash columns = extra;
        columns.insert(QStringLiteral("building_id"), fixedId(building));
        columns.insert(QStringLiteral("guest_visit_purpose_id"), fixedId(80));
        columns.insert(QStringLiteral("client_responsible_id"), fixedId(26));
        columns.insert(QStringLiteral("date_visit"), from);
        columns.insert(QStringLiteral("date_visit_end"), to);
        columns.insert(QStringLiteral("guest_memo_state_id"), 0);
        columns.insert(QStringLiteral("memo_receive_type_id"), 1);
        columns.insert(QStringLiteral("note_num"), n);
        columns.insert(QStringLiteral("note_date"), from);
        return row(fixedId(n), columns);
    };
    // The periods are laid around 2026-01-15, the day asked for below: memo 50 (12 to 16) and memo
    // 52 (14 to 20) span it, memo 51 is for that day alone and memo 53 ended on the 5th. Memo 51
    // belongs to client 21, the one with two photos.
    m_bed.saveCentralRows(QStringLiteral("guest_memo"),
                          {memo(50, 1, QDate(2026, 1, 12), QDate(2026, 1, 16),
                                {{QStringLiteral("surname"), QStringLiteral("Гостев")},
                                 {QStringLiteral("name"), QStringLiteral("Глеб")},
                                 {QStringLiteral("doc_ser"), QStringLiteral("4506")}}),
                           memo(51, 2, QDate(2026, 1, 15), QDate(2026, 1, 15),
                                {{QStringLiteral("client_id"), fixedId(21)},
                                 {QStringLiteral("surname"), QStringLiteral("Петров")}}),
                           memo(52, 3, QDate(2026, 1, 14), QDate(2026, 1, 20),
                                {{QStringLiteral("surname"), QStringLiteral("Складов")}}),
                           memo(53, 1, QDate(2026, 1, 1), QDate(2026, 1, 5),
                                {{QStringLiteral("surname"), QStringLiteral("Былов")}})});
    QList<QVariantHash> journal;
    for (int i = 0; i < 7; ++i) {
        // Even rows go to check point 10 and odd ones to 11, so 10 has four entries and 11 has
        // three. Each entry is ten minutes older than the one before it: row 60 is at 09:30:15 and
        // row 66 at 08:30:15.
        QVariantHash entry{{QStringLiteral("check_point_id"), fixedId(10 + i % 2)},
                           {QStringLiteral("event_date"), stamp.addSecs(-600 * i)},
                           {QStringLiteral("direction_id"), 1 + i % 2},
                           {QStringLiteral("check_point_event_type_id"), 2},
                           {QStringLiteral("identity_type_id"), 1}};
        // Rows 65 and 66 have no client, so the journal texts also cover entries without a person.
        if (i < 5)
            entry.insert(QStringLiteral("client_id"), fixedId(20 + i));
        if (i == 1)
            entry.insert(QStringLiteral("icon_name"), QStringLiteral("door"));
        journal.append(row(fixedId(60 + i), entry));
    }
    m_bed.saveCentralRows(QStringLiteral("check_point_journal"), journal);
}

// Each row names a method, its path parts and its parameters. The row's tag also becomes the name
// of the expected file, so renaming a row means renaming its files, and two tags must not differ
// only by a space and an underscore.
void tst_ListAnswerTexts::answerText_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QJsonObject>("params");
    const QStringList none;
    const auto codifier = [](const char *name) { return QStringList{QLatin1String(name)}; };
    QTest::newRow("codifier check_point") << "codifier" << codifier("check_point") << QJsonObject{};
    // All four check points have type 3, so the filter keeps them all and the limit of 2 is what
    // shortens the list.
    QTest::newRow("codifier check_point filtered")
        << "codifier" << codifier("check_point")
        << QJsonObject{{"check_point_type_id", 3}, {"limit", 2}};
    QTest::newRow("codifier zones") << "codifier" << codifier("zones") << QJsonObject{};
    QTest::newRow("codifier client_type") << "codifier" << codifier("client_type") << QJsonObject{};
    QTest::newRow("codifier empty")
        << "codifier" << codifier("check_point") << QJsonObject{{"name", "нет такой"}};
    // No table of this name is saved by the site, unlike the row before, where the table exists
    // and the name filter matches nothing.
    QTest::newRow("codifier unknown") << "codifier" << codifier("nothing") << QJsonObject{};
    QTest::newRow("client in a zone")
        << "client" << QStringList{QStringLiteral("client_locality_info")}
        << QJsonObject{{"visit_zone_id", textsPlain(1)}};
    QTest::newRow("client all") << "client" << QStringList{QStringLiteral("client_locality_info")}
                                << QJsonObject{};
    // The filter is in lower case, while the stored surname is "Петров".
    QTest::newRow("client by surname")
        << "client" << QStringList{QStringLiteral("client_locality_info")}
        << QJsonObject{{"surname", "пет"}};
    QTest::newRow("journal one check point")
        << "check_point_journal" << none << QJsonObject{{"check_point_id", textsPlain(10)}};
    // The two check points hold all seven journal rows between them, two more than the limit.
    QTest::newRow("journal two check points")
        << "check_point_journal" << none
        << QJsonObject{{"check_point_id", QJsonArray{textsPlain(10), textsPlain(11)}},
                       {"limit", 5}};
    // Row 61 is the one entry with an icon name.
    QTest::newRow("journal one row")
        << "check_point_journal" << none << QJsonObject{{"id", textsPlain(61)}};
    QTest::newRow("guest groups of a building")
        << "guest_groups" << none << QJsonObject{{"building_id", textsPlain(1)}};
    QTest::newRow("guest group") << "guest_group" << none << QJsonObject{{"id", textsPlain(40)}};
    QTest::newRow("guest memos of a day")
        << "guest_memo" << none << QJsonObject{{"date_visit", "2026-01-15"}};
    QTest::newRow("guest memos of a building")
        << "guest_memo" << none
        << QJsonObject{{"date_visit", "2026-01-15"}, {"building_id", textsPlain(1)}};
    QTest::newRow("guest memo") << "guest_memo" << none
                                << QJsonObject{{"date_visit", "2026-01-15"},
                                               {"memo_id", textsPlain(51)}};
    // A year before the dates of the other requests and earlier than the first day of each memo.
    QTest::newRow("guest memos none")
        << "guest_memo" << none << QJsonObject{{"date_visit", "2025-01-15"}};
}

// Runs once per data row and handles each transport's answer on its own, with its own file. An
// answer has to be sound before it is either recorded or compared.
void tst_ListAnswerTexts::answerText()
{
    QFETCH(QString, method);
    QFETCH(QStringList, path);
    QFETCH(QJsonObject, params);
    const QDir folder(TestSupport::sourcePath(LIST_ANSWER_TEXTS_DIR));
    const bool record = qEnvironmentVariableIsSet("TARN_RECORD_LIST_TEXTS");
    // The tag "codifier zones" becomes codifier_zones; the transport name in lower case and .json
    // are added below.
    const QString name =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    for (const ApiTest::Answer &answer : m_bed.call(method, params, path)) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QFile file(folder.filePath(name + QLatin1Char('.') + answer.transportName().toLower() +
                                   QStringLiteral(".json")));
        if (record) {
            // Opening for writing empties an existing file, so no end of a longer old text is left
            // behind. The file object closes, and so flushes, at the end of each pass.
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(steady(answer));
            continue;
        }
        // A row without a recorded file fails here, with the file name as the message.
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // The file is opened without text mode, so line ends aren't converted and the comparison
        // is of raw bytes.
        QCOMPARE(steady(answer), file.readAll());
    }
}

// Takes the place of the usual test main because the seed has to be set before the application and
// the test object, whose bed is a member, create their hashes.
static int runListAnswerTexts(int argc, char *argv[])
{
    // "guest_memo" lists its memos in its hash's order: the same seed gives the same order.
    QHashSeed::setDeterministicGlobalSeed();
    QCoreApplication app(argc, argv);
    tst_ListAnswerTexts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
// Passes the function above to the macro as this program's main function.
TARN_TEST_OWN_MAIN(runListAnswerTexts)

#include "tst_listanswertexts.moc"
