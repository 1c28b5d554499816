// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestmemocontroller.h"

#include "guestapitext.h"

#include <krcore/settingshandler.h>
#include <tarnapihandler/jsonrpcresponce.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <QJsonArray>
#include <QMutex>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

// The settings section that holds the three keys below; fillGlobalParams reads each of them from
// it.
const char GuestMemoController::settingsGroup[] = "temporary_cards";
const char GuestMemoController::signerKey[] = "global_default_signer_id";
const char GuestMemoController::clientTypeKey[] = "global_default_client_type_id";
const char GuestMemoController::skudGroupKey[] = "global_default_skud_group_id";

// Shared by all controllers and guarded by globalParamsMutex. A null id or a type of 0 means "not
// read yet", so neither can be kept as a real default.
QUuid GuestMemoController::defaultSignerId_;
int GuestMemoController::defaultClientTypeId_ = 0;
QUuid GuestMemoController::defaultSkudGroupId_;

// Guards the three guest defaults shared by every call.
static QMutex globalParamsMutex;

// The person and document conditions on the columns of one alias; the caller's texts are
// bound as escaped patterns of their normalised form.
static QString personCondition(const QString &alias)
{
    // Four placeholders: surname, name, patronymic, birth date; personValues binds them in this
    // order. A stored person without a patronymic matches whatever patronymic was asked for. The
    // inner parentheses confine that OR to the patronymic, so the other three conditions still
    // apply.
    return QStringLiteral("normalize_fio_strings(%1.surname) LIKE ? ESCAPE '!' AND "
                          "normalize_fio_strings(%1.name) LIKE ? ESCAPE '!' AND "
                          "(normalize_fio_strings(%1.patromic) LIKE ? ESCAPE '!' OR "
                          "%1.patromic IS NULL) AND %1.birthdate = ?")
        .arg(alias);
}

static QString documentCondition(const QString &alias)
{
    // Two placeholders, series and then number. COALESCE lets an empty series in the request match
    // a document stored without one; a NULL column would satisfy no LIKE at all.
    return QStringLiteral("(normalize_fio_strings(COALESCE(%1.doc_ser, '')) LIKE ? ESCAPE '!' "
                          "AND normalize_fio_strings(COALESCE(%1.doc_num, '')) LIKE ? ESCAPE "
                          "'!')\n ")
        .arg(alias);
}

static QString searchConditions(const QString &alias, bool byPerson, bool byDocument)
{
    // With both criteria a row matches by person or by document; one of them is enough. The outer
    // parentheses matter because memoQueryText joins this text to further conditions with AND,
    // which binds tighter than OR.
    if (byPerson && byDocument)
        return QStringLiteral("(") + personCondition(alias) + QStringLiteral(" OR\n") +
               documentCondition(alias) + QStringLiteral(")");
    if (byPerson)
        return personCondition(alias);
    if (byDocument)
        return documentCondition(alias);
    return {};
}

using GuestApiText::table;

// The values must be bound in this order: the day for the card join, the building, then either the
// memo id or the search values followed by the day of the visit. readMemo builds its list to
// match.
QString GuestMemoController::memoQueryText(bool local, bool byId, bool byPerson, bool byDocument)
{
    QString sql = GuestApiText::memoSelectText(local, true) + QStringLiteral(" ");
    // The memo's zone qualifies when its ladder contains the requested building. PostgreSQL does
    // this with ANY on an array; the local statement calls array_contains, a function the local
    // connection has to provide.
    sql += local ? QStringLiteral("\nWHERE array_contains(z.ladder, ?)")
                 : QStringLiteral("\nWHERE CAST(? AS uuid) = ANY(z.ladder)");
    // A memo asked for by id is returned whatever its visit dates are; only the search below is
    // limited to memos valid on the day.
    if (byId)
        return sql + QStringLiteral(" AND g.id = ?\nORDER BY g.id");
    const QString conditions = searchConditions(QStringLiteral("g"), byPerson, byDocument);
    if (!conditions.isEmpty())
        sql += QStringLiteral(" AND ") + conditions;
    // BETWEEN includes both ends, so the first and the last day of the visit count. The ordering
    // makes the row with the lowest id the one readMemo takes its data from.
    return sql + QStringLiteral(" AND ? BETWEEN g.date_visit AND g.date_visit_end\nORDER BY g.id");
}

