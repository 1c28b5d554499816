// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The saving step of "save_guest_memo": checks everything before the first write, then writes
// client, photo, consent, templates, card and memo as separate local rows.
#include "guestmemocontroller.h"

#include "guestapitext.h"
#include "tarndecisionmanager.h"

#include <krcore/variantops.h>
#include <tarnapihandler/jsonrpcresponce.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnrowvalues.h>
#include <tarncore/tarntemporarycards.h>
#include <tarncore/tarntemporarycardscache.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

// Memo numbers are read and written under one lock, so parallel saves never share one.
static QMutex memoNumberMutex;

// Memos made through this API.
static const int receiveType = 3;

// Yields null when the service manager is not a TarnDecisionManager, because qobject_cast returns
// null for a foreign or null object. checkSave refuses the whole save on null, and saveRow tests
// it again before writing.
static TarnLocalDatabaseManager *localDatabase(TarnAbstractServiceManager *manager)
{
    auto *decision = qobject_cast<TarnDecisionManager *>(manager);
    return decision ? decision->localDatabaseManager() : nullptr;
}

// Fills only the two lowest placeholders, the number in comma form and in hexadecimal. A text with
// %3 to %5 keeps them for a later arg call, which is how checkCard adds the holder's name.
static QString cardText(const QString &text, qint64 number)
{
    return text.arg(TarnCard::personalIdLiteral(number, QStringLiteral(",")),
                    TarnCard::personalIdHEX(number));
}

// When the condition is false the key stays out of the row altogether, instead of being stored
// with an empty or null value. The caller decides what counts as empty, for example 0 for a
// number.
static void putIf(QVariantHash *row, const char *column, const QVariant &value, bool condition)
{
    if (condition)
        row->insert(QLatin1String(column), value);
}

// Common exit for every write of the save. A missing database and a failed write give the caller
// the same error, with the failure text as its detail, so callers only pass the false on and set
// no error themselves.
bool GuestMemoController::saveRow(const QString &entity, const QVariantHash &row,
                                  JsonRpcResponce *responce, const QString &failure)
{
    TarnLocalDatabaseManager *database = localDatabase(serviceManager());
    if (database && database->saveNewLocalData(entity, row, localConnectionName()))
        return true;
    responce->setError(-32400, tr("Системная ошибка"), failure);
    return false;
}

// Shared by the new client row and the new memo row, so both must keep the same column names for
// the document. Fields the guest did not give are left out of the row.
void GuestMemoController::putDocument(QVariantHash *row) const
{
    putIf(row, "mr", mr_, !mr_.isEmpty());
    putIf(row, "doc_type_id", docTypeId_, docTypeId_ != 0);
    putIf(row, "doc_ser", docSer_, !docSer_.isEmpty());
    putIf(row, "doc_num", docNum_, !docNum_.isEmpty());
    putIf(row, "doc_date", docDate_, docDate_.isValid());
    putIf(row, "name_vp", nameVp_, !nameVp_.isEmpty());
    putIf(row, "doc_podr", docPodr_, !docPodr_.isEmpty());
    putIf(row, "doc_exp", docExp_, docExp_.isValid());
}

// The order of the tests is the rule: the first match wins. A request with both a constant card
// and fingerprints gives 4, not 5, and a prolongation gives 2 whatever else was sent. With none of
// them the state is 0.
int GuestMemoController::memoState() const
{
    if (needOnlyExtendClient_)
        return 2;
    if (!temporaryCardUid_.isEmpty())
        return 1;
    if (!constantCardUid_.isEmpty())
        return 4;
    if (needSaveTemplate_)
        return 5;
    return 0;
}

// The order matters. checkSave settles the card number, the temporary card id and the visit dates;
// saveClient then makes sure skudClientId_ is set, which the consent, template, card and memo rows
// all carry. The first step to return false ends the chain with its error already in the response;
// only a null response fails without one.
bool GuestMemoController::saveMemoData(JsonRpcResponce *responce)
{
    if (!responce)
        return false;
    return checkSave(responce) && saveClient(responce) && saveConsentAndTemplates(responce) &&
           saveCard(responce) && saveMemo(responce);
}

