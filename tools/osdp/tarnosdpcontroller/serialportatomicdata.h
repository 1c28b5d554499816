// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QByteArray>
#include <QMutex>

// The receive buffer of one bus: bytes from the serial port, taken by the protocol library in
// the order they came.
class TARNOSDPCONTROLLER_EXPORT SerialPortAtomicData
{
public:
    // Far more than a line delivers between two refreshes of its bus.
    static const int maximumSize = 64 * 1024;

    QByteArray data() const;
    void setData(const QByteArray &data);
    // Keeps at most maximumSize bytes, dropping the oldest; returns how many were dropped.
    int appendData(const QByteArray &data);
    // Removes and returns the first n bytes (all when n is not less than the size); nothing
    // for n <= 0.
    QByteArray cutData(int n);
    void clear();
    int size() const;

private:
    mutable QMutex m_mutex;
    QByteArray m_data;
};
