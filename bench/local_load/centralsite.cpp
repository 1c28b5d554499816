// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "centralsite.h"

#include <localdbsupport/centraltestdatabase.h>

namespace {

// Reference rows: the building with ten zones, 100 check points with two readers each, the
// codifiers the journal and the clients point at, 200 access groups. %1 = building id.
const char REFERENCE_SQL[] = R"(
INSERT INTO skud.zones(id, name, has_children, sort, date_time_mod)
    VALUES ('%1', 'Корпус 1', true, 1, now() - interval '30 days');
INSERT INTO skud.zones(id, name, parent_id, has_children, sort, date_time_mod)
    SELECT gen_random_uuid(), 'Этаж ' || g, '%1', false, g, now() - interval '30 days'
    FROM generate_series(1, 10) g;
INSERT INTO skud.check_point_journal_event_type(id, name, code, sort)
    SELECT g, 'Событие ' || g, 'E' || g, g FROM generate_series(1, 20) g;
INSERT INTO skud.identity_type(id, name, code, sort)
    VALUES (1, 'Карта', 'card', 1), (2, 'Отпечаток', 'finger', 2), (3, 'Лицо', 'face', 3);
INSERT INTO skud.client_type(id, name, code, sort)
    VALUES (1, 'Сотрудник', 'staff', 1), (2, 'Студент', 'student', 2), (3, 'Гость', 'guest', 3);
INSERT INTO codifiers.doctype(id, name, code, sort)
    VALUES (1, 'Паспорт', 'passport', 1), (2, 'Удостоверение', 'id_card', 2);
INSERT INTO skud.skud_groups(id, name, sort, date_time_mod)
    SELECT gen_random_uuid(), 'Группа ' || g, g, now() - interval '30 days'
    FROM generate_series(1, 200) g;
INSERT INTO skud.check_point(id, name, sort, building_id, zone_id, enter_zone_id, date_time_mod)
    SELECT gen_random_uuid(), 'Проходная ' || g, g, '%1',
           (SELECT z.id FROM skud.zones z WHERE z.parent_id = '%1' ORDER BY z.sort
            OFFSET g % 10 LIMIT 1),
           '%1', now() - interval '30 days'
    FROM generate_series(1, 100) g;
INSERT INTO skud.devices(id, device_name, date_time_mod)
    SELECT gen_random_uuid(), 'Считыватель ' || lpad(g::text, 3, '0'),
           now() - interval '30 days'
    FROM generate_series(1, 200) g;
)";

// Clients changed at some time in the last 300 days, none in the last two. %1 = building id,
// %2 = client count.
const char CLIENTS_SQL[] = R"(
WITH n AS (SELECT
    ARRAY['Иванов', 'Петров', 'Сидоров', 'Смирнов', 'Кузнецов', 'Попов', 'Васильев',
          'Соколов', 'Михайлов', 'Новиков', 'Федоров', 'Морозов', 'Волков', 'Алексеев',
          'Лебедев', 'Семенов', 'Егоров', 'Павлов', 'Козлов', 'Степанов'] s,
    ARRAY['Александр', 'Сергей', 'Андрей', 'Дмитрий', 'Алексей', 'Максим', 'Евгений', 'Иван',
          'Михаил', 'Артем', 'Елена', 'Ольга', 'Наталья', 'Анна', 'Мария', 'Татьяна',
          'Ирина', 'Светлана', 'Юлия', 'Екатерина'] f,
    ARRAY['Александрович', 'Сергеевич', 'Андреевич', 'Дмитриевич', 'Алексеевич', 'Иванович',
          'Михайлович', 'Петрович', 'Николаевич', 'Владимирович'] p,
    ARRAY['Бухгалтерия', 'Отдел кадров', 'Служба охраны', 'Информационные технологии', 'Склад',
          'Производство', 'Лаборатория', 'Администрация'] d,
    ARRAY['Инженер', 'Бухгалтер', 'Охранник', 'Программист', 'Кладовщик', 'Оператор',
          'Лаборант', 'Менеджер'] j,
    (SELECT array_agg(id ORDER BY sort) FROM skud.skud_groups) g),
r AS (SELECT i, n.s[1 + i % 20] s, n.f[1 + (i / 20) % 20] f, n.p[1 + (i / 400) % 10] p,
             n.d[1 + i % 8] d, n.j[1 + (i / 8) % 8] j, n.g, random() x
      FROM generate_series(1, %2) i, n)
INSERT INTO skud.client(id, date_vnes_inf, date_time_mod, surname, name, patromic,
    normalize_surname, normalize_name, normalize_patromic, normalize_fio, birthdate, phone,
    staff_post_name, staff_department_name, staff_main_department_name, job_staff_status,
    client_type_id, card_count, doc_type_id, doc_ser, doc_num, doc_date, name_vp,
    is_staff_student, is_blocked, groups_id, building_admit_id, numeric_id)
