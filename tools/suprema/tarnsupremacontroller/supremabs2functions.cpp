// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremabs2functions.h"

#include "supremabs2context.h"
#include "supremaeventtime.h"
#include "supremalogger.h"
#include "supremausers.h"
#include "supremauserverifier.h"
#include "wiegandformats.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <cstring>

namespace {

// Translates between the SDK's C records and the program's own types: device events, logs, doors,
// users, saved configuration and error codes. The readers take the SDK handle from getContext(),
// call the SDK, copy what they need and return the SDK's arrays with BS2_ReleaseObject on success
// and failure alike. The event handlers return whether an event was theirs, so a caller can offer
// one event to several of them. Log reading and createEvent share eventTypeOf and fillEvent, so
// live and stored events are converted alike. Failures are reported as text from
// getErrorDescription.
constexpr uint8_t EventInput = 0x3F;
constexpr uint8_t FirstDoorEvent = 0x50;
// Codes after LastNamedDoorEvent up to this one count as door events but have no name here and
// change no door state.
constexpr uint8_t LastDoorEvent = 0x5E;
constexpr uint8_t LastNamedDoorEvent = 0x55;

// Looks up, at run time, a text that was marked with QT_TRANSLATE_NOOP under the same context
// name; with another context the lookup would not find the translation.
QString bs2Tr(const char *text)
{
    return QCoreApplication::translate("SupremaBS2Functions", text);
}

// The user ID text of a record read as a decimal number (Qt's rules: 0 when it is none).
quint32 userNumber(const char *userId)
{
    // A log read parses one per event. Device user IDs are plain digits, and up to nine of
    // them cannot overflow, so those are read here; anything else (blanks, a sign, longer
    // numbers, other characters) goes through Qt's parser.
    constexpr int PlainDigits = 9;
    // The loop stops at index 9 at the latest and that character is still read below, so the field
    // needs at least ten characters.
    static_assert(BS2_USER_ID_SIZE > PlainDigits);
    // "1205" grows as 1, 12, 120, 1205. The largest value possible here, 999999999, fits in 32
    // bits.
    quint32 number = 0;
    int length = 0;
    for (; length < PlainDigits && userId[length] >= '0' && userId[length] <= '9'; ++length)
        number = number * 10 + quint32(userId[length] - '0');
    // Accepted only when the text ends right after the digits: "12a" and a ten-digit number fall
    // through to Qt's parser.
    if (length > 0 && userId[length] == '\0')
        return number;
    // A view: a copy would cost an allocation.
    return QByteArrayView(userId, qsizetype(strnlen(userId, BS2_USER_ID_SIZE))).toUInt();
}

// Filter passed to BS2_GetUserList, where 1 keeps the user. "17" is kept and "2" is refused; so is
// "abc", because a text that is not a number reads as 0.
int isAcceptableId(const char *userId)
{
    // Users 1 and 2 are the device's own.
    return userNumber(userId) >= 3 ? 1 : 0;
}

// The position is the device's authentication mode number: loadAuthInfo uses one index for
// authSchedule and for this table, so the order must not change.
const char *const AuthModeNames[BS2_AUTH_MODE_COUNT] = {
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Биометрия"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Биометрия и Пин-код"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Карта"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Биометрия и Карта"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Карта и Пин-код"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Карта и (Биометрия или Пин-код)"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Биометрия и Карта и Пин-код"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Биометрия и Идентификатор"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Идентификатор и Пин-код"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Идентификатор и (Биометрия или Пин-код"),
    QT_TRANSLATE_NOOP("SupremaBS2Functions", "Биометрия и Пин-код и Идентификатор"),
};

// An SDK result code with its untranslated text; getErrorDescription turns these pairs into a
// lookup table.
struct KnownCode
{
    int code;
    const char *text;
};

