// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// A serial port or pseudo-terminal in raw mode through termios, non-blocking: the channel
// the simulator, the bus tests and the benchmark use.
class SerialLine
{
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    bool open(const QString &path, int baudRate);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    QString errorString() const { return m_errorString; }

    // Both return the byte count, 0 when nothing can be moved now, -1 on an error.
    int read(uint8_t *buffer, std::size_t capacity);
    int write(const uint8_t *bytes, std::size_t count);
    // Writes everything, waiting for the line up to timeoutMs; false on error or time-out.
    bool writeAll(const uint8_t *bytes, std::size_t count, int timeoutMs = 1000);
    // Waits up to timeoutMs for bytes to read; true when there are some.
    bool waitReadable(int timeoutMs) const;

private:
    int m_fd = -1;
    QString m_errorString;
};
