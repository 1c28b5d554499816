// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fakeclientfinder.h"

#include <QMutexLocker>

namespace PassageTest {

// Records searches and emits scripted answers from a worker thread. findClient() stores the
// request, copies the script and passes it to sendAnswer(), which queues a lambda on m_context, an
// object moved to m_thread, so the signals are emitted in that thread's event loop. An answer can
// therefore be emitted before findClient() has returned.
FakeClientFinder::FakeClientFinder() : m_context(new QObject)
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

// The thread is joined before m_context is deleted, so no queued lambda can touch this object
// afterwards. Answers still queued when the loop has ended are dropped.
FakeClientFinder::~FakeClientFinder()
{
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void FakeClientFinder::setAnswer(Answer answer, const QUuid &clientId, const QUuid &identityId)
{
    QMutexLocker locker(&m_mutex);
    m_answer = answer;
    m_clientId = clientId;
    m_identityId = identityId;
}

QList<FakeClientFinder::Request> FakeClientFinder::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

void FakeClientFinder::sendAnswer(const QUuid &queryId, Answer answer, const QUuid &clientId,
                                  const QUuid &identityId, Tarn::IdentityType identityType)
{
    // Everything is captured by value: a later setAnswer() does not alter an answer already
    // queued.
    QMetaObject::invokeMethod(
        m_context,
        [=] {
            const QJsonObject data{{QStringLiteral("finder"), QStringLiteral("fake")}};
            switch (answer) {
            case Answer::Found:
                Q_EMIT clientFindFinished(true, clientId, identityId, identityType, queryId, data);
                break;
            case Answer::NotFound:
                Q_EMIT clientFindFinished(false, QUuid(), QUuid(), identityType, queryId, data);
                break;
            case Answer::AllowedNotFound:
                Q_EMIT allowedClientNotFounded(identityType, queryId, QUuid(), data);
                break;
            case Answer::Error:
                Q_EMIT clientFinderError(queryId, QStringLiteral("поиск не удался"));
                break;
            // Silent accepts the search and never answers it. Refuse normally ends in
            // findClient(); passed here directly, it emits nothing either.
            case Answer::Silent:
            case Answer::Refuse:
                break;
            }
        },
        Qt::QueuedConnection);
}

bool FakeClientFinder::findClient(const QByteArray &identityData, Tarn::IdentityType identityType,
                                  const QUuid &queryId, const QUuid &checkPointId,
                                  Tarn::TarnCardType cardType)
{
    Answer answer;
    QUuid clientId;
    QUuid identityId;
    {
        // One lock covers the record and the script, so a concurrent setAnswer() applies to this
        // search whole or not at all. A refused search is recorded too.
        QMutexLocker locker(&m_mutex);
        m_requests.append({identityData, identityType, queryId, checkPointId, cardType});
        answer = m_answer;
        clientId = m_clientId;
        identityId = m_identityId;
    }
    if (answer == Answer::Refuse)
        return false;
    sendAnswer(queryId, answer, clientId, identityId, identityType);
    return true;
}

void FakeClientFinder::breakClientFind(const QUuid &queryId)
{
    QMutexLocker locker(&m_mutex);
    m_brokenQueries.append(queryId);
}

QList<QUuid> FakeClientFinder::brokenQueries() const
{
    QMutexLocker locker(&m_mutex);
    return m_brokenQueries;
}

} // namespace PassageTest
