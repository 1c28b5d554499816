// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <tarn.h>

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <memory>

// Id and name of a device or of one of its elements; the root of the settings classes.
class TARNSUPREMACONTROLLER_EXPORT SupremaDeviceMainSettings
{
public:
    SupremaDeviceMainSettings();
    SupremaDeviceMainSettings(const SupremaDeviceMainSettings &other) = default;
    explicit SupremaDeviceMainSettings(
        const std::shared_ptr<const SupremaDeviceMainSettings> &other);
    SupremaDeviceMainSettings(const QUuid &id, const QString &name);
    // Assignment copies the id and name too, so a derived element that is assigned from another
    // also takes over its identity. The device settings rely on this when they reset an element to
    // its defaults or copy one in.
    SupremaDeviceMainSettings &operator=(const SupremaDeviceMainSettings &other) = default;
    // Virtual, so that deleting a derived settings object through a pointer to this class runs the
    // derived destructor as well.
    virtual ~SupremaDeviceMainSettings();

    QUuid deviceId() const { return m_id; }
    void setDeviceId(const QUuid &id) { m_id = id; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString deviceIdStringWithoutBraces() const;
    // The parsed id, or a new random one when the text gives the null id.
    static QUuid parseUuid(const QString &text);

    // The non-virtual entry for reading. The device settings call it on each element found in the
    // JSON and combine the returned flags into the result for the whole device.
    bool setSettings(const QJsonObject &json);
    QJsonObject settings() const;

protected:
    // The hook that derived classes override to read their own keys; callers outside the hierarchy
    // go through setSettings().
    virtual bool setSettingsImpl(const QJsonObject &json);

public:
    // Fills the caller's object instead of returning a new one, which lets several levels of the
    // hierarchy put their keys into the same object.
    virtual void getSettings(QJsonObject &json) const;
    virtual QJsonObject mainSettings() const;

private:
    QUuid m_id;
    QString m_name;
};

// What every element of a device has: its device type and whether it is listed.
class TARNSUPREMACONTROLLER_EXPORT SupremaDeviceElementSettings : public SupremaDeviceMainSettings
{
public:
    // Leaves the type and the anonymous flag at the initialisers below: an exit button that is
    // listed.
    SupremaDeviceElementSettings() = default;
    explicit SupremaDeviceElementSettings(
        const std::shared_ptr<const SupremaDeviceElementSettings> &other);
    SupremaDeviceElementSettings(const QUuid &id, const QString &name, Tarn::DeviceType type,
                                 bool isAnonymous);
    SupremaDeviceElementSettings(Tarn::DeviceType type, bool isAnonymous);

    Tarn::DeviceType deviceType() const { return m_deviceType; }
    void setDeviceType(Tarn::DeviceType type) { m_deviceType = type; }
    bool isAnonymous() const { return m_isAnonymous; }
    void setIsAnonymous(bool isAnonymous) { m_isAnonymous = isAnonymous; }
    // The form in which a listed element goes into SupremaDeviceSettings::deviceSettingsArray().
    QJsonObject deviceElementSettings() const;

    void getSettings(QJsonObject &json) const override;

protected:
    bool setSettingsImpl(const QJsonObject &json) override;

private:
    // getInputTypeUid() finds an input by this value, so changing the type of an input also
    // changes which id that lookup returns.
    Tarn::DeviceType m_deviceType = Tarn::ExitButtonDevice;
    // An anonymous element is only left out of the device's list of elements: the device's getters
    // still return it and its settings are still written.
    bool m_isAnonymous = false;
};

// A relay and its open time-out. The constructor takes no device type, unlike the one for inputs,
// whose type varies from input to input.
class TARNSUPREMACONTROLLER_EXPORT SupremaRelaySettings : public SupremaDeviceElementSettings
{
public:
    SupremaRelaySettings();
    explicit SupremaRelaySettings(const std::shared_ptr<const SupremaRelaySettings> &other);
    SupremaRelaySettings(const QUuid &id, const QString &name, bool isAnonymous,
                         unsigned int openTimeout);

    unsigned int openTimeout() const { return m_openTimeout; }
    void setOpenTimeout(unsigned int timeout) { m_openTimeout = timeout; }