// Besides refusing, this prepares state for the writing steps: it runs checkCard and fills in
// missing visit dates. It relies on the match counts, client data, card counts and consent flags
// already being in the members, so they must be read before it is called.
bool GuestMemoController::checkSave(JsonRpcResponce *responce)
{
    const QString wrong = tr("Некорректные параметры");
    const auto refuse = [responce, &wrong](const QString &text) {
        responce->setError(-32602, wrong, text);
        return false;
    };
    // Tested first because every later step ends in saveRow, which cannot write without this
    // database.
    if (!localDatabase(serviceManager())) {
        responce->setError(-32400, tr("Системная ошибка"), tr("Не указан сервер локальной БД"));
        return false;
    }
    // An operator the permissions cache does not know counts as none.
    if ((securityId_.isNull() || !securityKnown_) && !needOnlySaveClient_)
        return refuse(tr("Не указан пользователь или охранник"));
    // Both defaults go into new rows: the client type into a new client, the signer into a new
    // memo. They are required even when this call turns out to write neither. The default group is
    // not tested here, since the steps that use it accept a null one.
    if (clientTypeId_ == 0 || signerId_.isNull()) {
        responce->setError(-32000, tr("Не заполнены глобальные переменные"),
                           tr("Незаполнены глобальные переменные "
                              "([temporary_cards]->[default_client_type_id], "
                              "[temporary_cards]->[default_signer_id])"));
        return false;
    }
    // Only a new memo needs a responsible person and a visit purpose. For an existing memo
    // saveMemo loads the stored row and leaves both columns as they are.
    if (memoId_.isNull() && clientResponsibleId_.isNull())
        return refuse(tr("Не указано ответственное лицо"));
    if (memoId_.isNull() && guestVisitPurposeId_.isNull())
        return refuse(tr("Не указана цель посещения"));
    // A card or prolongation must not land on an arbitrary one of several people.
    const int matches = std::max(memoMatches_, clientMatches_);
    // The larger of the two counts decides: one matching memo but two matching clients gives 2 and
    // is refused, with 2 shown in the text. Counts of 0 and 1 pass, 0 meaning that a new row may
    // be made.
    if (matches > 1)
        return refuse(
            tr("Найдено несколько клиентов (%1) по данным гостя, уточните документ").arg(matches));
    // The document photo becomes the client photo and the memo image served over HTTP.
    if (!docPhoto_.isEmpty() && QImage::fromData(docPhoto_).isNull())
        return refuse(tr("Фото документа не является изображением"));
    // Has to run before the consent test below, which reads the cardLess_ flag set here.
    if (!checkCard(responce))
        return false;
    const QDate today = QDate::currentDate();
    // Prolonging needs an existing memo, a known client, an end date that has passed, and
    // something the client can still use to enter.
    if (needOnlyExtendClient_) {
        if (memoId_.isNull())
            return refuse(
                tr("Продлить действие пропуска можно только при наличии служебной записки!"));
        if (skudClientId_.isNull())
            return refuse(tr("Не найден клиент, чтобы продлить ему пропуск"));
        // The end date itself still counts as valid. A client ending on the 10th is refused on the
        // 10th and accepted on the 11th. A client without an end date is refused too, as nothing
        // has expired.
        if (!clientDateEnd_.isValid() || clientDateEnd_ >= today)
            return refuse(tr("Пропуск клиента и так действует на текущий момент.\nПродлить еще "
                             "только через бюро пропусков."));
        // One card or one fingerprint template is enough; only a client with neither is refused.
        if (cardsCount_ == 0 && templatesCount_ == 0)
            return refuse(tr("У клиента нет действующий карт и отпечатков пальцев, продлевать "
                             "действие пропуска бесполезно."));
    }
    if (needOnlySaveClient_ && memoId_.isNull())
        return refuse(tr("Сохранить клиента можно только при наличии служебной записки!"));
    // Personal data consent is needed when a card row will be written or only the client is saved.
    // A stored consent, or either form of it in this request, satisfies the test; a biometric
    // consent alone does not. A save of fingerprints only passes without it.
    if ((!cardLess_ || needOnlySaveClient_) && !hasPrivateDataConsent_ &&
        !privateDataConsentHandWrited_ && !privateDataConsentPrinted_)
        return refuse(
            tr("Необходимо в начале подписать согласие на обработку персональных данных"));
    // Defaults are set only after all refusals. Both count from today: on 3 May the visit starts
    // on 3 May and ends on 4 May. The end date also becomes the end of a new client, a prolonged
    // client and the card.
    if (!dateVisit_.isValid())
        dateVisit_ = today;
    if (!dateVisitEnd_.isValid())
        dateVisitEnd_ = today.addDays(1);
    return true;
}