SELECT gen_random_uuid(), now() - interval '400 days' + i * interval '1 second',
    now() - interval '2 days' - x * interval '300 days', s, f, p, upper(s), upper(f), upper(p),
    upper(s || ' ' || f || ' ' || p), date '1960-01-01' + (x * 15000)::int,
    '+79' || lpad((i::bigint * 7919 % 1000000000)::text, 9, '0'), j, d, 'Предприятие',
    'работает', 1 + i % 3, 2, 1, lpad((i % 10000)::text, 4, '0'), lpad(i::text, 6, '0'),
    date '2010-01-01' + i % 4000, 'ОВД района', i % 3 = 1, i % 97 = 0,
    ARRAY[g[1 + i % 200], g[1 + (i * 7) % 200]], ARRAY['%1'::uuid], i
FROM r;
)";

// Cards spread over the clients in turn; every second one ends next year. %1 = card count,
// %2 = client count.
const char CARDS_SQL[] = R"(
WITH c AS (SELECT array_agg(id ORDER BY numeric_id) a,
                  array_agg(date_time_mod ORDER BY numeric_id) t FROM skud.client),
r AS (SELECT i, c.a[1 + (i - 1) % %2] client_id, c.t[1 + (i - 1) % %2] changed,
             md5(i::text) h
      FROM generate_series(1, %1) i, c)
INSERT INTO skud.cards(id, date_vnes_inf, date_time_mod, card_uid, long_card_uid, client_id,
    card_type_id, card_date_begin, card_date_end, is_card_printed)
SELECT gen_random_uuid(), changed, changed, ('x' || substr(h, 1, 8))::bit(32)::bigint,
    ('x' || substr(h, 9, 14))::bit(56)::bigint, client_id, 1, date '2020-01-01' + i % 1500,
    CASE WHEN i % 2 = 0 THEN current_date + 365 END, i % 5 = 0
FROM r;
)";

// A week of passages in the building in the order they happened, the newest ten minutes old; one in
// ten has no client (an unknown card), one in eleven is refused. %1 = building id, %2 = row count,
// %3 = client count.
const char JOURNAL_SQL[] = R"(
WITH ref AS (SELECT
    (SELECT array_agg(id ORDER BY sort) FROM skud.check_point) cp,
    (SELECT array_agg(zone_id ORDER BY sort) FROM skud.check_point) cz,
    (SELECT array_agg(id ORDER BY device_name) FROM skud.devices) dv),
r AS (SELECT i, 1 + (i::bigint * 7919) % %3 ci, i % 100 p, i % 10 <> 0 known,
             i % 11 <> 0 allowed,
             now() - interval '10 minutes' - (%2 - i) * (interval '6 days' / %2) e
      FROM generate_series(1, %2) i)
INSERT INTO skud.check_point_journal(id, date_vnes_inf, date_time_mod, event_date,
    event_date_only, event_time_only, device_id, check_point_id, direction_id, zone_id,
    building_id, client_id, check_point_event_type_id, is_confirmed, enter_zone_id,
    identity_type_id, attempts_count, addition_data, normalize_fio, action_text, color,
    icon_name, tooltip, error_text, enter_building_id)
SELECT gen_random_uuid(), e, e + interval '2 seconds', e, e::date, e::time,
    ref.dv[1 + 2 * p + i % 2], ref.cp[1 + p], 1 + i % 2, ref.cz[1 + p], '%1',
    cl.id, CASE WHEN allowed THEN 1 ELSE 5 END, allowed,
    '%1', 1, 1, jsonb_build_object('reader', 1 + i % 2, 'check_point', 1 + p),
    cl.normalize_fio,
    CASE WHEN allowed THEN 'Проход разрешён' ELSE 'Проход запрещён' END,
    CASE WHEN allowed THEN '#2e7d32' ELSE '#c62828' END,
    CASE WHEN allowed THEN 'pass' ELSE 'deny' END, cl.normalize_fio,
    CASE WHEN allowed THEN NULL ELSE 'Нет прав доступа' END, '%1'
FROM r CROSS JOIN ref LEFT JOIN skud.client cl ON r.known AND cl.numeric_id = r.ci
ORDER BY r.i;
)";

// %1 = building, %2 = clients changed, %3 = cards changed, %4 = new journal records.
const char CHANGE_SQL[] = R"(
UPDATE skud.client SET phone = '+7000' || lpad(numeric_id::text, 7, '0'), date_time_mod = now()
    WHERE id IN (SELECT id FROM skud.client ORDER BY numeric_id LIMIT %2);
