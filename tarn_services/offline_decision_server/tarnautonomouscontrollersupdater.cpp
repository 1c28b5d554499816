// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnautonomouscontrollersupdater.h"

#include "tarnautonomousrecordsbuilder.h"

#include <tarncore/tarnabstractautonomouscontroller.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarncontrollerscache.h>

#include <QMutexLocker>

// One autonomous controller of a run.
struct TarnAutonomousControllersUpdater::Target
{
    // Shares ownership of the device object, so the raw pointer below, which was obtained from it,
    // is used only while the controller is still held, even if the table is replaced during the
    // run.
    std::shared_ptr<TarnAbstractCheckPointController> controller;
    // Not owned. runUpdate() drops a target where this is null, so the methods that take a Target
    // dereference it without a check.
    TarnAbstractAutonomousController *autonomic = nullptr;
    QString name;
    QSet<QUuid> checkPointIds;
};

static QString clientText(const QUuid &clientId)
{
    return clientId.toString(QUuid::WithoutBraces);
}

TarnAutonomousControllersUpdater::TarnAutonomousControllersUpdater(QObject *parent)
    : QObject(parent)
{
}

TarnAutonomousControllersUpdater::~TarnAutonomousControllersUpdater() = default;

void TarnAutonomousControllersUpdater::setControllerObjectsHash(const ControllerTable &table)
{
    ControllerTable previous;
    QMutexLocker locker(&m_mutex);
    // Swapping only exchanges the contents of the two tables, so no controller is destroyed while
    // the lock is held. Assigning over m_table directly could drop the last reference to a
    // controller, and run its destructor, under m_mutex.
    previous.swap(m_table);
    m_table = table;
    locker.unlock();
    // The replaced controllers are released here, outside the lock.
}

// The copy is cheap because QHash is implicitly shared, and its shared pointers keep the
// controllers alive for the caller after the table is replaced.
TarnAutonomousControllersUpdater::ControllerTable
TarnAutonomousControllersUpdater::controllerObjectsHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_table;
}

void TarnAutonomousControllersUpdater::setDateSource(const std::function<QDate()> &source)
{
    QMutexLocker locker(&m_mutex);
    m_dateSource = source;
}

QDate TarnAutonomousControllersUpdater::currentDate() const
{
    QMutexLocker locker(&m_mutex);
    // The source is called with m_mutex held. That mutex is not recursive, so a source must not
    // call back into methods here that lock it, such as controllerObjectsHash().
    return m_dateSource ? m_dateSource() : QDate::currentDate();
}

QStringList TarnAutonomousControllersUpdater::updateMessagesList() const
{
    QMutexLocker locker(&m_mutex);
    return m_messages;
}

// Keeps only the outcome. With several callers, updateMessagesList() may already hold the messages
// of a later run, so a caller that needs its own messages should use runUpdate() and read the
// result.
bool TarnAutonomousControllersUpdater::updateAutonomousData(const QUuid &clientId)
{
    return runUpdate(clientId).ok;
}

// A controller missing from the cache gives an empty set, for which the builder makes no users.
QSet<QUuid> TarnAutonomousControllersUpdater::checkPointIdsOf(const QUuid &controllerId)
{
    const auto record = TarnControllersCache::globalInstance()->controllerById(controllerId);
    return record ? record->controllerCheckPointIdSet() : QSet<QUuid>();
}