// Turns the card text into cardNumber_ and decides through cardLess_ whether saveCard writes a
// row. A temporary card text takes precedence: when it is filled, the constant one is not parsed.
bool GuestMemoController::checkCard(JsonRpcResponce *responce)
{
    const QString wrong = tr("Некорректные параметры");
    const auto refuse = [responce, &wrong](const QString &text) {
        responce->setError(-32602, wrong, text);
        return false;
    };
    TarnTemporaryCardsCache *temporaryCards = TarnTemporaryCardsCache::globalInstance();
    // Reset first, so every early return below leaves the save without a card. Only the end of the
    // method sets cardLess_ to false.
    cardLess_ = true;
    cardNumber_ = 0;
    if (!temporaryCardUid_.isEmpty()) {
        cardNumber_ = TarnCard::cardUuidByHandText(temporaryCardUid_);
        const auto card = temporaryCards->temporaryCardByUid(cardNumber_);
        if (!card)
            return refuse(
                cardText(tr("Не найдена временная карта с идентификатором %1 (%2)"), cardNumber_));
        // Remembered for later steps: saveMemo records this id in the memo, and saveClient does
        // not prolong an expired client while it is set.
        temporaryCardId_ = card->id();
    } else if (!constantCardUid_.isEmpty()) {
        cardNumber_ = TarnCard::cardUuidByHandText(constantCardUid_);
        // A card registered as temporary must not be given out as a constant one, so here a hit in
        // the temporary card cache is the refusal, the reverse of the branch above.
        if (temporaryCards->temporaryCardByUid(cardNumber_)) {
            return refuse(cardText(tr("Карта с идентификатором %1 (%2) заявленая как постоянная, "
                                      "но она является временным пропуском!"),
                                   cardNumber_));
        }
    } else {
        // Without any card text the call must have another purpose: prolonging, saving
        // fingerprints or saving only the client. It then succeeds with cardLess_ still true.
        if (!needOnlyExtendClient_ && !needSaveTemplate_ && !needOnlySaveClient_)
            return refuse(tr("Не указан идентификатор временного или постоянного пропуска или "
                             "отпечатки"));
        return true;
    }
    const auto cards = TarnCardCache::globalInstance()->cardListByCardUid(cardNumber_);
    // Several card rows may share one number. Invalid and inactive ones are skipped, so a number
    // whose earlier cards have all been closed can be issued again. The first valid and active one
    // refuses the save.
    for (const auto &card : cards) {
        if (!card || !card->isCardValid() || !card->isActive())
            continue;
        const auto holder =
            TarnClientPermissionsCache::globalInstance()->clientPermissionsById(card->clientId());
        // The permissions cache only supplies the name for the message. If it does not know the
        // holder the card is still refused, just without a name.
        if (!holder)
            return refuse(cardText(tr("Карта с идентификатором %1 (%2) на руках у другого гостя"),
                                   cardNumber_));
        return refuse(cardText(tr("Карта с идентификатором %1 (%2) у другого клиента (%3 %4 %5)"),
                               cardNumber_)
                          .arg(holder->surname(), holder->name(), holder->patromic()));
    }
    // A zero number never reaches saveCard, because cardLess_ turns false only below this block.
    if (cardNumber_ == 0) {
        if (temporaryCardUid_.isEmpty())
            return refuse(tr("Не корректный идентификатор карты %1").arg(constantCardUid_));
        if (constantCardUid_.isEmpty())
            return refuse(tr("Временная карта (%1) не найдена").arg(temporaryCardUid_));
        return true;
    }
    cardLess_ = false;
    return true;
}