// The search form needs byPerson or byDocument to be set, as an empty condition would leave WHERE
// without an expression. readClient ensures this by passing byPerson whenever it has no client id.
QString GuestMemoController::clientQueryText(bool local, bool byId, bool byPerson, bool byDocument)
{
    QString sql = QStringLiteral("SELECT r.id, r.date_end, p.id as photo_id\n    FROM %1 r\n"
                                 "LEFT JOIN %2 p ON p.client_id = r.id AND p.is_photo_active = "
                                 "true\n ")
                      .arg(table(local, "skud", "client"), table(local, "skud", "photo"));
    if (byId)
        return sql + QStringLiteral("\nWHERE  r.id = ?");
    return sql + QStringLiteral("\nWHERE  ") +
           searchConditions(QStringLiteral("r"), byPerson, byDocument) +
           QStringLiteral("\nORDER BY r.id");
}

QString GuestMemoController::templatesQueryText(bool local)
{
    // Groups by the finger and its name, given by position, so each finger yields one row with its
    // number of active templates. The left join keeps fingers that have no entry in the name
    // table.
    return QStringLiteral("SELECT t.num_finger, e.name as finger_name, COUNT(*) as template_count "
                          "FROM %1 t\nLEFT JOIN %2 e ON e.id = t.num_finger\nWHERE t.client_id = ? "
                          "AND t.is_active = true\nGROUP BY 1, 2\nORDER BY 1\n ")
        .arg(table(local, "skud", "template"),
             table(local, "enum_codifiers", "client_num_finger_enum"));
}

QString GuestMemoController::cardsQueryText(bool local)
{
    // DISTINCT undoes the doubling caused by the join: one card whose card_uid occurs in two
    // temporary card rows gives two joined rows, yet cards_count is 1 and temporary_cards_count 2.
    // A card with no temporary row adds nothing to the second count, because COUNT skips NULL. A
    // temporary card is counted in both. Missing dates are taken as an open period between 1900
    // and 2050.
    return QStringLiteral("SELECT COUNT(DISTINCT c.id) as cards_count, COUNT(DISTINCT t.id) as "
                          "temporary_cards_count\nFROM %1 c\nLEFT JOIN %2 t On t.card_uid = "
                          "c.card_uid\nWHERE c.client_id = ?\n    AND ? BETWEEN "
                          "COALESCE(c.card_date_begin, '1900-01-01') AND "
                          "COALESCE(c.card_date_end, '2050-01-01')\n ")
        .arg(table(local, "skud", "cards"), table(local, "skud", "temporary_cards"));
}

QString GuestMemoController::consentsQueryText(bool local)
{
    // One row per consent type the client has; a type without a record is simply missing, which
    // readHoldings reads as no consent.
    return QStringLiteral("SELECT i.consent_type_id, count(*) as consent_count\nFROM %1 i\n"
                          "WHERE i.client_id = ?\nGROUP BY 1\n ")
        .arg(table(local, "skud", "client_informed_consent"));
}

QString GuestMemoController::noteNumberQueryText(bool local)
{
    // The cast makes the maximum numeric: compared as text, "9" would rank above "10". With no
    // memo of the given type the result is a single row holding NULL.
    return QStringLiteral("SELECT max(CAST(note_num AS INTEGER)) FROM %1 WHERE "
                          "memo_receive_type_id = ?")
        .arg(table(local, "guest", "guest_memo"));
}

// The table is part of the text and comes from the calling code; the id is bound as the only
// value.
QString GuestMemoController::rowByIdQueryText(bool local, const char *schema, const char *name)
{
    return QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table(local, schema, name));
}

QString GuestMemoController::clientGroupLinksQueryText(bool local)
{
    // Ordered by id so that repeated reads give the links in the same sequence.
    return QStringLiteral("SELECT * FROM %1 WHERE client_id = ? ORDER BY id")
        .arg(table(local, "skud", "client_skud_groups"));
}

// The method name is examined once here; saveRequest_ later decides whether makeResponceObject
// goes on from reading to saving.
GuestMemoController::GuestMemoController(const QUuid &messageId, const QJsonObject &request,
                                         TarnAbstractServiceManager *serviceManager,
                                         QObject *parent)
    : TarnDbApiController(messageId, request, serviceManager, parent),
      saveRequest_(method() == QLatin1String("save_guest_memo"))
{
}