// The run lock is taken first and held to the end, device writes included, while m_mutex is taken
// inside it for short stretches, so the getters do not wait for devices. Each controller that is
// written to overwrites ok: with two controllers, a failure on the first followed by success on
// the second returns true, and the failure is found in the messages.
TarnAutonomousControllersUpdater::RunResult
TarnAutonomousControllersUpdater::runUpdate(const QUuid &clientId)
{
    QMutexLocker run(&m_runMutex);
    const ControllerTable table = controllerObjectsHash();
    // One builder serves all controllers of the run. The date is read once here, so a run that
    // passes midnight still writes schedules starting on the same day, and dated schedules are
    // reused from one controller to the next.
    TarnAutonomousRecordsBuilder builder(currentDate());
    RunResult result;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        // The table supplies the device object and the cache supplies its settings, matched by
        // controller id. An entry lacking either, or not marked autonomous, is passed over without
        // a message and leaves ok as it was.
        const auto record = TarnControllersCache::globalInstance()->controllerById(it.key());
        if (!record || !record->isAutonomous() || !it.value())
            continue;
        Target target{it.value(), it.value()->getAutonomic(), record->name(),
                      record->controllerCheckPointIdSet()};
        if (!target.autonomic)
            continue;
        if (clientId.isNull())
            updateAll(target, builder, result);
        else
            updateClient(target, clientId, builder, result);
    }
    // Published once, after the last controller, so readers see the previous run's messages until
    // then. A run that wrote nothing clears the list.
    QMutexLocker locker(&m_mutex);
    m_messages = result.messages;
    return result;
}

// Sends what the users refer to before the users themselves: groups point to schedules and users
// point to groups, hence schedules first, then groups. A refused record adds a message but neither
// stops the rest nor changes ok, which is decided by the user writes that follow.
void TarnAutonomousControllersUpdater::writeDependencies(const Target &target,
                                                         const UserList &users,
                                                         RunResult &result) const
{
    const auto schedules = schedulesList(users);
    for (const auto &schedule : schedules) {
        if (!target.autonomic->changeSchedule(schedule, false))
            result.messages.append(
                tr("Ошибка при загрузке расписания (%1) в автономный контроллер %2")
                    .arg(schedule->name, target.name));
    }
    const auto groups = groupsList(users);
    for (const auto &group : groups) {
        if (!target.autonomic->changeUserGroup(group, false))
            result.messages.append(
                tr("Ошибка при загрузке группы доступа (%1) в автономный контроллер %2")
                    .arg(group->name, target.name));
    }
}

// Tries to write the whole list in one call and falls back to one call per user when the device
// refuses it, so that one bad record need not keep out the others.
void TarnAutonomousControllersUpdater::updateAll(const Target &target,
                                                 TarnAutonomousRecordsBuilder &builder,
                                                 RunResult &result) const
{
    // The list may be empty and is still passed to writeUsers(). If that call fails, the fallback
    // loop has nothing to do and ok ends up false.
    const UserList users = builder.makeUsers(target.autonomic, target.checkPointIds);
    writeDependencies(target, users, result);
    if (target.autonomic->writeUsers(users, false)) {
        result.messages.append(tr("Загружены клиенты в автономный контроллер %1 (%2)")
                                   .arg(target.name)
                                   .arg(users.size()));
        result.ok = true;
        return;
    }
    // The error text is read right after the failed call, before the single-user writes go to the
    // same device.
    result.messages.append(tr("Ошибка при загрузке клиентов в автономный контроллер %1 (%2). "
                              "Пробуем обновить по списку.")
                               .arg(target.name, target.controller->lastError()));
    int written = 0;
    bool last = false;
    for (const auto &user : users) {
        last = target.autonomic->changeUser(user, false);
        if (last)
            ++written;
        else
            result.messages.append(
                tr("Ошибка при обновлении информации о клиенте %1 в автономном контроллере %2")
                    .arg(clientText(user->clientId), target.name));
    }
    if (written > 0)
        result.messages.append(tr("Обновлена информация о %1 клиентов в автономном контроллере %2")
                                   .arg(written)
                                   .arg(target.name));
    result.ok = last;
}

