// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantHash>

class JsonRpcResponce;
class QSqlQuery;

// "guest_memo_detail" and "save_guest_memo": the guest memo of a building (by id, or by the
// guest's name and birth date or document for today), whether the guest is a client already
// and what may still be made for the guest. "save_guest_memo" saves between two detail passes
// and answers the memo as stored.
class TARNLOCALDBAPICONTROLLER_EXPORT GuestMemoController : public TarnDbApiController
{
    Q_OBJECT
public:
    GuestMemoController(const QUuid &messageId, const QJsonObject &request,
                        TarnAbstractServiceManager *serviceManager, QObject *parent = nullptr);
    ~GuestMemoController() override;

    QJsonObject makeResponceObject() override;

    // The settings group of the guest defaults and its keys.
    static const char settingsGroup[];
    static const char signerKey[];
    static const char clientTypeKey[];
    static const char skudGroupKey[];

    // Forgets the guest defaults read so far (for a site whose settings changed under a
    // running process, and for tests).
    static void resetGlobalParams();

    // The statements, for a local (SQLite) or central (PostgreSQL) connection, with '?' for
    // every value.
    static QString memoQueryText(bool local, bool byId, bool byPerson, bool byDocument);
    static QString clientQueryText(bool local, bool byId, bool byPerson, bool byDocument);
    static QString templatesQueryText(bool local);
    static QString cardsQueryText(bool local);
    static QString consentsQueryText(bool local);
    static QString noteNumberQueryText(bool local);
    static QString rowByIdQueryText(bool local, const char *schema, const char *table);
    static QString clientGroupLinksQueryText(bool local);

protected:
    void fillGlobalParams();
    void fillRequestParams();
    bool fillMemoData(JsonRpcResponce *responce);
    bool saveMemoData(JsonRpcResponce *responce);

private:
    bool readMemo(QJsonObject *answer, JsonRpcResponce *responce);
    bool readClient(QJsonObject *answer, JsonRpcResponce *responce);
    bool readHoldings(QJsonObject *answer);
    QVariantList personValues(bool byPerson, bool byDocument) const;

    // Save steps.
    bool checkSave(JsonRpcResponce *responce);
    bool checkCard(JsonRpcResponce *responce);
    bool saveClient(JsonRpcResponce *responce);
    bool prolongClient(JsonRpcResponce *responce);
    bool linkDefaultGroup(JsonRpcResponce *responce, bool keepOnlyIt);
    bool saveConsentAndTemplates(JsonRpcResponce *responce);
    bool saveCard(JsonRpcResponce *responce);
    bool saveMemo(JsonRpcResponce *responce);
    // Writes the row; false with the system error of the failure text.
    bool saveRow(const QString &entity, const QVariantHash &row, JsonRpcResponce *responce,
                 const QString &failure);
    void putDocument(QVariantHash *row) const;
    bool readStoredRow(const char *schema, const char *table, const QUuid &id, QVariantHash *row);
    int memoState() const;

    static QUuid defaultSignerId_;
    static int defaultClientTypeId_;
    static QUuid defaultSkudGroupId_;

    // This call's copy of the defaults, taken under their lock.
    QUuid signerId_;
    int clientTypeId_ = 0;
    QUuid skudGroupId_;

    bool saveRequest_ = false;
    QUuid memoId_;
    QUuid buildingId_;
    int docTypeId_ = 0;
    QString docSer_;
    QString docNum_;
    QDate docDate_;
    QDate docExp_;
    QString nameVp_;
    QString docPodr_;
    QString mr_;
    int w_ = 0;
    QString surname_;
    QString name_;
    QString patromic_;
    QDate birthdate_;
    QByteArray docPhoto_;
    QByteArray memoImage_;
    QUuid securityId_;
    QUuid creatorUserId_;
    QUuid clientResponsibleId_;
    QUuid guestVisitPurposeId_;
    QString temporaryCardUid_;
    QString constantCardUid_;
    bool privateDataConsentHandWrited_ = false;
    bool privateDataConsentPrinted_ = false;
    bool biometricDataConsentHandWrited_ = false;
    bool biometricDataConsentPrinted_ = false;
    bool needSaveTemplate_ = false;
    bool needOnlyExtendClient_ = false;
    bool needOnlySaveClient_ = false;
    QList<QVariantHash> templates_;
    QUuid temporaryCardId_;
    QDate dateVisit_;
    QDate dateVisitEnd_;
    QDate today_; // of the current detail pass
    QUuid skudClientId_;
    QDate clientDateEnd_;
    int cardsCount_ = 0;
    int temporaryCardsCount_ = 0;
    int templatesCount_ = 0;
    bool hasPrivateDataConsent_ = false;
    bool hasBiometricDataConsent_ = false;
    bool canCreateTemplate_ = false;
    bool canCreateTemporaryCard_ = false;
    bool canExtendClient_ = false;
    bool canCreateConstantCard_ = false;

    // Rows a person search matched in the last pass (a save refuses more than one).
    int memoMatches_ = 0;
    int clientMatches_ = 0;
    bool clientFound_ = false;
    bool securityKnown_ = false;
    // The card of this save: its number, and whether a card row is written.
    qint64 cardNumber_ = 0;
    bool cardLess_ = true;
};