GuestMemoController::~GuestMemoController() = default;

// Brings back the "not read yet" values, so the next request takes all three from the settings
// again. Controllers that already copied the defaults keep their copies.
void GuestMemoController::resetGlobalParams()
{
    QMutexLocker locker(&globalParamsMutex);
    defaultSignerId_ = QUuid();
    defaultClientTypeId_ = 0;
    defaultSkudGroupId_ = QUuid();
}

// A plain request reads once. A save request first reads and checks, then saves, then reads again
// so that the answer shows the state after the save. The save is not tried when the first read
// failed, and a failed save skips the second read and so leaves the response as the save left it.
QJsonObject GuestMemoController::makeResponceObject()
{
    fillGlobalParams();
    fillRequestParams();
    JsonRpcResponce responce(request().value(QStringLiteral("id")));
    if (fillMemoData(&responce) && saveRequest_ && saveMemoData(&responce))
        fillMemoData(&responce);
    return responce.jsonData();
}

void GuestMemoController::fillGlobalParams()
{
    QMutexLocker locker(&globalParamsMutex);
    // The guard copies the shared defaults into this object on each way out, including the early
    // return. It is declared after the locker and is therefore destroyed before it, so the copying
    // still happens under the mutex.
    const auto keep = qScopeGuard([this] {
        signerId_ = defaultSignerId_;
        clientTypeId_ = defaultClientTypeId_;
        skudGroupId_ = defaultSkudGroupId_;
    });
    if (!defaultSignerId_.isNull() && defaultClientTypeId_ != 0 && !defaultSkudGroupId_.isNull())
        return;
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QLatin1String(settingsGroup);
    // Each default is looked up on its own, so one that is already known is not replaced. A
    // setting that is absent stays null or 0 and is looked up again by the next request.
    if (defaultSignerId_.isNull()) {
        defaultSignerId_ = settings->value(group, QLatin1String(signerKey), QUuid()).toUuid();
    }
    if (defaultClientTypeId_ == 0)
        defaultClientTypeId_ = settings->value(group, QLatin1String(clientTypeKey), 0).toInt();
    if (defaultSkudGroupId_.isNull()) {
        defaultSkudGroupId_ = settings->value(group, QLatin1String(skudGroupKey), QUuid()).toUuid();
    }
}

// Accepts one form, such as "2024-05-31". Anything else, for example "31.05.2024", gives an
// invalid date, which callers detect with isValid().
static QDate dateOf(const QJsonValue &value)
{
    return QDate::fromString(value.toString(), QStringLiteral("yyyy-MM-dd"));
}

