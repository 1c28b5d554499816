// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <tarncore/tarn.h>

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

class TarnClientFindInfo;
class TarnClientFindSettings;
class TarnClientFinderSource;
class TarnClientFinderPrivate;

// Finds the client who owns an identifier. Card searches are answered from the local data
// (TarnClientFinderSource) on the finder's own thread. Searches of the identity types switched
// to outside search (fingerprints when the settings use template finding) wait until an
// outside service takes them (takeFindInfoForExternalSearch) and reports back; a report is
// accepted only from the service that took the search, and only once. A waiting search that
// gets no answer within the template-find timeout ends as not found.
//
// Every search that findClient/findClientByTemplate took up (returned true) is answered by
// exactly one clientFindFinished or allowedClientNotFounded with its query id, emitted in the
// finder's thread, unless breakClientFind cancelled it first. Thread-safe.
class TARNAPIHANDLER_EXPORT TarnClientFinder : public QObject
{
    Q_OBJECT
public:
    explicit TarnClientFinder(QObject *parent = nullptr);
    ~TarnClientFinder() override;

    // Lives in the application's thread; null once the application is shutting down.
    static TarnClientFinder *instance();

    void setFindSettings(const std::shared_ptr<TarnClientFindSettings> &settings);
    // Where card searches look.
    void setSource(const std::shared_ptr<TarnClientFinderSource> &source);
    // Makes the finder search the entity caches (TarnCacheClientFinderSource) unless another
    // source was set. Until then card searches end in clientFinderError.
    void fill();

    // `identityData` of a card is its number as hexadecimal text. False (and no answer) for
    // a null or already used query id, empty data, or an identity type this finder does not
    // search.
    bool findClient(const QByteArray &identityData, Tarn::IdentityType identityType,
                    const QUuid &queryId, const QUuid &checkPointId, Tarn::TarnCardType cardType);
    // A card search without a check point answered at once in the caller's thread: the owner
    // the finder's own thread would give, from the same source and by the same choice. False
    // when the card has no owner or the finder would answer otherwise (card searches go to an
    // outside service, no source yet, the source failed): findClient then gives the answer.
    bool findCardOwnerNow(const QByteArray &identityData, Tarn::TarnCardType cardType,
                          QUuid *clientId, QUuid *identityId) const;
    // False also for a template below the minimum quality.
    bool findClientByTemplate(const QByteArray &templateData, Tarn::IdentityType identityType,
                              Tarn::TemplateType templateType, int quality, const QUuid &queryId,
                              const QUuid &checkPointId);
    // Cancels a search; no answer follows. A service working on it is told to stop
    // (canStopExternalSearch).
    void breakClientFind(const QUuid &queryId);

    // Searches of the type not answered yet.
    int queueLength(Tarn::IdentityType identityType) const;
    bool hasQuery(const QUuid &queryId) const;

    // Whether searches of the identity type are set aside for outside search services.
    bool hasFindInfoForExternalSearch(Tarn::IdentityType identityType) const;
    void setHasFindInfoForExternalSearch(Tarn::IdentityType identityType, bool value);

    // The oldest waiting search of the type, now belonging to the service; null when none
    // waits or the service id is null.
    std::shared_ptr<TarnClientFindInfo>
    takeFindInfoForExternalSearch(Tarn::IdentityType identityType, const QUuid &serviceId);
    // The answers of an outside service; false (and ignored) unless the service holds the
    // search.
    bool processClientFindFinishedFromExternalService(const QUuid &serviceId, bool isFounded,
                                                      const QUuid &clientId,
                                                      const QUuid &identityId, const QUuid &queryId,
                                                      const QJsonObject &additionData);
    bool processAllowedClientNotFoundedFromExternalService(const QUuid &serviceId,
                                                           const QUuid &queryId,
                                                           const QUuid &checkPointId,
                                                           const QJsonObject &additionData);

    // State of the outside searches for the service state report.
    QJsonObject makeTemplateStateObject() const;

Q_SIGNALS:
    void clientFindFinished(bool isFounded, const QUuid &clientId, const QUuid &identityId,
                            Tarn::IdentityType identityType, const QUuid &queryId,
                            const QJsonObject &additionData);
    // The identifier is known, but none of its owners may pass the check point.
    void allowedClientNotFounded(Tarn::IdentityType identityType, const QUuid &queryId,
                                 const QUuid &checkPointId, const QJsonObject &additionData);
    // The search failed; its not-found answer follows.
    void clientFinderError(const QUuid &queryId, const QString &error);
    // The searches of a type waiting for an answer reached the long-queue length.
    void longSearchQueueAccumulated(Tarn::IdentityType identityType);
    // The service no longer needs to work on the search.
    void canStopExternalSearch(const QUuid &serviceId, const QUuid &queryId);

private:
    friend class TarnClientFinderPrivate;
    std::unique_ptr<TarnClientFinderPrivate> const d;
};
