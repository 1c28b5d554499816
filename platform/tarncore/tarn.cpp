// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarn.h"

#include <QCoreApplication>

namespace Tarn {

namespace {
// Translates between the shared enumerations and their texts, and registers the enumerations with
// Qt's meta-type system. One table serves both directions of the controller type names, so the two
// lookups cannot drift apart. The names of templates, devices and identities come from switches
// that fall back to the number as text. Registration is tied to the creation of the application
// object by a startup hook at the end.
const struct
{
    const char *name;
    ControllerType type;
} controllerTypeNames[] = {
    {"OsdpController", OsdpControllerType},
    {"ORVO5", Orvo5ControllerType},
    {"SupremaController", SupremaControllerType},
    {"PlateGateController", PlateGateControllerType},
};
} // namespace

ControllerType controllerTypeNameToType(const QString &name)
{
    for (const auto &entry : controllerTypeNames) {
        // The comparison is exact, letter case included: "orvo5" matches no entry and gives
        // UnknownControllerType.
        if (name == QLatin1String(entry.name))
            return entry.type;
    }
    return UnknownControllerType;
}

QString controllerTypeName(ControllerType type)
{
    for (const auto &entry : controllerTypeNames) {
        if (entry.type == type)
            return QString::fromLatin1(entry.name);
    }
    // UnknownControllerType has no row in the table, so it ends here, as does a number outside the
    // enumeration.
    return {};
}

TarnCardType cardNameToType(const QString &name)
{
    // Readers spell the type with or without separators ("Em-Marine", "EM Marine", "EM").
    QString key = name.trimmed().toLower();
    // For example, " EM_Marine " is already "em_marine" here and leaves these three steps as
    // "emmarine".
    key.remove(QLatin1Char('-'));
    key.remove(QLatin1Char(' '));
    key.remove(QLatin1Char('_'));
    if (key == QLatin1String("emmarine") || key == QLatin1String("em"))
        return EmMarineCardType;
    // Only this type matches by prefix: "Mifare Classic 1K" becomes "mifareclassic1k" and is
    // accepted. The others need the whole key, so "HID Prox" becomes "hidprox" and falls through
    // to DefaultCardType.
    if (key.startsWith(QLatin1String("mifare")))
        return MifareCardType;
    if (key == QLatin1String("hid"))
        return HidCardType;
    return DefaultCardType;
}

QString templateTypeToName(TemplateType type)
{
    // There is no default label, so a compiler can warn when a new enumerator has no case.
    switch (type) {
    case UnknownTemplate:
        return QCoreApplication::translate("Tarn", "Неизвестный формат");
    case AnsiTemplate:
        return QStringLiteral("ANSI 378");
    case IsoTemplate:
        return QStringLiteral("ISO 19794-2");
    case SupremaTemplate:
        return QStringLiteral("Suprema");
    }
    return QString::number(int(type));
}

QString deviceTypeName(DeviceType type)
{
    switch (type) {
    case UnknownDevice:
        // Looked up on each call, so the text follows the translators installed at that moment.
        return QCoreApplication::translate("Tarn", "Неизвестное устройство");
    case CardReaderDevice:
        return QCoreApplication::translate("Tarn", "Считыватель карт");
    case FingerprintReaderDevice:
        return QCoreApplication::translate("Tarn", "Считыватель отпечатков пальцев");
    case LockDevice:
        return QCoreApplication::translate("Tarn", "Замок");
    case RelayEntryDevice:
        return QCoreApplication::translate("Tarn", "Реле");
    case CardCollectorDevice:
        return QCoreApplication::translate("Tarn", "Картоприемник");
    case ExitButtonDevice:
        return QCoreApplication::translate("Tarn", "Кнопка выхода");
    case EvacuationButtonDevice:
        return QCoreApplication::translate("Tarn", "Кнопка эвакуации");
    case DoorSensorDevice:
        return QCoreApplication::translate("Tarn", "Датчик двери");
    case PassSensorDevice:
        return QCoreApplication::translate("Tarn", "Датчик прохода");
    case TamperSensorDevice:
        return QCoreApplication::translate("Tarn", "Датчик вскрытия");
    }
    // DeviceType has no enumerator for 3, so a 3 cast to it comes out as "3".
    return QString::number(int(type));
}

QString identityTypeName(IdentityType type)
{
    switch (type) {
    case UnknownIdentity:
        // Not translated, unlike the device names: the text becomes part of a record key, which
        // must not vary with the language.
        return QStringLiteral("unknown");
    case CardIdentity:
        return QStringLiteral("card");
    case FingerprintIdentity:
        return QStringLiteral("fingerprint");
    }
    return QString::number(int(type));
}

void registerMetaTypes()
{
    // The name carries the namespace because signals spell their argument types that way, and
    // queued connections look them up by that spelling.
    qRegisterMetaType<PassageStateType>("Tarn::PassageStateType");
    qRegisterMetaType<CheckPointEventType>("Tarn::CheckPointEventType");
    qRegisterMetaType<IdentityType>("Tarn::IdentityType");
    qRegisterMetaType<DirectionType>("Tarn::DirectionType");
    qRegisterMetaType<DeviceType>("Tarn::DeviceType");
    qRegisterMetaType<ControllerType>("Tarn::ControllerType");
    qRegisterMetaType<TarnCardType>("Tarn::TarnCardType");
    qRegisterMetaType<TemplateType>("Tarn::TemplateType");
    qRegisterMetaType<NumFingerType>("Tarn::NumFingerType");
    qRegisterMetaType<AuthEventType>("Tarn::AuthEventType");
    qRegisterMetaType<ServiceType>("Tarn::ServiceType");
}

} // namespace Tarn

// The startup macro builds an identifier from the function's name, so it needs this unqualified
// wrapper and cannot take Tarn::registerMetaTypes directly.
static void registerTarnMetaTypes()
{
    Tarn::registerMetaTypes();
}
Q_COREAPP_STARTUP_FUNCTION(registerTarnMetaTypes)

#include "moc_tarn.cpp"
