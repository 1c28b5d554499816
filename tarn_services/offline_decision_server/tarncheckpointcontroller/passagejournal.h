// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <QVariantHash>

#include <functional>
#include <memory>

class CheckPointInfoPrivate;
class CheckPointModel;
class TarnCheckPointJournal;

// The check-point journal records of the passage controller: made, extended and published only
// here. Publishing also moves the client's zone in the permissions cache. No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT PassageJournal
{
public:
    using Publish = std::function<void(const QString &entityName, const QVariantHash &row)>;

    PassageJournal(const CheckPointModel &model, Publish publish);

    // A record of the served device, or of a guest group without one; null, logged, when the
    // device is not served or neither is given. The check point, when given, holds it as its
    // latest record.
    std::shared_ptr<TarnCheckPointJournal>
    makeRecord(const QUuid &checkPointDeviceId,
               const std::shared_ptr<CheckPointInfoPrivate> &checkPoint, const QUuid &responsibleId,
               const QUuid &guestGroupId) const;
    // The value under the key (numbered when taken), the end time and the estimate; a guest
    // group's record changes its event type only when the group is done.
    void append(const std::shared_ptr<TarnCheckPointJournal> &record, const QString &key,
                const QJsonValue &value, Tarn::CheckPointEventType eventType) const;
    void send(const std::shared_ptr<TarnCheckPointJournal> &record) const;
    // The passage awaited did not happen: the record says how long it was awaited.
    void sendPassageTimeout(const std::shared_ptr<TarnCheckPointJournal> &record,
                            qint64 waited) const;

    // After a step the check point's record goes, unless it is a guest group's. True when it
    // went; the line names the check point.
    static bool clearUnlessGuestGroup(CheckPointInfoPrivate &checkPoint, const QString &text);

private:
    const CheckPointModel &m_model;
    const Publish m_publish;
};
