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
    QByteArray data() const;
    void setData(const QByteArray &data);
    void appendData(const QByteArray &data);
    // Removes and returns the first n bytes (all when n is not less than the size); nothing
    // for n <= 0.
    QByteArray cutData(int n);
    void clear();
    int size() const;

private:
    mutable QMutex m_mutex;
    QByteArray m_data;
};
