// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestsite.h"

#include <krcore/settingshandler.h>
#include <offline_decision_server/localdbcontroller/guestmemocontroller.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <support/postgresaddress.h>

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

// Builds the data of a guest office on a running test bed and gives tests ways to read back what
// the controllers stored. start() brings up the bed, creates the central database, writes the
// guest settings, saves the rows and refreshes the caches, in that order. The rows are tied
// together by the random ids held as members, so a test can name any of them without a lookup.
// Reads such as localRow() go to the bed's local database, while explainOnCentral() uses the
// separate central one and needs start() to have created it.
GuestSite::GuestSite() = default;

GuestSite::~GuestSite() = default;

TarnAbstractServiceManager *GuestSite::serviceManager() const
{
    return m_bed.manager();
}

QVariantHash GuestSite::baseRow(const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

void GuestSite::save(const QString &entity, const QList<QVariantHash> &rows)
{
    m_bed.saveCentralRows(entity, rows);
}

bool GuestSite::explainOnCentral(const QString &statement, QString *error) const
{
    QString text = statement;
    // Every question mark is replaced, even one inside a string literal or an operator, so the
    // statement may use it only as a placeholder: "WHERE id = ?" is explained as "WHERE id =
    // NULL".
    text.replace(QLatin1Char('?'), QLatin1String("NULL"));
    QSqlQuery query(m_central->database());
    // EXPLAIN without ANALYZE plans the statement and does not run it, so even a removal changes
    // no rows. The error text is written only on failure.
    if (query.exec(QStringLiteral("EXPLAIN ") + text))
        return true;
    *error = query.lastError().text();
    return false;
}

QVariant GuestSite::localValue(const QString &sql) const
{
    return m_bed.localValue(sql);
}

int GuestSite::count(const QString &table) const
{
    // A table name cannot be bound as a value and is pasted into the text, so callers pass a plain
    // identifier.
    return localValue(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt();
}

QVariantHash GuestSite::localRow(const QString &table, const QUuid &id) const
{
    QSqlQuery query(QSqlDatabase::database(m_bed.connection()));
    query.prepare(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table));
    // The id is bound as text without braces and matches only rows that store it in that form.
    query.addBindValue(plain(id));
    QVariantHash row;
    // A failed query and an absent row both give an empty hash.
    if (!query.exec() || !query.next())
        return row;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) {
        if (!record.isNull(i))
            row.insert(record.fieldName(i), record.value(i));
    }
    return row;
}

// Lays values over a copy of the row, replacing columns of the same name. In nested calls the
// outermost values win, which is how the helpers below let their extra columns override the
// defaults.
static QVariantHash with(QVariantHash row, const QVariantHash &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

void GuestSite::start()
{
    // The filter is set before the bed starts so that it also covers the messages of the start
    // itself.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.localsaver.info=false"));
    QVERIFY(m_bed.start());
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(server, &error), qPrintable(error));
    // The signer and group ids are new for each site, so they are written before
    // resetGlobalParams(); what the controller reads from the settings after the reset then
    // belongs to this site and not to an earlier one.
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QLatin1String(GuestMemoController::settingsGroup);
    settings->setValue(group, QLatin1String(GuestMemoController::signerKey), signer.toString());
    settings->setValue(group, QLatin1String(GuestMemoController::clientTypeKey), 3);
    settings->setValue(group, QLatin1String(GuestMemoController::skudGroupKey),
                       guestsSkudGroup.toString());
    GuestMemoController::resetGlobalParams();
    saveRows();
    // saveRows() returns nothing, so a failed check inside it shows only here.
    if (QTest::currentTestFailed())
        return;
    // The bed was started before these rows existed, so its caches have to be refreshed once the
    // rows are saved.
    m_bed.refreshCaches();
}

// Stops the bed only; the central database lives until this object is destroyed or start()
// replaces it.
void GuestSite::stop()
{
    m_bed.stop();
}

