// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "supremadeviceelementsettings.h"

#include <QJsonArray>

// The settings of one device: its address, flags and five elements. An element is in use
// exactly when its object was present and not empty in the JSON last read.
class TARNSUPREMACONTROLLER_EXPORT SupremaDeviceSettings : public SupremaDeviceMainSettings
{
public:
    SupremaDeviceSettings();
    // Copies the elements themselves, so the new device and the old one can be edited
    // independently.
    SupremaDeviceSettings(const SupremaDeviceSettings &other);
    // Deleted because a generated assignment would make both devices share the same element
    // objects. Copy with the constructor instead.
    SupremaDeviceSettings &operator=(const SupremaDeviceSettings &other) = delete;

    QString ip() const { return m_ip; }
    void setIp(const QString &ip) { m_ip = ip; }
    quint16 port() const { return m_port; }
    void setPort(unsigned short port) { m_port = port; }
    // Only tests that an address was given; it neither parses the address nor looks at the port.
    bool canConnect() const { return !m_ip.isEmpty(); }
    bool isAutonomous() const { return m_isAutonomous; }
    void setIsAutonomous(bool autonomous) { m_isAutonomous = autonomous; }
    bool isUseAsIndicator() const { return m_isUseAsIndicator; }
    void setIsUseAsIndicator(bool use) { m_isUseAsIndicator = use; }
    bool isUseRelay() const { return m_useRelay; }
    // Switches the flag and nothing else. The element keeps its values, so turning it off and on
    // again brings them back; the same holds for the other four flags.
    void setIsUseRelay(bool use) { m_useRelay = use; }
    bool isUseInput0() const { return m_useInput0; }
    void setIsUseInput0(bool use) { m_useInput0 = use; }
    bool isUseInput1() const { return m_useInput1; }
    void setIsUseInput1(bool use) { m_useInput1 = use; }
    bool isUseCardReader() const { return m_useCardReader; }
    void setIsUseCardReader(bool use) { m_useCardReader = use; }
    bool isUseFingerprintReader() const { return m_useFingerprintReader; }
    void setIsUseFingerprintReader(bool use) { m_useFingerprintReader = use; }

    // Empty when the element is not in use.
    std::shared_ptr<SupremaRelaySettings> relaySettings() const;
    // The returned pointer shares the device's own element, so writing through it changes these
    // settings.
    std::shared_ptr<SupremaInputDeviceSettings> input0Settings() const;
    std::shared_ptr<SupremaInputDeviceSettings> input1Settings() const;
    std::shared_ptr<SupremaCardReaderSettings> cardReaderSettings() const;
    std::shared_ptr<SupremaFingerprintReaderSettings> fingerprintReaderSettings() const;
    // Copy the given element's values into the held element.
    void setRelaySettings(const std::shared_ptr<SupremaRelaySettings> &settings);
    // Does not put the element in use: values copied in while the flag is off show up only once it
    // is set.
    void setInput0Settings(const std::shared_ptr<SupremaInputDeviceSettings> &settings);
    void setInput1Settings(const std::shared_ptr<SupremaInputDeviceSettings> &settings);
    void setCardReaderSettings(const std::shared_ptr<SupremaCardReaderSettings> &settings);
    void
    setFingerprintReaderSettings(const std::shared_ptr<SupremaFingerprintReaderSettings> &settings);

    // The listed elements: in use and not anonymous.
    QJsonArray deviceSettingsArray() const;

    // The defaults are shared const objects: repeated calls return the same one with the same id.
    // Constructors and readElement() take values from them.
    static std::shared_ptr<const SupremaRelaySettings> defaultRelaySettings();
    static std::shared_ptr<const SupremaInputDeviceSettings> defaultInput0Settings();
    static std::shared_ptr<const SupremaInputDeviceSettings> defaultInput1Settings();
    static std::shared_ptr<const SupremaCardReaderSettings> defaultCardReaderSettings();
    static std::shared_ptr<const SupremaFingerprintReaderSettings>
    defaultFingerprintReaderSettings();

    void getSettings(QJsonObject &json) const override;

protected:
    bool setSettingsImpl(const QJsonObject &json) override;

private:
    // Defined in the .cpp file, so it can only be instantiated there. It writes the use flag
    // through the last argument and the values into the held element.
    template <typename Element>
    bool readElement(const QJsonObject &json, const QString &key,
                     const std::shared_ptr<const Element> &defaults,
                     const std::shared_ptr<Element> &element, bool *inUse);

    QString m_ip;
    // The same number is the fallback in setSettingsImpl(); change both together.
    quint16 m_port = 51211;
    // True at the start, so the getters of a new object return the default elements instead of
    // null.
    bool m_useRelay = true;
    bool m_useInput0 = true;
    bool m_useInput1 = true;
    bool m_useCardReader = true;
    bool m_useFingerprintReader = true;
    bool m_isAutonomous = false;
    bool m_isUseAsIndicator = false;
    // These five pointers are never null: both constructors fill them and no method replaces them.
    // copyInto() and readElement() dereference them without a test and depend on this; use is
    // expressed by the flags, not by a null pointer.
    std::shared_ptr<SupremaRelaySettings> m_relay;
    std::shared_ptr<SupremaInputDeviceSettings> m_input0;
    std::shared_ptr<SupremaInputDeviceSettings> m_input1;
    std::shared_ptr<SupremaCardReaderSettings> m_cardReader;
    std::shared_ptr<SupremaFingerprintReaderSettings> m_fingerprintReader;
};
