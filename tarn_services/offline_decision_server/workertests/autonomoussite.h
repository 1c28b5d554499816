// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <passagesupport/passagesite.h>

#include <QDate>
#include <QList>
#include <QUuid>
#include <QVariantHash>

namespace WorkerTest {

// How a client is written on the loader path.
struct ClientOptions
{
    qint64 numericId = 0;
    bool blocked = false;
    bool vip = false;
    QDate dateEnd;                  // invalid: no end
    bool card = true;               // one card in force
    QDate cardDateEnd;              // invalid: no end
    QList<int> fingerTemplateTypes; // one active fingerprint per type
    QUuid ruleCheckPoint;           // check point of his group's rule
    QUuid schedule;                 // the rule's schedule; null: none
    QUuid group;                    // null: a new group
    QUuid role;                     // null: a new role
    qint64 roleNumericId = 0;
};

struct SiteClient
{
    QUuid client;
    QUuid group;
    QUuid role;
};

// Writes access rows the way the remote loader does, through a passage site.
class AutonomousSite
{
public:
    explicit AutonomousSite(PassageTest::PassageSite *site) : m_site(site) {}

    static QVariantHash baseRow(const QUuid &id);
    // An autonomous controller record with one door of its own; returns (controller, check
    // point).
    std::pair<QUuid, QUuid> addAutonomousDoor(bool autonomous = true);
    SiteClient addClient(const ClientOptions &options);
    // A schedule with the ranges on each of the dates.
    QUuid addSchedule(qint64 numericId, const QList<QDate> &dates,
                      const QList<std::pair<QTime, QTime>> &ranges);

private:
    PassageTest::PassageSite *m_site;
};

} // namespace WorkerTest
