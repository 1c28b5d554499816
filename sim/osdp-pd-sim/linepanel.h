// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "serialline.h"

#include <osdp/osdp.h>

#include <QList>

#include <functional>

// An OSDP control panel (the C interface) on a serial line, driven the way a bus thread
// drives it: refresh, then wait briefly for bytes on the line.
class LinePanel
{
public:
    using EventHandler = std::function<void(int pd, const osdp_event &event)>;
    using SendObserver = std::function<void(const uint8_t *bytes, int count)>;
    using ReceiveObserver = SendObserver;

    LinePanel() = default;
    ~LinePanel();
    LinePanel(const LinePanel &) = delete;
    LinePanel &operator=(const LinePanel &) = delete;

    bool open(const QString &path, int baudRate, const QList<int> &addresses);
    QString errorString() const { return m_errorString; }
    osdp_t *context() const { return m_context; }
    void setEventHandler(EventHandler handler) { m_eventHandler = std::move(handler); }
    void setSendObserver(SendObserver observer) { m_sendObserver = std::move(observer); }
    // Every byte the panel reads from the line, as it reads it.
    void setReceiveObserver(ReceiveObserver observer) { m_receiveObserver = std::move(observer); }

    // Refreshes until done() holds or timeoutMs passes, running Qt events in between.
    bool runUntil(const std::function<bool()> &done, int timeoutMs);
    bool isOnline(int pd) const;

private:
    static int send(void *data, uint8_t *buf, int len);
    static int recv(void *data, uint8_t *buf, int maxlen);
    static int onEvent(void *data, int pd, osdp_event *event);

    SerialLine m_line;
    osdp_t *m_context = nullptr;
    int m_count = 0;
    EventHandler m_eventHandler;
    SendObserver m_sendObserver;
    ReceiveObserver m_receiveObserver;
    QString m_errorString;
};
