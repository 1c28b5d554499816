// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>

// How the client finder works in one service ("client_find_settings" of its configuration;
// keys and defaults in SETTINGS.md). A plain value held by shared pointer.
class TARNCORE_EXPORT TarnClientFindSettings
{
public:
    // Every value not given (or unusable) takes its default.
    void loadJson(const QJsonObject &json);
    QJsonObject toJson() const;

    // Fingerprint searches are set aside for outside search services.
    bool useTemplateFind() const { return m_useTemplateFind; }
    // Waiting searches of one identity type from which on the finder reports a long queue.
    int longQueueLength() const { return m_longQueueLength; }

private:
    bool m_useTemplateFind = false;
    int m_longQueueLength = 3;
};