void GuestSite::saveRows()
{
    // All dates are offsets from this one reading, so the ranges stay consistent with each other
    // even if midnight passes while the rows are saved.
    const QDate today = QDate::currentDate();
    // The ladder lists the zone ids from the top down to the zone itself: {building} for the
    // building, {building, childZone} for its child. A null parent leaves "parent_id" out of the
    // row altogether.
    const auto zone = [](const QUuid &id, const QString &name, const QVariantList &ladder,
                         const QUuid &parent) {
        QVariantHash row =
            with(baseRow(id), {{QStringLiteral("name"), name}, {QStringLiteral("ladder"), ladder}});
        if (!parent.isNull())
            row.insert(QStringLiteral("parent_id"), parent);
        return row;
    };
    save(QStringLiteral("zones"),
         {zone(building, QStringLiteral("Главный корпус"), {building}, {}),
          zone(childZone, QStringLiteral("Второй этаж"), {building, childZone}, building),
          zone(otherBuilding, QStringLiteral("Склад"), {otherBuilding}, {})});
    const auto client = [](const QUuid &id, const QString &surname, const QString &name,
                           const QString &patromic, const QVariantHash &extra) {
        return with(with(baseRow(id), {{QStringLiteral("surname"), surname},
                                       {QStringLiteral("name"), name},
                                       {QStringLiteral("patromic"), patromic}}),
                    extra);
    };
    // The ended client's last day was yesterday, yet he keeps a group, a role and a user, so a
    // test can see what becomes of them. Those three ids are random and match no row saved here.
    // The active client ends in 30 days.
    save(QStringLiteral("client"),
         {client(security, QStringLiteral("Охранов"), QStringLiteral("Олег"),
                 QStringLiteral("Олегович"), {{QStringLiteral("users_id"), securityUser}}),
          client(responsible, QStringLiteral("Ответов"), QStringLiteral("Роман"),
                 QStringLiteral("Ильич"),
                 {{QStringLiteral("staff_post_name"), QStringLiteral("Инженер")}}),
          client(endedClient, QStringLiteral("Старов"), QStringLiteral("Семён"),
                 QStringLiteral("Ильич"),
                 {{QStringLiteral("birthdate"), QDate(1980, 2, 3)},
                  {QStringLiteral("date_end"), today.addDays(-1)},
                  {QStringLiteral("groups_id"), QVariantList{QUuid::createUuid()}},
                  {QStringLiteral("roles_id"), QVariantList{QUuid::createUuid()}},
                  {QStringLiteral("users_id"), QUuid::createUuid()}}),
          client(activeClient, QStringLiteral("Живов"), QStringLiteral("Антон"),
                 QStringLiteral("Антонович"),
                 {{QStringLiteral("birthdate"), QDate(1975, 1, 1)},
                  {QStringLiteral("date_end"), today.addDays(30)}})});
    // Each card is valid from 30 days ago until 30 days ahead, so the ended client's card is still
    // in date although its owner is not.
    const auto card = [today](const QUuid &id, qint64 number, const QUuid &owner) {
        return with(baseRow(id), {{QStringLiteral("card_uid"), number},
                                  {QStringLiteral("client_id"), owner},
                                  {QStringLiteral("card_type_id"), 1},
                                  {QStringLiteral("card_date_begin"), today.addDays(-30)},
                                  {QStringLiteral("card_date_end"), today.addDays(30)}});
    };
    save(QStringLiteral("cards"),
         {card(endedClientCard, endedClientCardNumber, endedClient),
          card(QUuid::createUuid(), activeClientCardNumber, activeClient)});
    QList<QVariantHash> pool;
    // Card 0 gets uid 700100 and number "1", card 3 gets 700103 and "4". These uids stay clear of
    // the clients' cards at 900001 and 900002, and no pool row names a holder.
    for (int i = 0; i < poolCards.size(); ++i) {
        pool.append(with(baseRow(poolCards.at(i)),
                         {{QStringLiteral("card_uid"), poolNumber(i)},
                          {QStringLiteral("card_number"), QString::number(i + 1)}}));
    }
    save(QStringLiteral("temporary_cards"), pool);
    saveAccessRows();
    save(QStringLiteral("guest_visit_purpose"),
         {with(baseRow(purpose), {{QStringLiteral("name"), QStringLiteral("Совещание")}})});
    // from and to are day offsets from today, so -1 and 1 make a visit from yesterday to tomorrow,
    // and -10 and -5 one that ended five days ago.
    const auto memo = [this, today](const QUuid &id, const QUuid &zoneId, int from, int to,
                                    const QVariantHash &extra) {
        return with(with(baseRow(id), {{QStringLiteral("building_id"), zoneId},
                                       {QStringLiteral("guest_visit_purpose_id"), purpose},
                                       {QStringLiteral("client_responsible_id"), responsible},
                                       {QStringLiteral("date_visit"), today.addDays(from)},
                                       {QStringLiteral("date_visit_end"), today.addDays(to)},
                                       {QStringLiteral("guest_memo_state_id"), 0},
                                       {QStringLiteral("memo_receive_type_id"), 1},
                                       {QStringLiteral("note_num"), 1},
                                       {QStringLiteral("note_date"), today}}),
                    extra);
    };
    // Of the memos below only this guest's has a document series and number.
    const QVariantHash petrov{{QStringLiteral("surname"), QStringLiteral("Петров")},
                              {QStringLiteral("name"), QStringLiteral("Пётр")},
                              {QStringLiteral("patromic"), QStringLiteral("Петрович")},
                              {QStringLiteral("birthdate"), QDate(1990, 5, 6)},
                              {QStringLiteral("doc_ser"), QStringLiteral("4506")},
                              {QStringLiteral("doc_num"), QStringLiteral("123456")}};
    // The child zone's memo holds that zone in "building_id", so comparing with the building's id
    // alone misses it. The last memo is the only one with a "client_id", and its name and birth
    // date repeat that client's row; a change to one must be made in both.
    save(QStringLiteral("guest_memo"),
         {memo(memoToday, building, -1, 1, petrov),
          memo(memoChildZone, childZone, 0, 2,
               {{QStringLiteral("surname"), QStringLiteral("Зонов")},
                {QStringLiteral("name"), QStringLiteral("Иван")}}),
          memo(memoOtherBuilding, otherBuilding, 0, 2,
               {{QStringLiteral("surname"), QStringLiteral("Складов")},
                {QStringLiteral("name"), QStringLiteral("Ян")}}),
          memo(memoPast, building, -10, -5, {{QStringLiteral("surname"), QStringLiteral("Былов")}}),
          memo(memoEndedClient, building, 0, 3,
               {{QStringLiteral("client_id"), endedClient},
                {QStringLiteral("surname"), QStringLiteral("Старов")},
                {QStringLiteral("name"), QStringLiteral("Семён")},
                {QStringLiteral("patromic"), QStringLiteral("Ильич")},
                {QStringLiteral("birthdate"), QDate(1980, 2, 3)}})});
}

