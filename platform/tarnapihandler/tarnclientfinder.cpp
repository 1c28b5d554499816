// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientfinder.h"

#include "tarncacheclientfindersource.h"
#include "tarnclientfindersource.h"
#include "tarnclientfindinfo.h"

#include <tarncore/tarncard.h>
#include <tarncore/tarnclientfindsettings.h>
#include <tarncore/tarnprocesssingleton.h>
#include <tarncore/tarntemplatefindsettings.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <functional>

// Keeps the unanswered searches in one table under a mutex and answers them from a worker thread.
// A card search is entered in the table and posted to searchCard(); a search of an outside type
// waits in a queue until a service takes it and reports, or expireSearches() ends it. Whoever
// removes the entry through take() settles the search, which is why a cancellation, a report and a
// time-out cannot all answer it. Signals are emitted in the worker thread and outside the mutex,
// so slots may call the finder again.
static Q_LOGGING_CATEGORY(lcFinder, "platform.apihandler.finder");

// Time between two looks at the deadlines, so an expired search may be answered about that much
// late.
static constexpr int expiryCheckMs = 250;

// Card numbers come in every hexadecimal form the callers produce; the data holds the number
// as lower-case hexadecimal text without leading zeros, other text as it came.
static QString normalizedCardNumber(const QByteArray &data)
{
    // The way through a number makes spellings of one card equal: "00AB12" and "ab12" both become
    // "ab12".
    const QString text = QString::fromLatin1(data).trimmed();
    quint64 number = 0;
    if (!TarnCard::cardNumberFromHex(text, &number))
        return text.toLower();
    return TarnCard::personalIdHEX(qint64(number));
}

static QString typeKey(Tarn::IdentityType type)
{
    // valueToKey() gives null for a value without an enumerator; the number then serves as the
    // key.
    const char *key = QMetaEnum::fromType<Tarn::IdentityType>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(int(type));
}

// Among several owners of one number the first one allowed at the check point wins; without a
// check point, the first. -1: none (*noneAllowed when the check point let none pass).
static int chosenOwner(const TarnClientFinderSource &cards,
                       const QList<TarnClientFinderSource::Owner> &owners,
                       Tarn::IdentityType identityType, const QUuid &checkPointId,
                       bool *noneAllowed)
{
    *noneAllowed = false;
    // A single owner is returned without asking isAllowed(), even when a check point is given; the
    // access rule only decides between several owners.
    if (owners.size() <= 1 || checkPointId.isNull())
        return owners.isEmpty() ? -1 : 0;
    // Taken once, so that all owners are judged at the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < owners.size(); ++i) {
        if (cards.isAllowed(owners.at(i), identityType, checkPointId, now))
            return i;
    }
    *noneAllowed = true;
    // The flag separates "owners exist but none may pass" from "no owner", which both return -1.
    return -1;
}

// State and worker thread of the finder. Methods marked "under mutex" expect the caller to hold
// it; the mutex is not recursive, so they must not call public finder methods that lock it.
class TarnClientFinderPrivate
{
public:
    // Nested rather than file-local: a class of the library must not hold a file-local type.
    enum class QueryState { Local, Waiting, Taken };

    // An unanswered search. serviceId is set only in the Taken state and deadline only for outside
    // searches; a default QDeadlineTimer counts as expired, so it must not be read for a Local
    // one.
    struct Query
    {
        std::shared_ptr<TarnClientFindInfo> info;
        QueryState state = QueryState::Local;
        QUuid serviceId;
        QDeadlineTimer deadline;
    };

    explicit TarnClientFinderPrivate(TarnClientFinder *finder) : q(finder) {}

    // Runs fn in the finder's thread.
    void post(std::function<void()> fn)
    {
        // Queued even when the caller is already in the finder's thread, so fn, which may lock the
        // mutex or emit, does not run nested inside a caller that holds it.
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }

    int pendingOfType(Tarn::IdentityType type) const // under mutex
    {
        // Counts every state: two waiting searches and one taken make 3.
        int count = 0;
        for (const Query &query : queries)
            count += query.info->identityType() == type ? 1 : 0;
        return count;
    }

    // Reports a long queue once it reaches the limit, and re-arms below it. Under mutex.
    void checkQueueLength(Tarn::IdentityType type)
    {
        const int limit =
            settings ? settings->longQueueLength() : TarnClientFindSettings().longQueueLength();
        // With a limit of 3 the third pending search is reported and the fourth is not; once the
        // count falls to 2 the type is forgotten, and the next rise to 3 is reported again.
        const bool isLong = pendingOfType(type) >= limit;
        if (isLong && !longReported.contains(type)) {
            longReported.insert(type);
            post([this, type] { Q_EMIT q->longSearchQueueAccumulated(type); });
        } else if (!isLong) {
            longReported.remove(type);
        }
    }

