// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace bs2 {

// A door as read from the device.
struct TARNSUPREMACONTROLLER_EXPORT SupremaBS2Door
{
    uint32_t id = 0;
    std::string name;         // UTF-8
    uint32_t openTimeout = 0; // ms the door stays unlocked
    bool lockAfterAutoLockTimeout = false;
    bool lockIfClosed = false;
    bool relayIsUse = false;
    // Means something while relayIsUse is set; the button's and sensor's ports depend on their own
    // flags likewise.
    uint8_t relayPort = 0;
    bool buttonIsUse = false;
    uint8_t buttonPort = 0;
    bool buttonNormalStateIsClosed = false;
    bool sensorIsUse = false;
    uint8_t sensorPort = 0;
    bool sensorNormalStateIsClosed = false;

    // Compares the raw fields, so a differing port makes two records unequal even when the relay,
    // button or sensor is unused.
    bool operator==(const SupremaBS2Door &other) const;
    bool operator!=(const SupremaBS2Door &other) const { return !(*this == other); }
};

} // namespace bs2

// One door of a device and its last reported state. The signals are emitted in the thread
// that reports the state.
class TARNSUPREMACONTROLLER_EXPORT SupremaDeviceDoor : public QObject
{
    Q_OBJECT
public:
    // The record may be null and is shared, not copied: a later change to it shows through the
    // getters.
    explicit SupremaDeviceDoor(const std::shared_ptr<bs2::SupremaBS2Door> &door);

    uint id() const;
    QString name() const;
    uint openTimeout() const;
    bool lockAfterAutoLockTimeout() const;
    bool lockIfClosed() const;
    bool relayIsUse() const;
    bool buttonIsUse() const;
    bool sensorIsUse() const;
    uint8_t relayPort() const;
    uint8_t buttonPort() const;
    uint8_t sensorPort() const;
    bool buttonNormalStateIsClosed() const;
    bool sensorNormalStateIsClosed() const;

    void setIsUnlocked(bool unlocked);
    bool isUnlocked() const { return m_unlocked; }
    void setIsOpened(bool opened);
    bool isOpened() const { return m_opened; }
    QString statusDescription() const;

    // Compares values, not object identity; signal connections play no part.
    bool operator==(const SupremaDeviceDoor &other) const;

Q_SIGNALS:
    // Follows each of the four signals below, so a listener that needs the whole state can connect
    // to this one alone.
    void statusChanged();
    void unlocked();
    void locked();
    void opened();
    void closed();

private:
    std::shared_ptr<bs2::SupremaBS2Door> m_door;
    // The state fields have no lock of their own, so setters and readers in different threads need
    // one outside.
    bool m_unlocked = false;
    bool m_opened = false;
    // Cleared by the first call of either setter, even when the reported value equals the starting
    // one.
    bool m_noStatusYet = true;
};
