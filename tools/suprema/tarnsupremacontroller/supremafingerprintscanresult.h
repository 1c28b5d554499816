// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarn.h>

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <memory>

// The outcome of one enrolment scan.
struct SupremaFingerprintScanResult
{
    bool success = false;
    QString error;
    QByteArray templateData;
    quint32 quality = 0;
    Tarn::TemplateType templateType = Tarn::SupremaTemplate;
};

// Lets a QVariant hold the shared pointer, so a result can be passed on without copying its
// template; the last holder frees it.
Q_DECLARE_METATYPE(std::shared_ptr<SupremaFingerprintScanResult>)