    bool canAccept(const QUuid &queryId, const QByteArray &data) const // under mutex
    {
        // Only ids still pending count as used; an id is free again once its search has been
        // answered or cancelled.
        return !queryId.isNull() && !data.isEmpty() && !queries.contains(queryId);
    }

    void addWaiting(const std::shared_ptr<TarnClientFindInfo> &info) // under mutex
    {
        Query query;
        query.info = info;
        query.state = QueryState::Waiting;
        // The time runs from queueing, and being taken by a service does not extend it.
        query.deadline =
            QDeadlineTimer(TarnTemplateFindSettings::globalSettings()->externalSearchTimeout());
        queries.insert(info->queryId(), query);
        waiting[info->identityType()].append(info->queryId());
        checkQueueLength(info->identityType());
    }

    // Removes the query; the caller emits its answer. Under mutex.
    Query take(const QUuid &queryId)
    {
        // An unknown id yields a default Query with a null info, by which callers notice that the
        // search is already settled.
        Query query = queries.take(queryId);
        if (query.info) {
            // Finds nothing for a Local or Taken search, whose id is not in the queue.
            waiting[query.info->identityType()].removeOne(queryId);
            // Called after the removal, so that the lower count can re-arm the long-queue report.
            checkQueueLength(query.info->identityType());
        }
        return query;
    }

    void searchCard(const std::shared_ptr<TarnClientFindInfo> &info);
    void expireSearches();
    // Emits directly, so it must be called in the finder's thread without the mutex.
    void emitNotFound(const std::shared_ptr<TarnClientFindInfo> &info, const QJsonObject &data)
    {
        Q_EMIT q->clientFindFinished(false, QUuid(), QUuid(), info->identityType(), info->queryId(),
                                     data);
    }

    TarnClientFinder *q;
    QThread thread;
    // Lives in the thread above and receives the posted calls, which is what makes them run there.
    QObject *context = nullptr;

    mutable QMutex mutex; // protects everything below
    std::shared_ptr<TarnClientFindSettings> settings;
    std::shared_ptr<TarnClientFinderSource> source;
    // A search is in here exactly as long as it is neither answered nor cancelled.
    QHash<QUuid, Query> queries;
    // Holds the ids of the Waiting searches only; each has its entry in queries.
    QHash<Tarn::IdentityType, QList<QUuid>> waiting; // oldest first
    QSet<Tarn::IdentityType> externalTypes;
    QSet<Tarn::IdentityType> longReported;
};

using Query = TarnClientFinderPrivate::Query;
using QueryState = TarnClientFinderPrivate::QueryState;

void TarnClientFinderPrivate::searchCard(const std::shared_ptr<TarnClientFindInfo> &info)
{
    // The copy keeps the source alive if setSource() replaces it during the lookup, which runs
    // without the mutex so that other threads can go on adding and cancelling searches.
    std::shared_ptr<TarnClientFinderSource> cards;
    {
        QMutexLocker locker(&mutex);
        if (!queries.contains(info->queryId()))
            return; // cancelled meanwhile
        cards = source;
    }
    QElapsedTimer timer;
    timer.start();
    const QString number = normalizedCardNumber(info->identityData());
    QList<TarnClientFinderSource::Owner> owners;
    QString error;
    const bool searched = cards && cards->findCardOwners(number, info->cardType(), &owners, &error);
    if (!cards)
        error = QStringLiteral("Не подготовлены данные для поиска клиентов");

    bool noneAllowed = false;
    // A successful search implies a source, so the dereference is reached only with one.
    const int chosen = searched ? chosenOwner(*cards, owners, info->identityType(),
                                              info->checkPointId(), &noneAllowed)
                                : -1;

    {
        QMutexLocker locker(&mutex);
        // Taking the entry claims the answer. If breakClientFind() removed it during the lookup,
        // the result is dropped.
        if (!take(info->queryId()).info)
            return; // cancelled during the search
    }
    // Sent with each outcome. found_count is the number of owners before the access rule: three
    // owners of whom none may pass still give 3.
    QJsonObject data{{QStringLiteral("identity_data"), number},
                     {QStringLiteral("identity_type"), int(info->identityType())},
                     {QStringLiteral("card_type"), int(info->cardType())},
                     {QStringLiteral("found_count"), int(owners.size())},
                     {QStringLiteral("search_time_ms"), qint64(timer.elapsed())}};
    if (!searched) {
        qCWarning(lcFinder).noquote() << "card search failed:" << error;
        // The error signal does not settle the search; the not-found answer after it does.
        Q_EMIT q->clientFinderError(info->queryId(), error);
        data.insert(QStringLiteral("error"), error);
        emitNotFound(info, data);
    } else if (noneAllowed) {
        // Tested before the next branch because chosen is -1 here as well.
        Q_EMIT q->allowedClientNotFounded(info->identityType(), info->queryId(),
                                          info->checkPointId(), data);
    } else if (chosen < 0) {
        emitNotFound(info, data);
    } else {
        const TarnClientFinderSource::Owner &owner = owners.at(chosen);
        Q_EMIT q->clientFindFinished(true, owner.clientId, owner.identityId, info->identityType(),
                                     info->queryId(), data);
    }
}