// Copies the request's parameters into the members that the reads and the save work on. It checks
// nothing itself; fillMemoData decides whether the values are sufficient.
void GuestMemoController::fillRequestParams()
{
    const QJsonObject params = request().value(QStringLiteral("params")).toObject();
    // Most members are assigned only when their key is present and otherwise keep their initial
    // value. The flags further down need no such test, because an absent key reads as false.
    const auto has = [&params](const char *key) { return params.contains(QLatin1String(key)); };
    const auto at = [&params](const char *key) { return params.value(QLatin1String(key)); };
    if (has("memo_id"))
        memoId_ = QUuid::fromString(at("memo_id").toString());
    if (has("building_id"))
        buildingId_ = QUuid::fromString(at("building_id").toString());
    // Series and number may arrive as JSON numbers, for which toString() would give an empty text;
    // valueText turns 4509 into "4509".
    if (has("doc_ser"))
        docSer_ = GuestApiText::valueText(at("doc_ser"));
    if (has("doc_num"))
        docNum_ = GuestApiText::valueText(at("doc_num"));
    if (has("surname"))
        surname_ = at("surname").toString();
    if (has("name"))
        name_ = at("name").toString();
    if (has("patromic"))
        patromic_ = at("patromic").toString();
    if (has("birthdate"))
        birthdate_ = dateOf(at("birthdate"));
    if (has("w"))
        w_ = at("w").toInt();
    if (has("doc_type_id"))
        docTypeId_ = at("doc_type_id").toInt();
    if (has("doc_date"))
        docDate_ = dateOf(at("doc_date"));
    if (has("name_vp"))
        nameVp_ = at("name_vp").toString();
    if (has("doc_podr"))
        docPodr_ = at("doc_podr").toString();
    if (has("doc_exp"))
        docExp_ = dateOf(at("doc_exp"));
    if (has("mr"))
        mr_ = at("mr").toString();
    if (has("doc_photo"))
        docPhoto_ = QByteArray::fromBase64(at("doc_photo").toString().toLatin1());
    if (has("security_id")) {
        securityId_ = QUuid::fromString(at("security_id").toString());
        const auto permissions =
            TarnClientPermissionsCache::globalInstance()->clientPermissionsById(securityId_);
        // Known means a non-null id that the permissions cache also finds. Any other id is kept in
        // securityId_, but the flag stays false and no creator user is set.
        securityKnown_ = !securityId_.isNull() && permissions;
        if (permissions)
            creatorUserId_ = permissions->usersId();
    }
    if (has("client_responsible_id"))
        clientResponsibleId_ = QUuid::fromString(at("client_responsible_id").toString());
    if (has("guest_visit_purpose_id"))
        guestVisitPurposeId_ = QUuid::fromString(at("guest_visit_purpose_id").toString());
    privateDataConsentHandWrited_ = at("private_data_consent_hand_writed").toBool();
    privateDataConsentPrinted_ = at("private_data_consent_printed").toBool();
    biometricDataConsentHandWrited_ = at("biometric_data_consent_hand_writed").toBool();
    biometricDataConsentPrinted_ = at("biometric_data_consent_printed").toBool();
    // Card numbers made up of digits can also arrive as JSON numbers, hence the same conversion as
    // for the document.
    if (has("temporary_card_uid"))
        temporaryCardUid_ = GuestApiText::valueText(at("temporary_card_uid"));
    if (has("constant_card_uid"))
        constantCardUid_ = GuestApiText::valueText(at("constant_card_uid"));
    needSaveTemplate_ = at("need_save_template").toBool();
    // Templates are taken over only when need_save_template is set; otherwise the list stays empty
    // even if the request carries some.
    templates_.clear();
    if (needSaveTemplate_) {
        const QJsonArray templates = at("templates").toArray();
        for (const QJsonValue &value : templates) {
            const QJsonObject item = value.toObject();
            QVariantHash row;
            // The four numeric fields become 0 when they are missing or not whole numbers; the row
            // is added all the same.
            for (const char *key :
                 {"template_type_id", "num_finger", "template_source_id", "quality"})
                row.insert(QLatin1String(key), item.value(QLatin1String(key)).toInt());
            row.insert(QStringLiteral("template"),
                       QByteArray::fromBase64(
                           item.value(QStringLiteral("template")).toString().toLatin1()));
            templates_.append(row);
        }
    }
    needOnlyExtendClient_ = at("need_only_extend_client").toBool();
    needOnlySaveClient_ = at("need_only_save_client").toBool();
}

// The order must follow the placeholders of personCondition and documentCondition. Both criteria
// give six values: surname, name, patronymic, birth date, series, number. The document alone gives
// two. The texts become escaped patterns, while the date is bound as it is.
QVariantList GuestMemoController::personValues(bool byPerson, bool byDocument) const
{
    QVariantList values;
    if (byPerson) {
        values << GuestApiText::likePattern(surname_) << GuestApiText::likePattern(name_)
               << GuestApiText::likePattern(patromic_) << birthdate_;
    }
    if (byDocument)
        values << GuestApiText::likePattern(docSer_) << GuestApiText::likePattern(docNum_);
    return values;
}