// On success skudClientId_ names a stored client: an existing one, left alone or prolonged, or a
// new one with its default group link and photo.
bool GuestMemoController::saveClient(JsonRpcResponce *responce)
{
    using kr::variantops::normalizeFioString;
    // An existing client is rewritten only if his end date has passed and no temporary card is
    // involved. With an end date of 1 March, a save on 5 March prolongs him; with a temporary
    // card, or with no end date, his row stays as it is.
    if (!skudClientId_.isNull()) {
        if (temporaryCardId_.isNull() && clientDateEnd_.isValid() &&
            clientDateEnd_ < QDate::currentDate())
            return prolongClient(responce);
        return true;
    }
    // The id is made here rather than by the database, so the link, photo, consent, template, card
    // and memo rows can refer to the client without reading it back.
    skudClientId_ = QUuid::createUuid();
    QString fio = QStringLiteral("%1 %2 %3").arg(surname_, name_, patromic_);
    // An empty first name would leave a gap in the middle: "A", "" and "C" give "A  C", which
    // becomes "A C" before normalizing.
    fio.replace(QLatin1String("  "), QLatin1String(" "));
    QVariantHash row{{QStringLiteral("id"), skudClientId_},
                     {QStringLiteral("surname"), surname_},
                     {QStringLiteral("normalize_surname"), normalizeFioString(surname_)},
                     {QStringLiteral("name"), name_},
                     {QStringLiteral("normalize_name"), normalizeFioString(name_)},
                     {QStringLiteral("normalize_fio"), normalizeFioString(fio)},
                     {QStringLiteral("w"), w_},
                     {QStringLiteral("birthdate"), birthdate_},
                     {QStringLiteral("date_end"), dateVisitEnd_},
                     {QStringLiteral("client_type_id"), clientTypeId_},
                     {QStringLiteral("card_count"), 0},
                     {QStringLiteral("template_count"), 0},
                     {QStringLiteral("is_can_use_manager"), false},
                     {QStringLiteral("lock_cards_if_biometrics_presented"), true},
                     {QStringLiteral("is_staff_student"), false},
                     {QStringLiteral("is_can_sing_guest_memo"), false}};
    putIf(&row, "patromic", patromic_, !patromic_.isEmpty());
    putIf(&row, "normalize_patromic", normalizeFioString(patromic_), !patromic_.isEmpty());
    putDocument(&row);
    putIf(&row, "groups_id", QVariantList{skudGroupId_}, !skudGroupId_.isNull());
    // The client row goes first because the group link refers to it. A client just created has no
    // other links, so there are none to close.
    if (!saveRow(QStringLiteral("client"), row, responce, tr("Ошибка при сохранении клиента")) ||
        !linkDefaultGroup(responce, false))
        return false;
    // The memo image is preferred and the document photo is the fallback. With neither, the client
    // is saved without a photo and the step still succeeds.
    const QByteArray photo = memoImage_.isEmpty() ? docPhoto_ : memoImage_;
    if (photo.isEmpty())
        return true;
    const QVariantHash photoRow{{QStringLiteral("id"), QUuid::createUuid()},
                                {QStringLiteral("client_id"), skudClientId_},
                                {QStringLiteral("date_create"), QDate::currentDate()},
                                {QStringLiteral("image"), photo},
                                {QStringLiteral("is_photo_active"), true},
                                {QStringLiteral("photo_creator_id"), creatorUserId_}};
    if (!saveRow(QStringLiteral("photo"), photoRow, responce,
                 tr("Ошибка при сохранении фотографии")))
        return false;
    return true;
}

// Loads the whole stored row so that a caller can change a few columns and write the rest back
// unchanged. The schema and table become part of the statement text, since SQL cannot bind
// identifiers; the id is bound. A failed query and a missing row both give false and leave the
// output untouched.
bool GuestMemoController::readStoredRow(const char *schema, const char *table, const QUuid &id,
                                        QVariantHash *row)
{
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), true));
    if (!executeQuery(&query, rowByIdQueryText(isLocalConnection(), schema, table), {id}) ||
        !query.next())
        return false;
    *row = GuestApiText::rowHash(query.record());
    return true;
}

// A column missing from the row gives an empty set, which is what prolongClient needs when no
// default group is set.
static QSet<QUuid> uuidSet(const QVariantHash &row, const char *column)
{
    return kr::variantops::variantListToValueSet<QUuid>(row.value(QLatin1String(column)).toList());
}