void TarnClientFinderPrivate::expireSearches()
{
    QList<Query> expired;
    {
        QMutexLocker locker(&mutex);
        // Ids are gathered first, since take() changes the hash being walked.
        QList<QUuid> ids;
        for (auto it = queries.cbegin(); it != queries.cend(); ++it) {
            // Local searches are skipped: their deadline was never set and would read as expired.
            if (it->state != QueryState::Local && it->deadline.hasExpired())
                ids.append(it.key());
        }
        for (const QUuid &id : std::as_const(ids))
            expired.append(take(id));
    }
    // The mutex is released by now, and the entries are already gone, so a late report from a
    // service is refused.
    for (const Query &query : std::as_const(expired)) {
        qCInfo(lcFinder).noquote() << "no outside answer in time for search"
                                   << query.info->queryId().toString(QUuid::WithoutBraces);
        // Only a taken search has a service that must be told to stop.
        if (query.state == QueryState::Taken)
            Q_EMIT q->canStopExternalSearch(query.serviceId, query.info->queryId());
        emitNotFound(query.info, {{QStringLiteral("expired"), true}});
    }
}

TarnClientFinder::TarnClientFinder(QObject *parent)
    : QObject(parent), d(std::make_unique<TarnClientFinderPrivate>(this))
{
    Tarn::registerMetaTypes();
    d->thread.setObjectName(QStringLiteral("TarnClientFinder"));
    // Made without a parent, because an object with a parent cannot be moved to another thread.
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    // The expiry timer lives and dies in the finder's thread.
    connect(&d->thread, &QThread::started, d->context, [this] {
        // A QTimer has to be started in the thread it lives in, hence its creation here and not in
        // the constructor.
        auto *timer = new QTimer(d->context);
        connect(timer, &QTimer::timeout, d->context, [this] { d->expireSearches(); });
        timer->start(expiryCheckMs);
    });
    // The direct connection runs the deletion in the ending thread itself, whose event loop no
    // longer delivers queued calls.
    connect(
        &d->thread, &QThread::finished, d->context, [this] { qDeleteAll(d->context->children()); },
        Qt::DirectConnection);
    // Started after the connections are made, so that the started() handler is not missed.
    d->thread.start();
}

TarnClientFinder::~TarnClientFinder()
{
    d->thread.quit();
    // Waits for a running lookup or expiry check, which still uses this object. Only then may the
    // context be deleted from here; calls still queued for it are dropped, so searches pending at
    // this point get no answer.
    d->thread.wait();
    delete d->context;
}

TarnClientFinder *TarnClientFinder::instance()
{
    return TarnProcessSingleton<TarnClientFinder>::instance();
}

void TarnClientFinder::setFindSettings(const std::shared_ptr<TarnClientFindSettings> &settings)
{
    QMutexLocker locker(&d->mutex);
    d->settings = settings;
    // Replaces whatever setHasFindInfoForExternalSearch() chose for fingerprints; null settings
    // switch them back from outside search.
    if (settings && settings->useTemplateFind())
        d->externalTypes.insert(Tarn::FingerprintIdentity);
    else
        d->externalTypes.remove(Tarn::FingerprintIdentity);
}

void TarnClientFinder::setSource(const std::shared_ptr<TarnClientFinderSource> &source)
{
    QMutexLocker locker(&d->mutex);
    d->source = source;
}

void TarnClientFinder::fill()
{
    QMutexLocker locker(&d->mutex);
    // A source set earlier is kept, so the order of fill() and setSource() does not matter.
    if (!d->source)
        d->source = std::make_shared<TarnCacheClientFinderSource>();
}

