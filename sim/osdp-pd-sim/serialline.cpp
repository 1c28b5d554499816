// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "serialline.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Opens a terminal device in raw, non-blocking mode and moves bytes through it. open() sets up the
// one descriptor that the reads, writes and waits share; it is -1 whenever nothing is open. A
// single read() or write() never waits, and writeAll() builds on write() by polling between
// partial writes. Only open() fills in the error text.
static speed_t speedFor(int baudRate)
{
    switch (baudRate) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        // B0 marks an unsupported rate. In termios it means hang up, so open() turns it down
        // before touching the device.
        return B0;
    }
}

SerialLine::~SerialLine()
{
    close();
}

bool SerialLine::open(const QString &path, int baudRate)
{
    close();
    const speed_t speed = speedFor(baudRate);
    if (speed == B0) {
        m_errorString = QStringLiteral("unsupported baud rate %1").arg(baudRate);
        return false;
    }
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_CLOEXEC keeps it out
    // of programs started later.
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_errorString =
            QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0) {
        m_errorString = QStringLiteral("cannot read the settings of %1: %2")
                            .arg(path, QString::fromLocal8Bit(strerror(errno)));
        // Comes after the message is built, because closing may change errno.
        close();
        return false;
    }
    cfmakeraw(&tio);
    // Ignores the modem control lines and turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    // With both at 0, a read returns at once with whatever is there, even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_errorString = QStringLiteral("cannot configure %1: %2")
                            .arg(path, QString::fromLocal8Bit(strerror(errno)));
        close();
        return false;
    }
    return true;
}

void SerialLine::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close() do nothing, which open() and the destructor rely on.
    m_fd = -1;
}

int SerialLine::read(uint8_t *buffer, std::size_t capacity)
{
    const ssize_t n = ::read(m_fd, buffer, capacity);
    if (n >= 0)
        return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int SerialLine::write(const uint8_t *bytes, std::size_t count)
{
    const ssize_t n = ::write(m_fd, bytes, count);
    if (n >= 0)
        return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool SerialLine::writeAll(const uint8_t *bytes, std::size_t count, int timeoutMs)
{
    std::size_t done = 0;
    while (done < count) {
        const int n = write(bytes + done, count - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
        if (done < count) {
            pollfd p{m_fd, POLLOUT, 0};
            // The time-out is for one wait and starts anew after each partial write, so the whole
            // call can last longer than timeoutMs.
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
        }
    }
    return true;
}

bool SerialLine::waitReadable(int timeoutMs) const
{
    pollfd p{m_fd, POLLIN, 0};
    // poll() also returns above 0 for a hang-up or an error alone; the mask keeps those from
    // counting as bytes to read.
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}