UPDATE skud.cards SET card_date_end = current_date + 30, date_time_mod = now()
    WHERE id IN (SELECT id FROM skud.cards ORDER BY card_uid LIMIT %3);
INSERT INTO skud.check_point_journal(id, event_date, event_date_only, event_time_only,
    check_point_id, direction_id, zone_id, building_id, client_id, check_point_event_type_id,
    is_confirmed, enter_zone_id, identity_type_id, attempts_count, action_text,
    enter_building_id)
SELECT gen_random_uuid(), now(), current_date, localtime, p.id, 1, p.zone_id, '%1', c.id, 1,
    true, '%1', 1, 1, 'Проход разрешён', '%1'
FROM (SELECT id, row_number() OVER (ORDER BY numeric_id) n FROM skud.client
      ORDER BY numeric_id DESC LIMIT %4) c,
     LATERAL (SELECT id, zone_id FROM skud.check_point ORDER BY sort
              OFFSET c.n % 100 LIMIT 1) p;
)";

} // namespace

// Fills a central PostgreSQL site with generated rows and later changes some of them. The
// templates run in a fixed order because later ones read what earlier ones wrote: clients take ids
// from the access groups, cards take client ids and change times, and the journal joins check
// points, devices and clients. The && chain stops at the first step that fails and leaves its
// error text. The replication role and the random seed belong to a database session, so they reach
// the later steps only while exec keeps to one connection. change works on the rows that generate
// made.
bool CentralSite::generate(QString *error)
{
    // The id goes without braces into quoted SQL literals, and arg replaces every "%1" of a
    // template with it. In these templates the modulo sign must keep a space before its number: "i
    // % 20" is left alone, but "i %20" would be read as a marker. The seed makes random() repeat
    // between runs, and with it birth dates and change ages, while this id and those from
    // gen_random_uuid() differ each time.
    const QString building = m_building.toString(QUuid::WithoutBraces);
    // Three templates share this count and must agree on it, because clients are numbered 1 to
    // this value in numeric_id. Cards wrap around it: with 100000 clients, card 100001 goes to
    // client 1 again, so 200000 cards give each client two, matching the fixed card_count of 2.
    // Journal row 13 points at client 1 + 13 * 7919 % 100000 = 2948. The count is a divisor, so it
    // must be above zero. Cards and journal read the whole client table, which therefore should
    // hold only this site's clients.
    const QString clients = QString::number(m_size.clients);
    // Bulk rows skip the triggers (no deletion log or announcement for a fresh site) and the
    // foreign-key checks; the values point at real rows all the same.
    return run(QStringLiteral("SET session_replication_role = replica; SELECT setseed(0.2026);"),
               error) &&
           run(QString::fromUtf8(REFERENCE_SQL).arg(building), error) &&
           run(QString::fromUtf8(CLIENTS_SQL).arg(building, clients), error) &&
           run(QString::fromUtf8(CARDS_SQL).arg(QString::number(m_size.cards), clients), error) &&
           run(QString::fromUtf8(JOURNAL_SQL)
                   .arg(building, QString::number(m_size.journalRows), clients),
               error) &&
           run(QStringLiteral("SET session_replication_role = origin; ANALYZE;"), error);
}

// Triggers fire here because the last step of generate sets the replication role back to origin.
// The clients with the lowest numeric_id get a new phone, for example +70000000042 for number 42,
// and the cards with the lowest card_uid a new end date, so a repeated call updates the same rows
// again. New journal records go to the clients with the highest numbers, one for each client. A
// share larger than its table therefore changes fewer rows than asked.
bool CentralSite::change(int count, QString *error)
{
    // Multiplying before dividing keeps the share exact down to the last truncation: 25 gives 100
    // / 10 = 10 clients. The product has to fit an int, so count must stay below about 536
    // million.
    const int clients = count * 4 / 10;
    // Truncated in the same way: 25 gives 75 / 10 = 7 cards. A count of 1 gives no clients and no
    // cards, only a journal record.
    const int cards = count * 3 / 10;
    // The journal takes the remainder, so the three shares add up to count whatever was truncated:
    // 25 splits into 10, 7 and 8. All four values go in with one arg call, in the order of the
    // markers %1 to %4.
    return run(QString::fromUtf8(CHANGE_SQL)
                   .arg(m_building.toString(QUuid::WithoutBraces), QString::number(clients),
                        QString::number(cards), QString::number(count - clients - cards)),
               error);
}

bool CentralSite::run(const QString &sql, QString *error) const
{
    // m_central is held by reference, so the database object must outlive this one.
    return m_central.exec(sql, error);
}