bool TarnClientFinder::findClient(const QByteArray &identityData, Tarn::IdentityType identityType,
                                  const QUuid &queryId, const QUuid &checkPointId,
                                  Tarn::TarnCardType cardType)
{
    auto info = std::make_shared<TarnClientFindInfo>(queryId, identityType, identityData,
                                                     checkPointId, cardType);
    QMutexLocker locker(&d->mutex);
    // The check and the insertion share one lock, so two callers with the same query id cannot
    // both be accepted.
    if (!d->canAccept(queryId, identityData))
        return false;
    // Tested before the card branch: cards switched to outside search are not looked up locally.
    if (d->externalTypes.contains(identityType)) {
        d->addWaiting(info);
        return true;
    }
    if (identityType != Tarn::CardIdentity)
        return false;
    Query query;
    query.info = info;
    // Must be in the table before searchCard() runs, which takes a missing entry for a cancelled
    // search.
    d->queries.insert(queryId, query);
    d->checkQueueLength(identityType);
    d->post([this, info] { d->searchCard(info); });
    return true;
}

bool TarnClientFinder::findCardOwnerNow(const QByteArray &identityData, Tarn::TarnCardType cardType,
                                        QUuid *clientId, QUuid *identityId) const
{
    std::shared_ptr<TarnClientFinderSource> cards;
    {
        QMutexLocker locker(&d->mutex);
        // No entry is made in the table, so this lookup neither counts in the queue length nor can
        // be cancelled.
        if (identityData.isEmpty() || d->externalTypes.contains(Tarn::CardIdentity))
            return false;
        cards = d->source;
    }
    QList<TarnClientFinderSource::Owner> owners;
    QString error;
    bool noneAllowed = false;
    if (!cards ||
        !cards->findCardOwners(normalizedCardNumber(identityData), cardType, &owners, &error))
        return false;
    // The null check point makes this the first owner in the source's order, without any access
    // check.
    const int chosen = chosenOwner(*cards, owners, Tarn::CardIdentity, QUuid(), &noneAllowed);
    if (chosen < 0)
        return false;
    *clientId = owners.at(chosen).clientId;
    *identityId = owners.at(chosen).identityId;
    return true;
}

bool TarnClientFinder::findClientByTemplate(const QByteArray &templateData,
                                            Tarn::IdentityType identityType,
                                            Tarn::TemplateType templateType, int quality,
                                            const QUuid &queryId, const QUuid &checkPointId)
{
    // The minimum itself passes: with a minimum of 60, quality 59 is refused and 60 accepted.
    if (quality < TarnTemplateFindSettings::globalSettings()->minTemplateQuality())
        return false;
    auto info = std::make_shared<TarnClientFindInfo>(queryId, identityType, templateType,
                                                     templateData, quality, checkPointId);
    QMutexLocker locker(&d->mutex);
    // Templates have no local search, so a type not switched to outside search is refused instead
    // of waiting in vain.
    if (!d->canAccept(queryId, templateData) || !d->externalTypes.contains(identityType))
        return false;
    d->addWaiting(info);
    return true;
}

void TarnClientFinder::breakClientFind(const QUuid &queryId)
{
    QMutexLocker locker(&d->mutex);
    // An unknown id comes back in the Local state and nothing follows. A local search still
    // running finds its entry gone and stays silent.
    const Query query = d->take(queryId);
    if (query.state == QueryState::Taken) {
        const QUuid serviceId = query.serviceId;
        // Posted because the mutex is held here and signals belong to the finder's thread.
        d->post([this, serviceId, queryId] { Q_EMIT canStopExternalSearch(serviceId, queryId); });
    }
}

int TarnClientFinder::queueLength(Tarn::IdentityType identityType) const
{
    QMutexLocker locker(&d->mutex);
    return d->pendingOfType(identityType);
}

bool TarnClientFinder::hasQuery(const QUuid &queryId) const
{
    QMutexLocker locker(&d->mutex);
    // Turns false when the search is settled, which can be shortly before its answer signal is
    // delivered.
    return d->queries.contains(queryId);
}

bool TarnClientFinder::hasFindInfoForExternalSearch(Tarn::IdentityType identityType) const
{
    QMutexLocker locker(&d->mutex);
    return d->externalTypes.contains(identityType);
}