// Access runs from the client through "client_skud_groups" to a group, and from the group through
// "skud_rules" to a role and the check point. A break in any of these ids cuts the path.
void GuestSite::saveAccessRows()
{
    // The role's id stays local because only the rules below refer to it.
    const QUuid role = QUuid::createUuid();
    save(QStringLiteral("check_point"),
         {with(baseRow(checkPoint), {{QStringLiteral("name"), QStringLiteral("Проходная")},
                                     {QStringLiteral("building_id"), building},
                                     {QStringLiteral("zone_id"), building}})});
    save(QStringLiteral("skud_roles"),
         {with(baseRow(role), {{QStringLiteral("name"), QStringLiteral("Проход")}})});
    save(QStringLiteral("skud_groups"),
         {with(baseRow(guestsSkudGroup), {{QStringLiteral("name"), QStringLiteral("Гости")}}),
          with(baseRow(staffSkudGroup), {{QStringLiteral("name"), QStringLiteral("Сотрудники")}})});
    // Two rules result, one per group, with the same role and check point, so the groups differ
    // only in who belongs to them.
    QList<QVariantHash> rules;
    for (const QUuid &skudGroup : {guestsSkudGroup, staffSkudGroup}) {
        rules.append(
            with(baseRow(QUuid::createUuid()), {{QStringLiteral("skud_group_id"), skudGroup},
                                                {QStringLiteral("skud_role_id"), role},
                                                {QStringLiteral("check_point_id"), checkPoint}}));
    }
    save(QStringLiteral("skud_rules"), rules);
    // The link has a fixed member id so that a test can find this very row again with localRow().
    // It starts active, which gives the ended client a staff link to lose or keep.
    save(QStringLiteral("client_skud_groups"),
         {with(baseRow(endedClientStaffLink), {{QStringLiteral("client_id"), endedClient},
                                               {QStringLiteral("skud_group_id"), staffSkudGroup},
                                               {QStringLiteral("is_group_active"), true}})});
}