// Gives an expired client a new end date but strips him to guest rights. The stored row is changed
// first, then his group links, and the permissions cache last, so the cache never shows rights
// whose saving failed.
bool GuestMemoController::prolongClient(JsonRpcResponce *responce)
{
    QVariantHash row;
    if (!readStoredRow("skud", "client", skudClientId_, &row)) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return false;
    }
    row.insert(QStringLiteral("date_end"), dateVisitEnd_);
    // The loaded row still carries the old group list. It is dropped first, so that without a
    // default group the key is absent rather than keeping the former groups.
    row.remove(QStringLiteral("groups_id"));
    if (!skudGroupId_.isNull())
        row.insert(QStringLiteral("groups_id"), QVariantList{skudGroupId_});
    // These lists and the user link are rights from the earlier admission. The setters at the end
    // of the method clear the matching cached values, so a column added here may need its
    // counterpart there.
    for (const char *column : {"roles_id", "building_admit_id", "building_admit_group_id",
                               "building_permit_move_tangible_id", "arm_services_id", "users_id"})
        row.remove(QLatin1String(column));
    row.insert(QStringLiteral("is_can_use_manager"), false);
    row.insert(QStringLiteral("lock_cards_if_biometrics_presented"), true);
    row.insert(QStringLiteral("is_staff_student"), false);
    row.insert(QStringLiteral("is_can_sing_guest_memo"), false);
    if (!saveRow(QStringLiteral("client"), row, responce, tr("Ошибка при сохранении клиента")) ||
        !linkDefaultGroup(responce, true))
        return false;
    const auto permissions =
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(skudClientId_);
    // The database rows are already written at this point, so a client absent from the cache is
    // only logged and the save goes on.
    if (!permissions) {
        qCritical().noquote() << QStringLiteral("Не найдены права пользователя в кэше: ")
                              << skudClientId_.toString(QUuid::WithoutBraces);
        return true;
    }
    // Taken from the row just saved, so cache and database agree: the set holds the default group,
    // or is empty when none is configured.
    permissions->setGroupsIdSet(uuidSet(row, "groups_id"));
    permissions->setBuildingAdmitSet({});
    permissions->setBuildingAdmitGroupSet({});
    permissions->setAllowedArmServicesSet({});
    permissions->setBuildingPermitMoveTangibleSet({});
    permissions->setUsersId(QUuid());
    permissions->setIsCanUseManager(false);
    permissions->setLockCardsIfBiometricsPresented(true);
    qDebug().noquote() << QStringLiteral("Обновлен кэш пользователя %1")
                              .arg(skudClientId_.toString(QUuid::WithoutBraces));
    return true;
}

// The access rule admits a client through his group links only, not through the client row's
// "groups_id": the guest gets an active link to the default group unless he has one. A
// prolonged client keeps no other active link, as he keeps no other rights.
bool GuestMemoController::linkDefaultGroup(JsonRpcResponce *responce, bool keepOnlyIt)
{
    // With no default group configured there is nothing to link, and that is not an error.
    if (skudGroupId_.isNull())
        return true;
    // The links are copied out inside their own block, which destroys the query before the loop
    // starts writing rows.
    QList<QVariantHash> links;
    {
        QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), true));
        if (!executeQuery(&query, clientGroupLinksQueryText(isLocalConnection()),
                          {skudClientId_})) {
            responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
            return false;
        }
        while (query.next())
            links.append(GuestApiText::rowHash(query.record()));
    }
    const QString entity = TarnClientSkudGroupsCache::staticEntityName();
    const QString active = QStringLiteral("is_group_active");
    const QString failure = tr("Ошибка при сохранении группы клиента");
    TarnClientSkudGroupsCache *cache = TarnClientSkudGroupsCache::globalInstance();
    bool linked = false;
    // Suppose the client has active links to A and to the default group, and only the default may
    // stay: A is switched off and no row is added. If his link to the default group is inactive it
    // is skipped like any inactive one, and a new active link is added below.
    for (QVariantHash link : std::as_const(links)) {
        if (!TarnRowValues::boolean(link, active))
            continue;
        if (TarnRowValues::uuid(link, QStringLiteral("skud_group_id")) == skudGroupId_) {
            linked = true;
            continue;
        }
        if (!keepOnlyIt)
            continue;
        // A link is closed by its flag and not deleted; the loaded row is written back under its
        // own id with its other columns unchanged.
        link.insert(active, false);
        if (!saveRow(entity, link, responce, failure))
            return false;
        // The cache follows each successful write, so if a later link fails, the ones already
        // closed are closed in the cache as well.
        cache->putClientSkudGroup(link);
    }
    if (linked)
        return true;
    const QVariantHash row{{QStringLiteral("id"), QUuid::createUuid()},
                           {QStringLiteral("client_id"), skudClientId_},
                           {QStringLiteral("skud_group_id"), skudGroupId_},
                           {active, true}};
    if (!saveRow(entity, row, responce, failure))
        return false;
    cache->putClientSkudGroup(row);
    return true;
}