// The order has no effect, because the table is copied into a hash, but a repeated code would
// replace the earlier text. Codes -308 and -309 share one text and are told apart by the number
// added to it.
const KnownCode KnownCodes[] = {
    {-10201, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось инициализировать файл логов")},
    {-10011, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Неизвестный шаблон отпечатка")},
    {-10010, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректный идентификатор расписания")},
    {-10008, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Внутренняя ошибка SDK")},
    {-10007, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Устройство занято")},
    {-10006, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Ошибка расшифрования")},
    {-10005, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Ошибка шифрования")},
    {-10004, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Уже существует")},
    {-10003, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Операция отменена")},
    {-10002, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно запустить сервис SDK")},
    {-10001, QT_TRANSLATE_NOOP("SupremaBS2Functions", "SDK не инициализирован")},
    {-10000, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Пустой указатель")},
    {-2004, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Устройство заблокировано")},
    {-2002, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно выделить память")},
    {-2000, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Ошибка операции ввода/вывода")},
    {-1507, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно запустить поток")},
    {-1400, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректный пароль")},
    {-1310, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Карта не найдена")},
    {-1307, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Чтение карты отменено")},
    {-1306, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Истекло время чтения карты")},
    {-1303, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось прочитать данные с карты")},
    {-1302, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Карта не активирована")},
    {-1301, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось инициализировать карту")},
    {-1300, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Неподдерживаемый I/O карты")},
    {-1133, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Необходима аутентификация по отпечатку")},
    {-1125, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Необходима идентификация")},
    {-1124, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Необходима группа доступа")},
    {-1123, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Аутентификация провалена")},
    {-1117, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Необходима аутентификация по карте")},
    {-1114, QT_TRANSLATE_NOOP("SupremaBS2Functions",
                              "Некорректные данные подключения для этого расписания")},
    {-1113, QT_TRANSLATE_NOOP("SupremaBS2Functions",
                              "Пользовательская информация не совпадает с данными подключения")},
    {-1112, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректный режим аутентификации")},
    {-1110, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Время аутентификации вышло")},
    {-1107, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Расписание доступа не найдено")},
    {-1106, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Уровень доступа не найден")},
    {-1105, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Группа доступа не найдена")},
    {-1104, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Карта в чёрном списке")},
    {-1103, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Время истекло")},
    {-1102, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Ещё некорректно")},
    {-1101, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Пользователь отключён")},
    {-1100, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Нарушение правила доступа")},
    {-1004, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно освободить дверь")},
    {-1003, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно разблокировать дверь")},
    {-1002, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно заблокировать дверь")},
    {-1001, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество дверей")},
    {-1000, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно найти дверь")},
    {-911, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно добавить устройство")},
    {-907, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно найти устройство")},
    {-906, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно открыть драйвер устройства")},
    {-901, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно отсканировать карту")},
    {-900, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно отсканировать палец")},
    {-804, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректные данные в конфигурации")},
    {-800, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректная конфигурация")},
    {-760, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Отсутствует отпечаток для идентификации")},
    {-757, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Отпечаток уже существует")},
    {-755, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректное расписание")},
    {-751, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось найти аутентификационную группу")},
    {-739, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Отсутствует имя пользователя")},
    {-736, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Отсутствуют карта для идентификации")},
    {-735,
     QT_TRANSLATE_NOOP("SupremaBS2Functions", "Отсутствуют биометрические данные идентификации")},
    {-734, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Отсутствуют данные идентификации")},
    {-730, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество расписаний доступа")},
    {-728, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество групп доступа")},
    {-726, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Расписание двери полностью заполнено")},
    {-725, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось найти логи")},
    {-723, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Различаются шаблоны отпечатков")},
    {-722, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно обновить отпечаток")},
    {-719,
     QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество отпечатков у пользователя")},
    {-716, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректный идентификатор пользователя")},
    {-715, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество уровней доступа")},
    {-714, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось найти пользователя")},
    {-710, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество карт")},
    {-709, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Такая карта уже существует")},
    {-708, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество отпечатков")},
    {-707, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Такой шаблон отпечатка уже существует")},
    {-706, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Максимальное количество пользователей")},
    {-705, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Объект с таким id уже существует")},
    {-602, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Невозможно задать время")},
    {-601, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Время ожидания истекло")},
    {-600, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Функция устройством не поддерживается")},
    {-507, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректный порт")},
    {-500, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректное реле")},
    {-311, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Обнаружен ненастоящий отпечаток")},
    {-310, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось найти отпечаток")},
    {-309, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Недостаточное качество отпечатка")},
    {-308, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Недостаточное качество отпечатка")},
    {-307, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не совпадают отпечатки")},
    {-306, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Сканирование пальца отменено")},
    {-305, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Время ожидания сканирования пальца истекло")},
    {-304, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось отсканировать палец")},
    {-303,
     QT_TRANSLATE_NOOP("SupremaBS2Functions", "Время ожидания идентификации отпечатка истекло")},
    {-302, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось идентифицировать отпечаток")},
    {-301, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось верифицировать отпечаток")},
    {-300, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось получить изображение отпечатка")},
    {-200, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректный параметр")},
    {-116, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Некорректный ip-адрес")},
    {-111, QT_TRANSLATE_NOOP("SupremaBS2Functions", "IP4 неактивен")},
    {-108, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Сокет закрыт")},
    {-107, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не установлено соединение с сокетом")},
    {-103, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось слушать сокет")},
    {-102, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось подключиться к сокету")},
    {-101, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Не удалось открыть сокет")},
    {-1, QT_TRANSLATE_NOOP("SupremaBS2Functions", "Ошибка драйвера")},
};

// Valid only for codes from FirstDoorEvent to LastNamedDoorEvent, which handleDoorEvent checks
// first. Code 0x53 gives index 3, BS2_EVENT_DOOR_CLOSED.
const char *doorEventName(uint8_t mainCode)
{
    static const char *const names[] = {"BS2_EVENT_DOOR_UNLOCKED",    "BS2_EVENT_DOOR_LOCKED",
                                        "BS2_EVENT_DOOR_OPENED",      "BS2_EVENT_DOOR_CLOSED",
                                        "BS2_EVENT_DOOR_FORCED_OPEN", "BS2_EVENT_DOOR_HELD_OPEN"};
    return names[mainCode - FirstDoorEvent];
}

// An input can be wired to another device; isUse is true only when it belongs to deviceId. Port
// and rest state are copied in either case, so isUse has to be looked at first.
void setDoorInput(const BS2DoorInput &input, unsigned int deviceId, bool *isUse, uint8_t *port,
                  bool *normalStateIsClosed)
{
    *isUse = input.deviceID == deviceId;
    *port = input.port;
    *normalStateIsClosed = input.switchType != 0;
}

// Reads one zero-filled configuration record of the device; a failure appends its message.
template <typename Record>
bool readRecord(int (*read)(void *, uint32_t, Record *), quint32 deviceId, Record *record,
                const char *failure, QList<QString> *errors)
{
    // Clears the record so that a field the SDK leaves unwritten reads as 0 and not as stack
    // garbage.
    std::memset(record, 0, sizeof *record);
    const int result = read(bs2::getContext(), deviceId, record);
    if (result == BS_SDK_SUCCESS)
        return true;
    // The failure text takes the device number as %1 and the SDK's description as %2, so both
    // markers must stay in it and in its translations.
    errors->append(bs2Tr(failure).arg(deviceId).arg(bs2::getErrorDescription(result)));
    return false;
}

// When the read fails, the values already in saved stay as they were and one message is added to
// errors.
void loadAuthInfo(SupremaSavedDeviceConfiguration *saved, QList<QString> *errors)
{
    BS2AuthConfig auth;
    if (!readRecord(BS2_GetAuthConfig, saved->deviceId, &auth,
                    QT_TRANSLATE_NOOP("SupremaBS2Functions",
                                      "Не удалось получить аутентификационную конфигурацию "
                                      "устройства %1. %2"),
                    errors))
        return;
    // Cleared only after a good read; without this a second load would append the modes again.
    saved->authModes.clear();
    for (int mode = 0; mode < BS2_AUTH_MODE_COUNT; ++mode) {
        // A mode counts as enabled when a schedule is assigned to it, and schedule 0 means none.
        // Schedules {0, 1, 0, 1} would add the names at positions 1 and 3.
        if (auth.authSchedule[mode] != 0)
            saved->authModes.append(bs2Tr(AuthModeNames[mode]));
    }
    saved->authTimeout = auth.authTimeout;
    // The saved flag has the opposite sense of the device's: useServerMatching 0 becomes true.
    saved->serverMatchingOff = auth.useServerMatching == 0;
    saved->matchingTimeout = auth.matchTimeout;
}

void loadFingerInfo(SupremaSavedDeviceConfiguration *saved, QList<QString> *errors)
{
    BS2FingerprintConfig finger;
    if (!readRecord(BS2_GetFingerprintConfig, saved->deviceId, &finger,
                    QT_TRANSLATE_NOOP("SupremaBS2Functions",
                                      "Не удалось получить конфигурацию считывателя пальцев "
                                      "устройства %1. %2"),
                    errors))
        return;
    saved->fingerprintScanTimeout = static_cast<quint8>(finger.scanTimeout & 0xFF);
    // The device numbers its template formats differently from Tarn::TemplateType: 0 becomes 3, 1
    // becomes 2, and other formats become 0.
    switch (finger.templateFormat) {
    case 0:
        saved->fingerprintTemplateType = static_cast<Tarn::TemplateType>(3);
        break;
    case 1:
        saved->fingerprintTemplateType = static_cast<Tarn::TemplateType>(2);
        break;
    default:
        saved->fingerprintTemplateType = static_cast<Tarn::TemplateType>(0);
        break;
    }
}

// Reads up to two records. If the second one fails, the card settings taken from the first are
// kept and the error is added.
void loadCardInfo(SupremaSavedDeviceConfiguration *saved, QList<QString> *errors)
{
    BS2CardConfig card;
    if (!readRecord(BS2_GetCardConfig, saved->deviceId, &card,
                    QT_TRANSLATE_NOOP("SupremaBS2Functions",
                                      "Не удалось получить конфигурацию считывателя карт "
                                      "устройства %1. %2"),
                    errors))
        return;
    // True when the device reports byte order 0.
    saved->cardByteOrder = card.byteOrder == 0;
    // Relies on loadSavedInfo having filled wiegandSupported before this call; without support the
    // Wiegand fields keep their previous values.
    if (!saved->wiegandSupported)
        return;
    saved->useWiegandFormat = card.useWiegandFormat;
    BS2WiegandConfig wiegand;
    if (!readRecord(BS2_GetWiegandConfig, saved->deviceId, &wiegand,
                    QT_TRANSLATE_NOOP("SupremaBS2Functions",
                                      "Не удалось получить конфигурацию Wiegand устройства %1. %2"),
                    errors))
        return;
    // Copied to a local so that the lambda captures just the number to compare.
    const uint32_t formatId = wiegand.formatID;
    WiegandFormatInfo info;
    QString text;
    // The search either fills info with the first accepted format or may explain its failure in
    // text. Only the name is saved; a failure goes to the error list and leaves the old name in
    // place.
    if (findWiegandFormatId(
            saved->deviceId,
            [formatId](const WiegandFormatInfo &candidate) {
                return candidate.formatId == formatId;
            },
            &info, &text)) {
        saved->wiegandFormatName = info.name;
    } else {
        // A slot that was read but matches no known format leaves no text of its own.
        if (text.isEmpty())
            text = bs2Tr("Формат Wiegand %1 устройства %2 не найден")
                       .arg(formatId)
                       .arg(saved->deviceId);
        errors->append(text);
    }
}

} // namespace

namespace bs2 {

// Returns true when the event is a door event for a door in doors. A null event, an unknown door
// or a code outside the door range gives false and changes nothing.
bool handleDoorEvent(const BS2Event *event, const SupremaDeviceDoors &doors,
                     const QString &deviceDescription)
{
    if (!event)
        return false;
    // The door number is read before the code is checked, so for another kind of event the lookup
    // may hit by chance. The door is not touched until the range check below has passed.
    const std::shared_ptr<SupremaDeviceDoor> door = doors.door(event->detail.doorID);
    if (!door)
        return false;
    const uint8_t code = event->mainCode;
    if (code < FirstDoorEvent || code > LastDoorEvent)
        return false;
    // Codes 0x50 to 0x55 are logged and update the door; 0x56 to 0x5E skip this block and are
    // still reported as handled.
    if (code <= LastNamedDoorEvent) {
        if (SupremaLogger *logger = SupremaLogger::getInstance())
            logger->debug(QStringLiteral("%1: %2").arg(deviceDescription,
                                                       QLatin1String(doorEventName(code))));
        // 0x50 and 0x51 change the lock state, the others the open state. The two are separate, so
        // a door can be unlocked and still closed.
        switch (code) {
        case 0x50:
            door->setIsUnlocked(true);
            break;
        case 0x51:
            door->setIsUnlocked(false);
            break;
        case 0x53:
            door->setIsOpened(false);
            break;
        // The codes left are 0x52 (opened), 0x54 (forced open) and 0x55 (held open), and in each
        // of them the door stands open.
        default:
            door->setIsOpened(true);
            break;
        }
    }
    return true;
}

// True means that the event needs no further handling, not that the button was pressed. pressed is
// written only for a signal from the configured button, so the caller should set it beforehand.
bool handleEvacuationEvent(const BS2Event *event,
                           const std::shared_ptr<SupremaDeviceConfiguration> &configuration,
                           bool *pressed)
{
    if (!event || event->mainCode != EventInput)
        return false;
    // Without an evacuation button this is an exit button or sensor input: not ours.
    if (!configuration || !configuration->hasEvacuationButton)
        return false;
    SupremaLogger *logger = SupremaLogger::getInstance();
    // Both the device that sent the event and the device that owns the input must be the
    // configured one. A mismatch is logged and the event counts as handled, with pressed left
    // alone.
    if (event->deviceID != configuration->deviceId ||
        event->detail.ioDevice.deviceID != configuration->deviceId) {
        if (logger)
            logger->error(bs2Tr("Несоответствие между устройством %1 и устройством ввода")
                              .arg(configuration->description()));
        return true;
    }
    // An input event from another port is logged and consumed without touching pressed.
    if (event->detail.ioDevice.port != configuration->button.port) {
        if (logger)
            logger->warning(bs2Tr("Сигнал от неизвестной кнопки на устройстве %1")
                                .arg(configuration->description()));
        return true;
    }
    // The input reads 1 at rest for a normally closed button, 0 for a normally open one.
    const int restValue = configuration->button.normalStateIsClosed ? 1 : 0;
    // A value that differs from the rest value means pressed: a normally closed button reading 0
    // is pressed, and so is a normally open one reading 1.
    if (pressed)
        *pressed = event->detail.ioDevice.value != restValue;
    return true;
}

// These codes must stay in step with the failure codes in eventTypeOf, which gives the same events
// a type for the log.
bool isAuthFailureEvent(const BS2Event *event)
{
    if (!event)
        return false;
    switch (event->mainCode) {
    case 0x11:
    case 0x14:
    case 0x17:
    case 0x18:
    case 0x19:
        return true;
    default:
        return false;
    }
}

// These three codes must match the ones eventTypeOf maps to type 10. No code is in both this list
// and the failure list, so an event cannot be both.
bool isAuthSuccessEvent(const BS2Event *event)
{
    if (!event)
        return false;
    switch (event->mainCode) {
    case 0x10:
    case 0x13:
    case 0x16:
        return true;
    default:
        return false;
    }
}

bool handleAuthEvent(const BS2Event *event, auth::SupremaUserVerifier *verifier,
                     const QObject *context)
{
    // Without a running verification the event is left to others, so an ordinary pass at the
    // device is not consumed here.
    if (!event || !verifier || !verifier->isVerifying())
        return false;
    const bool success = isAuthSuccessEvent(event);
    if (!success && !isAuthFailureEvent(event))
        return false;
    // One event settles the verification either way: success is true for the success codes and
    // false for the failure codes.
    verifier->stopVerifications(success, context);
    return true;
}

// The event type of a device code (0: none of ours) and whether the event names a user.
static int eventTypeOf(uint8_t mainCode, bool *withUser)
{
    *withUser = false;
    // Codes that share a result here share a type in the program's events. A new code needs its
    // case here, or getLogs will drop its records.
    switch (mainCode) {
    case 0x10:
    case 0x13:
    case 0x16:
        *withUser = true;
        // A success: the record's detail holds the user ID, so fillEvent may read it.
        return 10;
    case 0x11:
    case 0x14:
    case 0x17:
    case 0x18:
        // Failures for which the event carries no user number, although the device reports them
        // with different codes.
        return 1;
    // Counted as a failure by isAuthFailureEvent, but unlike the other failure codes it names the
    // user and has a type of its own.
    case 0x19:
        *withUser = true;
        return 2;
    // The forced-open door event, the one door code that becomes an event of the program.
    case 0x54:
        return 11;
    default:
        // getLogs leaves out records of type 0, while createEvent still returns an event with that
        // type.
        return 0;
    }
}

// Everything of the event but its device, written in place.
static void fillEvent(const BS2Event &record, SupremaEventTime *times,
                      TarnAutonomousControllerEvent *event)
{
    bool withUser = false;
    event->eventType = eventTypeOf(record.mainCode, &withUser);
    // A caller with many events passes one SupremaEventTime for all of them; without it Qt
    // converts the seconds since the epoch for this event alone.
    if (times)
        times->setDateTime(record.dateTime, &event->dateTime);
    else
        event->dateTime = QDateTime::fromSecsSinceEpoch(record.dateTime);
    // For other events the detail does not hold a user ID, so reading it as one would give a
    // meaningless number. userId then keeps its initial value.
    if (withUser)
        event->userId = userNumber(record.detail.userID);
}

// A null event gives a result with just the device set; times may be null as well.
TarnAutonomousControllerEvent createEvent(const BS2Event *event, const QUuid &deviceUuid,
                                          SupremaEventTime *times)
{
    TarnAutonomousControllerEvent result;
    result.deviceId = deviceUuid;
    if (event)
        fillEvent(*event, times, &result);
    return result;
}

// Appends the doors of the device to what the vector already holds. On failure the vector is not
// changed.
bool getDoors(unsigned int deviceId, std::vector<std::shared_ptr<SupremaBS2Door>> *doors,
              QString *error)
{
    if (!doors)
        return false;
    BS2Door *records = nullptr;
    uint32_t count = 0;
    const int result = BS2_GetAllDoor(getContext(), deviceId, &records, &count);
    if (result != BS_SDK_SUCCESS) {
        // The array pointer starts as null and goes back to the SDK whatever the call left in it.
        BS2_ReleaseObject(records);
        if (error)
            *error = getErrorDescription(result);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const BS2Door &record = records[i];
        auto door = std::make_shared<SupremaBS2Door>();
        door->id = record.doorID;
        // The length is limited to the field, so a name that fills it without a terminating zero
        // does not run into the next field.
        door->name.assign(record.name, strnlen(record.name, sizeof record.name));
        // Scales the device's value by 1000, from seconds to milliseconds: 5 becomes 5000.
        door->openTimeout = record.autoLockTimeout * 1000;
        door->lockAfterAutoLockTimeout = record.unconditionalLock != 0;
        door->lockIfClosed = record.instantLock != 0;
        // As with the inputs, the relay counts as used only when it belongs to this device and not
        // to another one.
        door->relayIsUse = record.relay.deviceID == deviceId;
        door->relayPort = record.relay.port;
        setDoorInput(record.exitButton, deviceId, &door->buttonIsUse, &door->buttonPort,
                     &door->buttonNormalStateIsClosed);
        setDoorInput(record.sensor, deviceId, &door->sensorIsUse, &door->sensorPort,
                     &door->sensorNormalStateIsClosed);
        doors->push_back(door);
    }
    // Orders the whole vector by door number, including doors that were there before the call.
    std::sort(doors->begin(), doors->end(),
              [](const auto &left, const auto &right) { return left->id < right->id; });
    // Must come after the loop, which reads the records in place.
    BS2_ReleaseObject(records);
    return true;
}

// Overwrites the lock and open states with what the device reports now, where handleDoorEvent
// changes them one event at a time.
bool updateDoorsStatuses(unsigned int deviceId, SupremaDeviceDoors *doors, QString *error)
{
    BS2DoorStatus *statuses = nullptr;
    uint32_t count = 0;
    const int result = BS2_GetAllDoorStatus(getContext(), deviceId, &statuses, &count);
    if (result != BS_SDK_SUCCESS) {
        BS2_ReleaseObject(statuses);
        if (error)
            *error = getErrorDescription(result);
        return false;
    }
    // With doors null the device is still asked and the result reported, but no state is stored.
    for (uint32_t i = 0; doors && i < count; ++i) {
        // The device may report doors that are not in this set; they are skipped without an error.
        if (const auto door = doors->door(statuses[i].id)) {
            door->setIsUnlocked(statuses[i].unlocked != 0);
            door->setIsOpened(statuses[i].opened != 0);
        }
    }
    BS2_ReleaseObject(statuses);
    return true;
}

namespace {

// The pages of one log read, held until the events are made and then released.
struct LogPages
{
    // Page pointers with their record counts. The pages belong to this struct, so it cannot be
    // copied: two owners would release a page twice.
    std::vector<std::pair<BS2Event *, uint32_t>> pages;
    // The sum of the counts, which toEvents uses to reserve its list.
    qsizetype records = 0;

    LogPages() = default;
    LogPages(const LogPages &) = delete;
    LogPages &operator=(const LogPages &) = delete;
    // Runs when getLogs returns, after the events have been made, and also when an exception
    // leaves that function.
    ~LogPages()
    {
        for (const auto &page : pages)
            BS2_ReleaseObject(page.first);
    }
};

} // namespace

// The events of the pages within lower..upper (upper 0: none), the list sized once: events are
// not plain data, and growing a list of them page by page copies them over and over.
static QList<TarnAutonomousControllerEvent> toEvents(const LogPages &read, const QUuid &deviceUuid,
                                                     qint64 lower, qint64 upper)
{
    QList<TarnAutonomousControllerEvent> events;
    // An upper bound: records outside the period or without a type are skipped, so the list may
    // end up shorter.
    events.reserve(read.records);
    // One converter for the whole read, passed to fillEvent for each record.
    SupremaEventTime times;
    for (const auto &[page, count] : read.pages) {
        for (uint32_t i = 0; i < count; ++i) {
            const qint64 time = page[i].dateTime;
            // Both ends belong to the period: with 100 and 200, times 100 and 200 are kept, 99 and
            // 201 are not. With upper 0 everything from lower on is kept.
            if (time < lower || (upper != 0 && time > upper))
                continue;
            bool withUser = false;
            // Tested before the event is added, so a record the program has no type for leaves no
            // empty entry in the list.
            if (eventTypeOf(page[i].mainCode, &withUser) == 0)
                continue;
            // Made in place: a temporary event would cost a move and a destruction each.
            TarnAutonomousControllerEvent &event = events.emplace_back();
            event.deviceId = deviceUuid;
            fillEvent(page[i], &times, &event);
        }
    }
    return events;
}

// Reads the device log page by page from its start and filters by time afterwards, so a short
// period costs as many device calls as a long one. Events read before a failure are still
// returned, so the caller must look at error to know whether the list is complete.
QList<TarnAutonomousControllerEvent> getLogs(const QUuid &deviceUuid, unsigned int deviceId,
                                             const QDateTime &from, const QDateTime &to,
                                             QString *error)
{
    // An invalid date means no limit on that side; for the lower end 0 works, as device times are
    // not negative.
    const qint64 lower = from.isValid() ? from.toSecsSinceEpoch() : 0;
    const qint64 upper = to.isValid() ? to.toSecsSinceEpoch() : 0; // 0: none
    LogPages read;
    uint32_t lastId = 0;
    for (;;) {
        // Reset for each turn, so that a failed call cannot leave the pointer of a page that read
        // already owns.
        BS2Event *page = nullptr;
        uint32_t count = 0;
        const int result =
            BS2_GetLog(getContext(), deviceId, lastId, BS2_MAX_LOG_PAGE, &page, &count);
        // An empty page is the normal end of the log; error is written only when the call itself
        // failed.
        if (result != BS_SDK_SUCCESS || count == 0) {
            // This page was never added to read, so the destructor there will not release it.
            BS2_ReleaseObject(page);
            if (result != BS_SDK_SUCCESS && error)
                *error = getErrorDescription(result);
            return toEvents(read, deviceUuid, lower, upper);
        }
        // From here the page belongs to read and must not be released in the loop.
        read.pages.emplace_back(page, count);
        read.records += count;
        // The next call continues after this record. The index is valid because an empty page has
        // already ended the loop.
        lastId = page[count - 1].id;
    }
}

// A pointer is handed back only when its counter is not zero, so a record that stayed zeroed
// releases nothing.
void releaseUserArrays(const BS2UserSmallBlob &record)
{
    if (record.user.numCards)
        BS2_ReleaseObject(record.cardObjs);
    if (record.user.numFingers)
        BS2_ReleaseObject(record.fingerObjs);
    if (record.user.numFaces)
        BS2_ReleaseObject(record.faceObjs);
}

// Works in two steps: the accepted user IDs first, then a small record for each of them. users may
// be null, in which case the device is queried and nothing is stored.
bool getUsers(unsigned int deviceId, SupremaUsers *users, QString *error)
{
    char *ids = nullptr;
    uint32_t count = 0;
    int result = BS2_GetUserList(getContext(), deviceId, &ids, &count, isAcceptableId);
    if (result != BS_SDK_SUCCESS) {
        BS2_ReleaseObject(ids);
        if (error)
            *error = getErrorDescription(result);
        return false;
    }
    // A device without accepted users is a success; the second call is skipped because there is
    // nothing to ask for.
    if (count == 0) {
        BS2_ReleaseObject(ids);
        return true;
    }
    std::vector<BS2UserSmallBlob> records(count);
    // The zeros matter for the clean-up: if the next call fails part way, records it did not fill
    // have counters of 0 and releaseUserArrays skips them.
    std::memset(records.data(), 0, records.size() * sizeof(BS2UserSmallBlob));
    result = BS2_GetUserSmallInfos(getContext(), deviceId, ids, count, records.data());
    if (result == BS_SDK_SUCCESS && users) {
        // Walks backwards, so users are added in the reverse of the order in which the device
        // listed them.
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            auto user = std::make_shared<SupremaUser>();
            user->id = userNumber(it->user.userID);
            user->cardsCount = it->user.numCards;
            user->fingerprintsCount = it->user.numFingers;
            // Unused group slots hold 0, so a single other value is enough: {0, 0, 7} gives true.
            user->hasAccessGroups =
                std::any_of(std::begin(it->accessGroupId), std::end(it->accessGroupId),
                            [](uint32_t group) { return group != 0; });
            users->addUser(user);
        }
    }
    // The ID list and the arrays inside the records are separate SDK allocations. Both are
    // released whether or not the second call succeeded, and only after the loop above has read
    // the counters.
    BS2_ReleaseObject(ids);
    for (const BS2UserSmallBlob &record : records)
        releaseUserArrays(record);
    if (result != BS_SDK_SUCCESS && error)
        *error = getErrorDescription(result);
    return result == BS_SDK_SUCCESS;
}

// Fills saved from up to five device records; saved->deviceId must be set beforehand. A failed
// part adds its message and the remaining parts are still tried.
bool loadSavedInfo(SupremaSavedDeviceConfiguration *saved, QList<QString> *errors)
{
    if (!saved || !errors)
        return false;
    BS2SimpleDeviceInfo info;
    // Comes first because the flags set here decide which records are read below. If this read
    // fails, the flags already in saved decide instead.
    if (readRecord(
            BS2_GetDeviceInfo, saved->deviceId, &info,
            QT_TRANSLATE_NOOP("SupremaBS2Functions",
                              "Не удалось получить поддерживаемые функции устройства %1. %2"),
            errors)) {
        saved->fingerprintSupported = info.fingerSupported != 0;
        saved->cardSupported = info.cardSupported != 0;
        // Both flags are needed: a device with Wiegand but without the multi-format support counts
        // as unsupported, and loadCardInfo then leaves its format alone.
        saved->wiegandSupported = info.wiegandSupported != 0 && info.wiegandMultiSupported != 0;
    }
    loadAuthInfo(saved, errors);
    if (saved->fingerprintSupported)
        loadFingerInfo(saved, errors);
    if (saved->cardSupported)
        loadCardInfo(saved, errors);
    // Looks at the whole list, so messages that were in it before the call also give false; pass
    // an empty list.
    return errors->isEmpty();
}

// Known codes give their text with the number, so -1310 ends in "(-1310)". Other codes give the
// bare number, for example "-5".
QString getErrorDescription(int code)
{
    // Built once, thread-safely, on first use.
    static const QHash<int, QString> templates = [] {
        // Texts are translated while the table is built, so they keep the language that was active
        // at the first call; a translator has to be installed before that.
        QHash<int, QString> table;
        for (const KnownCode &known : KnownCodes)
            table.insert(known.code, bs2Tr(known.text) + QStringLiteral(" (%1)"));
        return table;
    }();
    const auto it = templates.constFind(code);
    // arg() works on a copy, so the stored template keeps its %1 for the next call.
    return it == templates.constEnd() ? QString::number(code) : it->arg(code);
}

} // namespace bs2
