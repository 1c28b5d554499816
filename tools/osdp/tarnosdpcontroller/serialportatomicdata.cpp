// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "serialportatomicdata.h"

#include <QMutexLocker>

// Guards one byte array with a mutex: each call is atomic by itself, but a sequence such as size()
// then cutData() is not.
QByteArray SerialPortAtomicData::data() const
{
    QMutexLocker locker(&m_mutex);
    return m_data;
}

void SerialPortAtomicData::setData(const QByteArray &data)
{
    QMutexLocker locker(&m_mutex);
    m_data = data;
}

int SerialPortAtomicData::appendData(const QByteArray &data)
{
    QMutexLocker locker(&m_mutex);
    m_data.append(data);
    // With 65530 bytes held and 10 appended, the excess is 4, so the four oldest bytes go.
    const int excess = int(m_data.size()) - maximumSize;
    if (excess <= 0)
        return 0;
    m_data.remove(0, excess);
    return excess;
}

QByteArray SerialPortAtomicData::cutData(int n)
{
    QMutexLocker locker(&m_mutex);
    if (n <= 0 || m_data.isEmpty())
        return {};
    const QByteArray head = m_data.left(n);
    // Removes head.size(), not n, as left() returns less when n exceeds the buffer.
    m_data.remove(0, head.size());
    return head;
}

void SerialPortAtomicData::clear()
{
    QMutexLocker locker(&m_mutex);
    m_data.clear();
}

int SerialPortAtomicData::size() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_data.size());
}