// Collects the memo, the client and his holdings into one answer and derives from them what may be
// done next. The answer is handed over at the very end, so a failure on the way leaves just an
// error. It runs twice for a save request and so has to cope with members filled by the first
// pass.
bool GuestMemoController::fillMemoData(JsonRpcResponce *responce)
{
    if (buildingId_.isNull()) {
        responce->setError(-32602, tr("Некорректные параметры"), tr("Не указано здание"));
        return false;
    }
    // With a memo id the person can be taken from the memo. Without one, surname, name, a valid
    // birth date and a document number are all required; patronymic and series may be missing.
    if (memoId_.isNull() &&
        (surname_.isEmpty() || name_.isEmpty() || !birthdate_.isValid() || docNum_.isEmpty())) {
        responce->setError(-32602, tr("Некорректные параметры"),
                           tr("Должна быть указан служебная записка или ФИО с номером документа"));
        return false;
    }
    // Read once a pass: the local date costs a look at the time-zone file each time.
    today_ = QDate::currentDate();
    QJsonObject answer;
    // The order matters: readMemo can supply the person, the document and the client id that
    // readClient searches with, and readClient supplies the client whose holdings are counted
    // below.
    if (!readMemo(&answer, responce) || !readClient(&answer, responce))
        return false;
    if (!readHoldings(&answer)) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return false;
    }
    // The end date itself still belongs to the period: with an end on 10 May the client is not
    // ended on 10 May but is on 11 May. A client without an end date is not treated as ended.
    const bool clientEnded = clientDateEnd_.isValid() && clientDateEnd_ < today_;
    // An ended client who still has valid cards or active templates can be extended; one with no
    // valid card can get a new constant card. A client with templates but no cards qualifies for
    // both.
    canExtendClient_ = cardsCount_ + templatesCount_ > 0 && clientEnded;
    canCreateConstantCard_ = cardsCount_ == 0 && temporaryCardsCount_ == 0 && clientEnded;
    canCreateTemporaryCard_ = temporaryCardsCount_ == 0;
    // Biometric consent implies consent to personal data, so the weaker flag follows the stronger
    // one, but not the other way round.
    if (hasBiometricDataConsent_)
        hasPrivateDataConsent_ = true;
    answer.insert(QStringLiteral("is_temporary_card_in_hand"), temporaryCardsCount_ > 0);
    answer.insert(QStringLiteral("can_create_template"), canCreateTemplate_);
    answer.insert(QStringLiteral("can_create_temporary_card"), canCreateTemporaryCard_);
    answer.insert(QStringLiteral("can_create_constant_card"), canCreateConstantCard_);
    answer.insert(QStringLiteral("can_extend_client"), canExtendClient_);
    answer.insert(QStringLiteral("has_private_data_consent"), hasPrivateDataConsent_);
    answer.insert(QStringLiteral("has_biometric_data_consent"), hasBiometricDataConsent_);
    responce->setResult(answer);
    return true;
}