bool GuestMemoController::saveConsentAndTemplates(JsonRpcResponce *responce)
{
    // At most one consent row is written per save, and the order of the tests picks its type.
    // Printed forms come before handwritten ones, and within each kind personal data (1) comes
    // before biometric data (2). A handwritten personal consent with a printed biometric one
    // therefore gives 2.
    int consentType = 0;
    if (privateDataConsentPrinted_)
        consentType = 1;
    else if (biometricDataConsentPrinted_)
        consentType = 2;
    else if (privateDataConsentHandWrited_)
        consentType = 1;
    else if (biometricDataConsentHandWrited_)
        consentType = 2;
    const QDate today = QDate::currentDate();
    if (consentType != 0) {
        const QVariantHash row{{QStringLiteral("id"), QUuid::createUuid()},
                               {QStringLiteral("client_id"), skudClientId_},
                               {QStringLiteral("date_consent"), today},
                               {QStringLiteral("consent_creator_id"), creatorUserId_},
                               {QStringLiteral("consent_type_id"), consentType}};
        if (!saveRow(QStringLiteral("client_informed_consent"), row, responce,
                     tr("Ошибка при сохранении согласия на обработку перс. данных")))
            return false;
    }
    // Fingerprints are stored only if they were asked for and the client may have more. Otherwise
    // the step still succeeds, so the card and memo are saved.
    if (!needSaveTemplate_ || !canCreateTemplate_)
        return true;
    TarnFingerCache *fingers = TarnFingerCache::globalInstance();
    // The loop works on a copy of each template, so templates_ keeps its contents. Values the copy
    // already has under the keys set below are replaced, which ties the row to this client and
    // this creator. Both timestamps come from one reading of the clock and are equal.
    for (QVariantHash row : std::as_const(templates_)) {
        const QUuid id = QUuid::createUuid();
        const QDateTime now = QDateTime::currentDateTime();
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("template_creator_id"), creatorUserId_);
        row.insert(QStringLiteral("client_id"), skudClientId_);
        row.insert(QStringLiteral("date_vnes_inf"), now);
        row.insert(QStringLiteral("date_time_mod"), now);
        row.insert(QStringLiteral("is_active"), true);
        if (!saveRow(QStringLiteral("template"), row, responce,
                     tr("Ошибка при сохранении отпечатка")))
            return false;
        // Cached only after the row is stored. The result affects the log line alone: a template
        // the cache does not take does not fail the save.
        if (!fingers->containsFingerById(id) && fingers->appendFinger(row))
            qDebug().noquote() << QStringLiteral("Добавлен отпечаток в кэш отпечатков");
    }
    return true;
}

bool GuestMemoController::saveCard(JsonRpcResponce *responce)
{
    // Set by checkCard. A save that only prolongs, stores fingerprints or stores the client ends
    // here without a card row.
    if (cardLess_)
        return true;
    const QUuid id = QUuid::createUuid();
    // Temporary and constant cards get the same kind of row, valid from today to the end of the
    // visit. What marks a card as temporary is the temporary_card_id in the memo.
    const QVariantHash row{{QStringLiteral("id"), id},
                           {QStringLiteral("card_uid"), cardNumber_},
                           {QStringLiteral("client_id"), skudClientId_},
                           {QStringLiteral("card_type_id"), 1},
                           {QStringLiteral("card_date_begin"), QDate::currentDate()},
                           {QStringLiteral("card_date_end"), dateVisitEnd_},
                           {QStringLiteral("card_creator_id"), creatorUserId_},
                           {QStringLiteral("is_card_printed"), false}};
    if (!saveRow(QStringLiteral("cards"), row, responce, tr("Ошибка при сохранении пропуска")))
        return false;
    TarnCardCache *cards = TarnCardCache::globalInstance();
    if (!cards->containsCardById(id) && cards->appendCard(row))
        qDebug().noquote() << QStringLiteral("Добавлена карта в кэш карт");
    return true;
}