// Brings one client on one device in line with the cache. The builder decides: a record means
// write it, null means the client must not be there.
void TarnAutonomousControllersUpdater::updateClient(const Target &target, const QUuid &clientId,
                                                    TarnAutonomousRecordsBuilder &builder,
                                                    RunResult &result) const
{
    const auto permissions =
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(clientId);
    // Null covers a blocked client, one not in force on the first day, one without a usable card
    // or fingerprint, and one without a group at these check points. Each of them leads to removal
    // below, provided the permissions are known.
    const auto user = builder.makeUser(permissions, target.autonomic, target.checkPointIds);
    if (!user) {
        // He may no longer pass here: the device must forget him, or it keeps letting him in.
        if (!permissions)
            return;
        // Uses the same number that makeUser() puts into the record's id, so the device is asked
        // to drop the user under the id he was written with. His groups and schedules are left
        // alone, as other users may share them.
        result.ok = target.autonomic->removeUser(quint32(permissions->numericId()));
        result.messages.append(
            (result.ok ? tr("Клиент %1 удалён из автономного контроллера %2")
                       : tr("Ошибка при удалении клиента %1 из автономного контроллера %2"))
                .arg(clientText(clientId), target.name));
        return;
    }
    writeDependencies(target, {user}, result);
    result.ok = target.autonomic->changeUser(user, false);
    result.messages.append((result.ok
                                ? tr("Обновлена информация (%1) в автономном контроллере %2")
                                : tr("Ошибка при обновлении информации о клиенте %1 в автономном "
                                     "контроллере %2"))
                               .arg(clientText(clientId), target.name));
}

// Builds the list a full update would write to this controller without writing it or taking the
// run lock. An id missing from the table yields a null controller, and so an empty list.
TarnAutonomousControllersUpdater::UserList
TarnAutonomousControllersUpdater::makeUsersList(const QUuid &controllerId) const
{
    const auto controller = controllerObjectsHash().value(controllerId);
    TarnAutonomousRecordsBuilder builder(currentDate());
    return builder.makeUsers(controller ? controller->getAutonomic() : nullptr,
                             checkPointIdsOf(controllerId));
}

// Looks up the client, the controller and its check points by id, then leaves the work to the
// overload below. Unknown ids become null or empty arguments, which end in a null result.
std::shared_ptr<TarnAutonomousUser>
TarnAutonomousControllersUpdater::makeAutonomousUser(const QUuid &clientId,
                                                     const QUuid &controllerId) const
{
    const auto permissions =
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(clientId);
    return makeAutonomousUser(permissions, controllerObjectsHash().value(controllerId),
                              checkPointIdsOf(controllerId));
}

std::shared_ptr<TarnAutonomousUser> TarnAutonomousControllersUpdater::makeAutonomousUser(
    const std::shared_ptr<TarnClientPermissions> &permissions,
    const std::shared_ptr<TarnAbstractCheckPointController> &controller,
    const QSet<QUuid> &checkPointIds) const
{
    // Each call sets up its own builder, VIP schedule included, and shares no records with other
    // calls. For many clients of one controller, makeUsersList() does this once.
    TarnAutonomousRecordsBuilder builder(currentDate());
    return builder.makeUser(permissions, controller ? controller->getAutonomic() : nullptr,
                            checkPointIds);
}

// Distinct records of a uuid, in the order of a hash keyed by it.
template <class Record, class Take>
static QList<std::shared_ptr<Record>>
distinctByUuid(const TarnAutonomousControllersUpdater::UserList &users, Take take)
{
    QHash<QString, std::shared_ptr<Record>> records;
    for (const auto &user : users) {
        if (!user)
            continue;
        for (const auto &group : user->groups) {
            // A group may have no schedule, in which case take() returns null and nothing is
            // added.
            const std::shared_ptr<Record> record = group ? take(group) : nullptr;
            if (record && !records.contains(record->uuid))
                records.insert(record->uuid, record);
        }
    }
    return records.values();
}

// The lambda can dereference the group because distinctByUuid() calls it for non-null groups only.
QList<std::shared_ptr<TarnAutonomousSchedule>>
TarnAutonomousControllersUpdater::schedulesList(const UserList &users)
{
    return distinctByUuid<TarnAutonomousSchedule>(
        users,
        [](const std::shared_ptr<TarnAutonomousUserGroup> &group) { return group->schedule; });
}

// A role met at two check points gives two group records with the same uuid, and one of them is
// returned.
QList<std::shared_ptr<TarnAutonomousUserGroup>>
TarnAutonomousControllersUpdater::groupsList(const UserList &users)
{
    return distinctByUuid<TarnAutonomousUserGroup>(
        users, [](const std::shared_ptr<TarnAutonomousUserGroup> &group) { return group; });
}

#include "moc_tarnautonomouscontrollersupdater.cpp"