bool GuestMemoController::readMemo(QJsonObject *answer, JsonRpcResponce *responce)
{
    const bool byId = !memoId_.isNull();
    // The person and the document count as criteria only without a memo id. The second pass of a
    // save finds memoId_ set if the first pass found a memo, and then reads exactly that one.
    const bool byPerson = !byId && !surname_.isEmpty();
    const bool byDocument = !byId && !docNum_.isEmpty();
    // The day comes first because its '?' stands in the card join, ahead of the WHERE. A search
    // needs the day a second time, for the visit dates at the end of the statement.
    QVariantList values{today_, buildingId_};
    if (byId)
        values << memoId_;
    else
        values << personValues(byPerson, byDocument) << today_;
    QSqlQuery *query =
        readQuery(memoQueryText(isLocalConnection(), byId, byPerson, byDocument), values);
    // A null query means the read failed; a read without rows is a normal result and is handled
    // after the loop.
    if (!query) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return false;
    }
    memoMatches_ = 0;
    while (query->next()) {
        // The first row supplies the data, the rest are just counted: three rows leave
        // memoMatches_ at 3 with the values of the lowest memo id.
        if (++memoMatches_ > 1)
            continue;
        const QSqlRecord record = query->record();
        *answer = GuestApiText::recordObject(
            record, {QStringLiteral("photo_id"), QStringLiteral("memo_image")});
        temporaryCardId_ = record.value(QStringLiteral("temporary_card_id")).toUuid();
        // The request's own person wins over the memo's. The surname decides for all four values,
        // so names from the request and from the memo are not mixed.
        if (surname_.isEmpty()) {
            surname_ = record.value(QStringLiteral("surname")).toString();
            name_ = record.value(QStringLiteral("name")).toString();
            patromic_ = record.value(QStringLiteral("patromic")).toString();
            birthdate_ = record.value(QStringLiteral("birthdate")).toDate();
        }
        const QString docNum = record.value(QStringLiteral("doc_num")).toString();
        // Series and number are taken over together, and only if the memo has a number, so a
        // series from one source is not paired with a number from another.
        if (docNum_.isEmpty() && !docNum.isEmpty()) {
            docSer_ = record.value(QStringLiteral("doc_ser")).toString();
            docNum_ = docNum;
        }
        memoId_ = record.value(QStringLiteral("id")).toUuid();
        dateVisit_ = record.value(QStringLiteral("date_visit")).toDate();
        dateVisitEnd_ = record.value(QStringLiteral("date_visit_end")).toDate();
        // The image bytes stay in memoImage_ and the answer gets a path instead; the column itself
        // was excluded from the object above.
        if (record.value(QStringLiteral("memo_has_image")).toBool()) {
            answer->insert(QStringLiteral("memo_image"), GuestApiText::memoImagePath(memoId_));
            memoImage_ = record.value(QStringLiteral("memo_image")).toByteArray();
        }
        const QString photo = GuestApiText::photoPath(record.value(QStringLiteral("photo_id")));
        if (!photo.isEmpty())
            answer->insert(QStringLiteral("client_photo"), photo);
        const QString responsiblePhoto =
            GuestApiText::photoPath(record.value(QStringLiteral("responsible_photo_id")));
        if (!responsiblePhoto.isEmpty())
            answer->insert(QStringLiteral("responsible_photo"), responsiblePhoto);
        const QUuid clientId = record.value(QStringLiteral("client_id")).toUuid();
        // The memo's client replaces a search by name: readClient will look him up by this id.
        if (!clientId.isNull()) {
            skudClientId_ = clientId;
            answer->insert(QStringLiteral("memo_client_id"),
                           clientId.toString(QUuid::WithoutBraces));
        }
        // "photo" is the picture to show: the client's active photo if there is one, else the
        // memo's image. If both are missing, readClient can still fill it from the client it
        // finds.
        if (answer->contains(QStringLiteral("client_photo")))
            answer->insert(QStringLiteral("photo"), answer->value(QStringLiteral("client_photo")));
        else if (answer->contains(QStringLiteral("memo_image")))
            answer->insert(QStringLiteral("photo"), answer->value(QStringLiteral("memo_image")));
    }
    // A memo asked for by id has to exist. A search without a match is no error, since the guest
    // may come without a memo; it is reported through is_guest_memo_finded.
    if (memoMatches_ == 0 && byId) {
        responce->setError(-32602, tr("Некорректные параметры"),
                           tr("Служебная записка не найдена"));
        return false;
    }
    const bool found = memoMatches_ > 0;
    // The count is cleared after found was worked out, so the answer still says the memo was found
    // while memoMatches_ speaks of searches alone.
    if (byId)
        memoMatches_ = 0; // not a person search
    answer->insert(QStringLiteral("is_guest_memo_finded"), found);
    return true;
}

bool GuestMemoController::readClient(QJsonObject *answer, JsonRpcResponce *responce)
{
    // Clears what an earlier pass worked out; otherwise the second read of a save request would
    // add to the old counts and keep old permissions.
    clientDateEnd_ = QDate();
    canCreateTemplate_ = false;
    canCreateTemporaryCard_ = true;
    canExtendClient_ = false;
    canCreateConstantCard_ = false;
    cardsCount_ = 0;
    temporaryCardsCount_ = 0;
    templatesCount_ = 0;
    clientMatches_ = 0;
    const bool byId = !skudClientId_.isNull();
    // Possible when the memo was given by id but names neither a client nor a surname: nothing is
    // left to search with.
    if (!byId && surname_.isEmpty()) {
        responce->setError(-32602, tr("Некорректные параметры"),
                           tr("Недостаточно данных для проверки клиента"));
        return false;
    }
    // The document joins the search only when its number is known. The same flag goes to the query
    // text and to personValues, which keeps placeholders and values in step.
    const bool byDocument = !byId && !docNum_.isEmpty();
    const QVariantList values = byId ? QVariantList{skudClientId_} : personValues(true, byDocument);
    QSqlQuery *query =
        readQuery(clientQueryText(isLocalConnection(), byId, !byId, byDocument), values);
    if (!query) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return false;
    }
    while (query->next()) {
        // As with the memos, the lowest id supplies the data and further rows only raise the
        // count.
        if (++clientMatches_ > 1)
            continue;
        const QString photo = GuestApiText::photoPath(query->value(QStringLiteral("photo_id")));
        if (!photo.isEmpty())
            answer->insert(QStringLiteral("skud_client_photo"), photo);
        const QVariant dateEnd = query->value(QStringLiteral("date_end"));
        clientDateEnd_ = dateEnd.toDate();
        // Without an end date an invalid variant is converted, so the member is still added to the
        // answer for a found client.
        answer->insert(
            QStringLiteral("client_date_end"),
            variantToJsonValue(clientDateEnd_.isValid() ? QVariant(clientDateEnd_) : QVariant()));
        // The id found by a search is kept: readHoldings counts by it, and a second pass reads
        // this client directly.
        skudClientId_ = query->value(QStringLiteral("id")).toUuid();
        answer->insert(QStringLiteral("skud_client_id"), variantToJsonValue(skudClientId_));
        if (!photo.isEmpty() && !answer->contains(QStringLiteral("photo")))
            answer->insert(QStringLiteral("photo"), photo);
    }
    // Taken before the count is cleared below, so a client read by id also counts as found.
    clientFound_ = clientMatches_ > 0;
    if (byId)
        clientMatches_ = 0; // not a person search
    answer->insert(QStringLiteral("is_client_finded"), clientFound_);
    return true;
}

