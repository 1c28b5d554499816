// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadevicedoor.h"

// Wraps a door record read from a device and keeps the door's last reported lock and open state
// beside it. The getters read the record and give neutral values when there is none. The setters
// take the reports and emit signals when the state differs from the stored one. Records are
// compared field by field, and doors by their state and then by their records.
bool bs2::SupremaBS2Door::operator==(const SupremaBS2Door &other) const
{
    return id == other.id && name == other.name && openTimeout == other.openTimeout &&
           lockAfterAutoLockTimeout == other.lockAfterAutoLockTimeout &&
           lockIfClosed == other.lockIfClosed && relayIsUse == other.relayIsUse &&
           relayPort == other.relayPort && buttonIsUse == other.buttonIsUse &&
           buttonPort == other.buttonPort &&
           buttonNormalStateIsClosed == other.buttonNormalStateIsClosed &&
           sensorIsUse == other.sensorIsUse && sensorPort == other.sensorPort &&
           sensorNormalStateIsClosed == other.sensorNormalStateIsClosed;
}

SupremaDeviceDoor::SupremaDeviceDoor(const std::shared_ptr<bs2::SupremaBS2Door> &door)
    : m_door(door)
{
}

uint SupremaDeviceDoor::id() const
{
    return m_door ? m_door->id : 0;
}

QString SupremaDeviceDoor::name() const
{
    return m_door ? QString::fromStdString(m_door->name) : QString();
}

uint SupremaDeviceDoor::openTimeout() const
{
    return m_door ? m_door->openTimeout : 0;
}

bool SupremaDeviceDoor::lockAfterAutoLockTimeout() const
{
    return m_door && m_door->lockAfterAutoLockTimeout;
}

bool SupremaDeviceDoor::lockIfClosed() const
{
    return m_door && m_door->lockIfClosed;
}

bool SupremaDeviceDoor::relayIsUse() const
{
    return m_door && m_door->relayIsUse;
}

bool SupremaDeviceDoor::buttonIsUse() const
{
    return m_door && m_door->buttonIsUse;
}

bool SupremaDeviceDoor::sensorIsUse() const
{
    return m_door && m_door->sensorIsUse;
}

// relayIsUse is false without a record, so m_door is not dereferenced then. An unused relay gives
// 0 whatever port the record holds, so 0 alone does not tell whether a relay is there. The button
// and sensor ports work the same way.
uint8_t SupremaDeviceDoor::relayPort() const
{
    return relayIsUse() ? m_door->relayPort : 0;
}

uint8_t SupremaDeviceDoor::buttonPort() const
{
    return buttonIsUse() ? m_door->buttonPort : 0;
}

uint8_t SupremaDeviceDoor::sensorPort() const
{
    return sensorIsUse() ? m_door->sensorPort : 0;
}

// An unused button counts as normally closed, even though the record's own default is false; the
// sensor follows the same rule.
bool SupremaDeviceDoor::buttonNormalStateIsClosed() const
{
    return !buttonIsUse() || m_door->buttonNormalStateIsClosed;
}

bool SupremaDeviceDoor::sensorNormalStateIsClosed() const
{
    return !sensorIsUse() || m_door->sensorNormalStateIsClosed;
}

// Signals mark changes, not reports. A door starts as locked, so a first report of locked ends the
// unknown status without a signal.
void SupremaDeviceDoor::setIsUnlocked(bool unlocked)
{
    m_noStatusYet = false;
    if (m_unlocked == unlocked)
        return;
    // Stored before the signals, so that a directly connected slot already reads the new state.
    m_unlocked = unlocked;
    if (unlocked)
        Q_EMIT this->unlocked();
    else
        Q_EMIT locked();
    Q_EMIT statusChanged();
}

// Works as setIsUnlocked does, with closed as the starting state.
void SupremaDeviceDoor::setIsOpened(bool opened)
{
    m_noStatusYet = false;
    if (m_opened == opened)
        return;
    m_opened = opened;
    if (opened)
        Q_EMIT this->opened();
    else
        Q_EMIT closed();
    Q_EMIT statusChanged();
}

// One report of either kind ends the unknown status; the other half then shows its starting value.
// After setIsOpened(true) alone the text says locked and open.
QString SupremaDeviceDoor::statusDescription() const
{
    if (m_noStatusYet)
        return tr("неизвестен");
    return tr("%1 и %2").arg(m_unlocked ? tr("разблокирована") : tr("заблокирована"),
                             m_opened ? tr("открыта") : tr("закрыта"));
}

bool SupremaDeviceDoor::operator==(const SupremaDeviceDoor &other) const
{
    if (m_unlocked != other.m_unlocked || m_opened != other.m_opened ||
        m_noStatusYet != other.m_noStatusYet)
        return false;
    // Two doors without a record are equal when their states are; a door with a record never
    // equals one without.
    if (!m_door || !other.m_door)
        return !m_door && !other.m_door;
    return *m_door == *other.m_door;
}

#include "moc_supremadevicedoor.cpp"