    void getSettings(QJsonObject &json) const override;

protected:
    bool setSettingsImpl(const QJsonObject &json) override;

private:
    // Same number as in SupremaDeviceSettings::defaultRelaySettings(). A device builds and resets
    // its relay from that function, so a change here alone does not change a device's default.
    unsigned int m_openTimeout = 10;
};

// One input of a device. The same class serves both inputs, which differ by default in device type
// and port: exit button on port 0, door sensor on port 1.
class TARNSUPREMACONTROLLER_EXPORT SupremaInputDeviceSettings : public SupremaDeviceElementSettings
{
public:
    SupremaInputDeviceSettings() = default;
    explicit SupremaInputDeviceSettings(
        const std::shared_ptr<const SupremaInputDeviceSettings> &other);
    SupremaInputDeviceSettings(const QUuid &id, const QString &name, Tarn::DeviceType type,
                               bool isAnonymous, unsigned char port, bool normalStateIsClosed);

    unsigned char port() const { return m_port; }
    void setPort(unsigned char port) { m_port = port; }
    bool normalStateIsClosed() const { return m_normalStateIsClosed; }
    void setNormalStateIsClosed(bool closed) { m_normalStateIsClosed = closed; }

    void getSettings(QJsonObject &json) const override;

protected:
    bool setSettingsImpl(const QJsonObject &json) override;

private:
    unsigned char m_port = 0;
    // True when the contact is closed at rest; both default inputs pass true as well.
    bool m_normalStateIsClosed = true;
};

// The card reader element: in which order card bytes are read, how long a verification may last
// and which Wiegand format applies.
class TARNSUPREMACONTROLLER_EXPORT SupremaCardReaderSettings : public SupremaDeviceElementSettings
{
public:
    // As the underlying type is fixed, a qint32 cast to this enum keeps its value even when it is
    // neither 0 nor 1, so code that branches on it should not assume just these two.
    enum ByteOrder : qint32 { DirectByteOrder = 0, ReverseByteOrder = 1 };

    SupremaCardReaderSettings();
    explicit SupremaCardReaderSettings(
        const std::shared_ptr<const SupremaCardReaderSettings> &other);
    SupremaCardReaderSettings(const QUuid &id, const QString &name, bool isAnonymous,
                              ByteOrder byteOrder, unsigned int verificationTimeout,
                              bool useWiegandFormat, QString wiegandFormat);

    ByteOrder byteOrder() const { return m_byteOrder; }
    void setByteOrder(ByteOrder order) { m_byteOrder = order; }
    unsigned int verificationTimeout() const { return m_verificationTimeout; }
    void setVerificationTimeout(unsigned int timeout) { m_verificationTimeout = timeout; }
    bool useWiegandFormat() const { return m_useWiegandFormat; }
    void setUseWiegandFormat(bool use) { m_useWiegandFormat = use; }
    QString wiegandFormat() const { return m_wiegandFormat; }
    // Taken by value and moved, so a temporary string is handed over without another copy.
    void setWiegandFormat(QString format) { m_wiegandFormat = std::move(format); }

    void getSettings(QJsonObject &json) const override;

protected:
    bool setSettingsImpl(const QJsonObject &json) override;

private:
    ByteOrder m_byteOrder = ReverseByteOrder;
    unsigned int m_verificationTimeout = 1;
    bool m_useWiegandFormat = true;
    // Has no initialiser here, unlike the other fields; the device's default reader passes
    // DEFAULT_WIEGAND_FORMAT_NAME for it.
    QString m_wiegandFormat;
};

// The fingerprint reader element: whether the print needs rotating and how long an identification
// may last.
class TARNSUPREMACONTROLLER_EXPORT SupremaFingerprintReaderSettings
    : public SupremaDeviceElementSettings
{
public:
    SupremaFingerprintReaderSettings();
    explicit SupremaFingerprintReaderSettings(
        const std::shared_ptr<const SupremaFingerprintReaderSettings> &other);
    SupremaFingerprintReaderSettings(const QUuid &id, const QString &name, bool isAnonymous,
                                     bool rotationIsNeeded, unsigned int identificationTimeout);

    bool rotationIsNeeded() const { return m_rotationIsNeeded; }
    void setRotationIsNeeded(bool needed) { m_rotationIsNeeded = needed; }
    unsigned int identificationTimeout() const { return m_identificationTimeout; }
    void setIdentificationTimeout(unsigned int timeout) { m_identificationTimeout = timeout; }

    void getSettings(QJsonObject &json) const override;

protected:
    bool setSettingsImpl(const QJsonObject &json) override;

private:
    bool m_rotationIsNeeded = true;
    // Repeated in defaultFingerprintReaderSettings(), which is what a device really starts from;
    // keep the two equal.
    unsigned int m_identificationTimeout = 3;
};
