// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// Process-wide settings of searches set aside for outside search services (framework settings
// group "template_find"; keys and defaults in SETTINGS.md).
class TARNCORE_EXPORT TarnTemplateFindSettings
{
public:
    void loadJson(const QJsonObject &json);
    QJsonObject toJson() const;

    // Templates of a lower quality are refused.
    int minTemplateQuality() const { return m_minTemplateQuality; }
    // Milliseconds a set-aside search may wait for its answer before it ends as not found.
    int externalSearchTimeout() const { return m_externalSearchTimeout; }

    // Reads the framework settings into the process-wide object. The connection name is
    // accepted for compatibility: the framework keeps its settings in its own file.
    static bool loadGlobalSettings(const QString &connectionName);
    // The process-wide object (defaults until loaded); replaced whole on each load, so a
    // copy of the pointer stays valid and unchanged. Thread-safe.
    static std::shared_ptr<const TarnTemplateFindSettings> globalSettings();

private:
    int m_minTemplateQuality = 1;
    int m_externalSearchTimeout = 20000;
};