void TarnClientFinder::setHasFindInfoForExternalSearch(Tarn::IdentityType identityType, bool value)
{
    // Applies to searches accepted from now on; those already waiting stay in the queue and can
    // still be taken or expire.
    QMutexLocker locker(&d->mutex);
    if (value)
        d->externalTypes.insert(identityType);
    else
        d->externalTypes.remove(identityType);
}

std::shared_ptr<TarnClientFindInfo>
TarnClientFinder::takeFindInfoForExternalSearch(Tarn::IdentityType identityType,
                                                const QUuid &serviceId)
{
    // Reports with a null service id are refused, so a search given to one could never be
    // answered.
    if (serviceId.isNull())
        return nullptr;
    QMutexLocker locker(&d->mutex);
    QList<QUuid> &queue = d->waiting[identityType];
    if (queue.isEmpty())
        return nullptr;
    // The id leaves the queue but the entry stays, so the search still counts as pending and can
    // still expire.
    Query &query = d->queries[queue.takeFirst()];
    query.state = QueryState::Taken;
    query.serviceId = serviceId;
    return query.info;
}

bool TarnClientFinder::processClientFindFinishedFromExternalService(
    const QUuid &serviceId, bool isFounded, const QUuid &clientId, const QUuid &identityId,
    const QUuid &queryId, const QJsonObject &additionData)
{
    QMutexLocker locker(&d->mutex);
    const auto it = d->queries.constFind(queryId);
    // Fails for a search that was answered, cancelled or expired, one that nobody took, and one
    // held by another service.
    if (it == d->queries.cend() || it->state != QueryState::Taken || it->serviceId != serviceId ||
        serviceId.isNull())
        return false;
    // take() removes the entry that the iterator points to, so the type is read from the returned
    // copy.
    const Tarn::IdentityType type = d->take(queryId).info->identityType();
    // Captures by value, since the arguments are references that may be gone when the call runs.
    d->post([=] {
        // Ids sent along with a negative report are replaced by null ones.
        Q_EMIT clientFindFinished(isFounded, isFounded ? clientId : QUuid(),
                                  isFounded ? identityId : QUuid(), type, queryId, additionData);
    });
    return true;
}

bool TarnClientFinder::processAllowedClientNotFoundedFromExternalService(
    const QUuid &serviceId, const QUuid &queryId, const QUuid &checkPointId,
    const QJsonObject &additionData)
{
    QMutexLocker locker(&d->mutex);
    const auto it = d->queries.constFind(queryId);
    if (it == d->queries.cend() || it->state != QueryState::Taken || it->serviceId != serviceId ||
        serviceId.isNull())
        return false;
    const std::shared_ptr<TarnClientFindInfo> info = d->take(queryId).info;
    // A service may leave the check point out; the one given with the search is then reported.
    const QUuid point = checkPointId.isNull() ? info->checkPointId() : checkPointId;
    d->post([=] {
        Q_EMIT allowedClientNotFounded(info->identityType(), queryId, point, additionData);
    });
    return true;
}

QJsonObject TarnClientFinder::makeTemplateStateObject() const
{
    QMutexLocker locker(&d->mutex);
    // Local searches are in neither count.
    QHash<Tarn::IdentityType, QPair<int, int>> counts; // waiting, taken
    QHash<QUuid, int> byService;
    for (const Query &query : std::as_const(d->queries)) {
        if (query.state == QueryState::Waiting)
            ++counts[query.info->identityType()].first;
        if (query.state == QueryState::Taken) {
            ++counts[query.info->identityType()].second;
            ++byService[query.serviceId];
        }
    }
    QJsonObject queues;
    // Lists each type switched to outside search, even with 0 waiting and 0 taken. Searches left
    // over from a type switched off are missing here, though taken ones still count under their
    // service.
    for (const Tarn::IdentityType type : std::as_const(d->externalTypes)) {
        const QPair<int, int> count = counts.value(type);
        queues.insert(typeKey(type), QJsonObject{{QStringLiteral("waiting"), count.first},
                                                 {QStringLiteral("taken"), count.second}});
    }
    QJsonArray services;
    for (auto it = byService.cbegin(); it != byService.cend(); ++it)
        services.append(
            QJsonObject{{QStringLiteral("service_id"), it.key().toString(QUuid::WithoutBraces)},
                        {QStringLiteral("taken"), it.value()}});
    return {
        {QStringLiteral("use_template_find"), d->externalTypes.contains(Tarn::FingerprintIdentity)},
        {QStringLiteral("queues"), queues},
        {QStringLiteral("services"), services}};
}

#include "moc_tarnclientfinder.cpp"