bool GuestMemoController::readHoldings(QJsonObject *answer)
{
    // Someone not yet in the client table has no holdings to read: the counts stay 0 from
    // readClient, and a template may be created.
    if (!clientFound_) {
        canCreateTemplate_ = true;
        return true;
    }
    const bool local = isLocalConnection();
    QSqlQuery *query = readQuery(templatesQueryText(local), {skudClientId_});
    if (!query)
        return false;
    QJsonArray fingers;
    while (query->next()) {
        const int count = query->value(QStringLiteral("template_count")).toInt();
        // The total is the sum over the fingers: 2 templates of one and 3 of another give 5 here
        // and two entries in the list.
        templatesCount_ += count;
        fingers.append(QJsonObject{
            {QStringLiteral("num_finger"), query->value(QStringLiteral("num_finger")).toInt()},
            {QStringLiteral("template_count"), count},
            {QStringLiteral("finger_name"),
             query->value(QStringLiteral("finger_name")).toString()}});
    }
    answer->insert(QStringLiteral("client_templates_count"), templatesCount_);
    // The total is in the answer even when it is 0, while the list is left out if no finger has a
    // template.
    if (!fingers.isEmpty())
        answer->insert(QStringLiteral("client_templates"), fingers);
    // The day limits the count to cards valid today, so a client whose cards have all expired
    // counts as having none.
    query = readQuery(cardsQueryText(local), {skudClientId_, today_});
    if (!query)
        return false;
    if (query->next()) {
        cardsCount_ = query->value(QStringLiteral("cards_count")).toInt();
        temporaryCardsCount_ = query->value(QStringLiteral("temporary_cards_count")).toInt();
    }
    answer->insert(QStringLiteral("client_cards_count"), cardsCount_);
    answer->insert(QStringLiteral("client_temporary_cards_count"), temporaryCardsCount_);
    query = readQuery(consentsQueryText(local), {skudClientId_});
    if (!query)
        return false;
    // Cleared only once a client's consents are about to be read, so each pass judges by the
    // stored records and not by the previous pass.
    hasPrivateDataConsent_ = false;
    hasBiometricDataConsent_ = false;
    while (query->next()) {
        if (query->value(QStringLiteral("consent_count")).toInt() <= 0)
            continue;
        const int type = query->value(QStringLiteral("consent_type_id")).toInt();
        // Type 1 sets the personal data flag and type 2 the biometric one; other types have no
        // effect here.
        if (type == 1)
            hasPrivateDataConsent_ = true;
        else if (type == 2)
            hasBiometricDataConsent_ = true;
    }
    // Holdings stand in for missing records: a card or a template implies consent to personal
    // data, and a template implies biometric consent as well.
    if (templatesCount_ > 0 || cardsCount_ > 0)
        hasPrivateDataConsent_ = true;
    // A client with templates keeps canCreateTemplate_ at the false set by readClient. One without
    // them may get a template only after his end date has passed; with no end date the answer is
    // false.
    if (templatesCount_ > 0)
        hasBiometricDataConsent_ = true;
    else
        canCreateTemplate_ = clientDateEnd_.isValid() && clientDateEnd_ < today_;
    return true;
}

#include "moc_guestmemocontroller.cpp"