// Runs last because the memo refers to the client and to the temporary card. A known memo is
// updated in place; otherwise a new one is built and numbered.
bool GuestMemoController::saveMemo(JsonRpcResponce *responce)
{
    const QDate today = QDate::currentDate();
    // Starts from the stored row, so the number, visit dates, guest data and other columns not set
    // below survive the update.
    if (!memoId_.isNull()) {
        QVariantHash row;
        if (!readStoredRow("guest", "guest_memo", memoId_, &row)) {
            responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
            return false;
        }
        row.insert(QStringLiteral("client_id"), skudClientId_);
        row.insert(QStringLiteral("security_id"), securityId_);
        row.insert(QStringLiteral("guest_memo_state_id"), memoState());
        // Without a temporary card in this save, the card columns of the stored memo stay as they
        // were. With one, its period starts today and the null date clears an end date left from
        // an earlier card.
        if (!temporaryCardId_.isNull()) {
            row.insert(QStringLiteral("temporary_card_id"), temporaryCardId_);
            row.insert(QStringLiteral("card_date_begin"), today);
            row.insert(QStringLiteral("card_date_end"), QDate());
        }
        if (!saveRow(QStringLiteral("guest_memo"), row, responce,
                     tr("Ошибка при сохранении служебной записки")))
            return false;
        return true;
    }
    QVariantHash row{{QStringLiteral("client_id"), skudClientId_},
                     {QStringLiteral("security_id"), securityId_},
                     {QStringLiteral("temporary_card_id"), temporaryCardId_},
                     {QStringLiteral("card_date_begin"), today},
                     {QStringLiteral("card_date_end"), QDate()},
                     {QStringLiteral("note_date"), today},
                     {QStringLiteral("client_sing_memo_id"), signerId_},
                     {QStringLiteral("client_responsible_id"), clientResponsibleId_},
                     {QStringLiteral("building_id"), buildingId_},
                     {QStringLiteral("guest_visit_purpose_id"), guestVisitPurposeId_},
                     {QStringLiteral("memo_receive_type_id"), receiveType},
                     {QStringLiteral("date_visit"), dateVisit_},
                     {QStringLiteral("date_visit_end"), dateVisitEnd_},
                     {QStringLiteral("guest_memo_state_id"), memoState()}};
    putIf(&row, "surname", surname_, !surname_.isEmpty());
    putIf(&row, "name", name_, !name_.isEmpty());
    putIf(&row, "patromic", patromic_, !patromic_.isEmpty());
    putIf(&row, "w", w_, w_ != 0);
    putIf(&row, "birthdate", birthdate_, birthdate_.isValid());
    putDocument(&row);
    putIf(&row, "image", docPhoto_, !docPhoto_.isEmpty());
    // The row is filled before the lock is taken to keep it short. The lock is held until the
    // method returns, so the next save looks up its number only after this row is written or has
    // failed.
    QMutexLocker locker(&memoNumberMutex);
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), true));
    if (!executeQuery(&query, noteNumberQueryText(isLocalConnection()), {receiveType})) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return false;
    }
    // With 41 as the last number the new memo gets 42. If the query gives no row, or a null value
    // that converts to 0, numbering starts at 1.
    const int number = query.next() ? query.value(0).toInt() + 1 : 1;
    // Releases the result set before saveRow writes; the lock is still held.
    query.finish();
    const QUuid id = QUuid::createUuid();
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("note_num"), number);
    if (!saveRow(QStringLiteral("guest_memo"), row, responce,
                 tr("Ошибка при сохранении служебной записки")))
        return false;
    // Set only after the row is stored, so a failed save does not leave the id of a memo that does
    // not exist. The detail pass that follows can then find the new memo by its id.
    memoId_ = id;
    return true;
}
