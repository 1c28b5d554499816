// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnapicontrollerscollection.h"

#include <tarnapihandler/jsonrpcmessage.h>

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>

// Keeps one record per method name, holding the factory, the accepted verbs and the access rule,
// and serves lookups from it for each call. Registration goes through appendCreator(), which
// stores or replaces a record; isControllerAvailable(), access() and createController() then read
// it. Each of them takes m_mutex on its own, so a registration may slip in between two lookups of
// one call. globalInstance() builds the shared object on first use, under a lock of its own
// because the member mutex does not exist before the object does.
TarnApiControllersCollection *TarnApiControllersCollection::globalInstance()
{
    static QMutex instanceMutex;
    static QPointer<TarnApiControllersCollection> instance;
    QMutexLocker locker(&instanceMutex);
    if (instance.isNull() && !QCoreApplication::closingDown())
        instance = new TarnApiControllersCollection; // lives until the process ends
    return instance.data();
}

void TarnApiControllersCollection::appendCreator(
    const QString &method, const QSet<QString> &verbs, bool flag, TarnApiAccess access,
    std::unique_ptr<TarnAbstractControllerCreator> creator)
{
    Q_UNUSED(flag)
    QMutexLocker locker(&m_mutex);
    // Simplifying serves the blank test only; the key is stored exactly as passed.
    if (method.simplified().isEmpty())
        return;
    auto data = std::make_shared<CreatorData>();
    data->creator = std::move(creator);
    data->access = access;
    // Normalised here so that lookups compare one form: " get " and "GET" end up as the single
    // entry "GET".
    for (const QString &verb : verbs)
        data->verbs.insert(verb.simplified().toUpper());
    m_creators.insert(method, data);
}

std::shared_ptr<TarnBaseApiController> TarnApiControllersCollection::createController(
    const QString &method, const QUuid &messageId, const QJsonObject &request,
    TarnAbstractServiceManager *manager, QObject *parent) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_creators.constFind(method);
    if (it == m_creators.constEnd()) {
        qWarning().noquote() << tr("В коллекции контроллеров не найден метод %1")
                                    .arg(JsonRpcMessage::logQuote(
                                        method.toUtf8(), JsonRpcMessage::shortLogQuoteBytes));
        return {};
    }
    if (!it.value() || !it.value()->creator) {
        qCritical().noquote()
            << tr("В коллекции контроллеров содержится не корректная информация для %1")
                   .arg(method);
        return {};
    }
    // The controller's constructor runs while m_mutex is held. The mutex is not recursive, so a
    // constructor that calls back into this registry would deadlock.
    return it.value()->creator->createController(messageId, request, manager, parent);
}

bool TarnApiControllersCollection::isControllerAvailable(const QString &method,
                                                         const QString &verb) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_creators.constFind(method);
    if (it == m_creators.constEnd())
        return false;
    const QString trimmed = verb.trimmed();
    if (trimmed.isEmpty())
        return true;
    return it.value() && it.value()->verbs.contains(trimmed.toUpper());
}

TarnApiAccess TarnApiControllersCollection::access(const QString &method) const
{
    QMutexLocker locker(&m_mutex);
    // An unknown name yields a null pointer here and so the default access, which asks for no
    // registered caller. Whether the method exists has to be asked separately.
    const auto entry = m_creators.value(method);
    return entry ? entry->access : TarnApiAccess();
}

#include "moc_tarnapicontrollerscollection.cpp"
