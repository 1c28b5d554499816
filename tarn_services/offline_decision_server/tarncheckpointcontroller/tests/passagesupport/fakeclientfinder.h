// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/tarn.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QUuid>

namespace PassageTest {

// A client finder with scripted answers, emitted from its own thread as the real finder's
// are. Every search is recorded; the answer set with setAnswer() follows each accepted one.
class FakeClientFinder : public QObject
{
    Q_OBJECT
public:
    enum class Answer { Found, NotFound, AllowedNotFound, Error, Silent, Refuse };
    struct Request
    {
        QByteArray identityData;
        Tarn::IdentityType identityType = Tarn::UnknownIdentity;
        QUuid queryId;
        QUuid checkPointId;
        Tarn::TarnCardType cardType = Tarn::DefaultCardType;
    };

    FakeClientFinder();
    ~FakeClientFinder() override;

    void setAnswer(Answer answer, const QUuid &clientId = QUuid(),
                   const QUuid &identityId = QUuid());
    QList<Request> requests() const;
    // Sends one more answer for a query, from the finder's thread.
    void sendAnswer(const QUuid &queryId, Answer answer, const QUuid &clientId = QUuid(),
                    const QUuid &identityId = QUuid(),
                    Tarn::IdentityType identityType = Tarn::CardIdentity);

    void breakClientFind(const QUuid &queryId);
    QList<QUuid> brokenQueries() const;
    bool findClient(const QByteArray &identityData, Tarn::IdentityType identityType,
                    const QUuid &queryId, const QUuid &checkPointId, Tarn::TarnCardType cardType);

Q_SIGNALS:
    void clientFindFinished(bool isFounded, const QUuid &clientId, const QUuid &identityId,
                            Tarn::IdentityType identityType, const QUuid &queryId,
                            const QJsonObject &additionData);
    void allowedClientNotFounded(Tarn::IdentityType identityType, const QUuid &queryId,
                                 const QUuid &checkPointId, const QJsonObject &additionData);
    void clientFinderError(const QUuid &queryId, const QString &error);

private:
    QThread m_thread;
    QObject *m_context = nullptr; // lives in m_thread

    mutable QMutex m_mutex; // protects the members below
    QList<Request> m_requests;
    QList<QUuid> m_brokenQueries;
    Answer m_answer = Answer::Silent;
    QUuid m_clientId;
    QUuid m_identityId;
};

} // namespace PassageTest
