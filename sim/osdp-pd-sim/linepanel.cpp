// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "linepanel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <vector>

// Runs an OSDP control panel on one serial line, in the caller's own thread. open must succeed
// first; it gives the library one record per address, with this object as the channel data.
// runUntil then refreshes the panel, and the library comes back through send, recv and onEvent,
// which reach the line, the observers and the event handler. The library holds pointers to this
// object, so the context is torn down before the members go.
LinePanel::~LinePanel()
{
    osdp_cp_teardown(m_context);
}

bool LinePanel::open(const QString &path, int baudRate, const QList<int> &addresses)
{
    if (!m_line.open(path, baudRate)) {
        m_errorString = m_line.errorString();
        return false;
    }
    std::vector<osdp_pd_info_t> records(static_cast<std::size_t>(addresses.size()));
    for (int i = 0; i < addresses.size(); ++i) {
        osdp_pd_info_t &r = records[static_cast<std::size_t>(i)];
        r = osdp_pd_info_t{};
        r.name = "pd";
        r.baud_rate = baudRate;
        r.address = addresses[i];
        r.flags = OSDP_FLAG_ENABLE_NOTIFICATION;
        r.channel.data = this;
        r.channel.id = 1;
        r.channel.send = &LinePanel::send;
        r.channel.recv = &LinePanel::recv;
    }
    m_context = osdp_cp_setup(addresses.size(), records.data());
    if (!m_context) {
        m_errorString = QStringLiteral("osdp_cp_setup failed");
        return false;
    }
    m_count = addresses.size();
    osdp_cp_set_event_callback(m_context, &LinePanel::onEvent, this);
    return true;
}

bool LinePanel::runUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        osdp_cp_refresh(m_context);
        QCoreApplication::processEvents();
        // Tested before the deadline, so even a timeout of 0 gets one refresh, and success in the
        // last round still counts.
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        m_line.waitReadable(1);
    }
}

bool LinePanel::isOnline(int pd) const
{
    // pd is a position in the address list given to open, not a bus address.
    if (!m_context || pd < 0 || pd >= m_count)
        return false;
    std::vector<uint8_t> mask(static_cast<std::size_t>(m_count + 7) / 8);
    osdp_get_status_mask(m_context, mask.data());
    // One bit per peripheral, eight to a byte: pd 10 is bit 2 of byte 1.
    return mask[static_cast<std::size_t>(pd / 8)] & (1u << (pd % 8));
}

int LinePanel::send(void *data, uint8_t *buf, int len)
{
    auto *panel = static_cast<LinePanel *>(data);
    const int n = panel->m_line.write(buf, static_cast<std::size_t>(len));
    if (n > 0 && panel->m_sendObserver)
        panel->m_sendObserver(buf, n);
    return n;
}

int LinePanel::recv(void *data, uint8_t *buf, int maxlen)
{
    auto *panel = static_cast<LinePanel *>(data);
    const int n = panel->m_line.read(buf, static_cast<std::size_t>(maxlen));
    if (n > 0 && panel->m_receiveObserver)
        panel->m_receiveObserver(buf, n);
    // A read error reaches the library as "no bytes yet".
    return n < 0 ? 0 : n;
}

int LinePanel::onEvent(void *data, int pd, osdp_event *event)
{
    auto *panel = static_cast<LinePanel *>(data);
    if (panel->m_eventHandler)
        panel->m_eventHandler(pd, *event);
    return 0;
}
