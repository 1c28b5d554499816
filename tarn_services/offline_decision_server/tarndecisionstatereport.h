// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionmanager_export.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <tuple>

class TarnCheckPointJournal;
class TarnControllers;

// The parts of the decision service's state report that are computed from plain inputs: the
// device controllers' connections, the identifications of the last minute, the size of a
// folder and the own rows the local copy had to park. Stateless; any thread.
class TARNDECISIONMANAGER_EXPORT TarnDecisionStateReport
{
public:
    // (record, active, error text), as the passage controller lists its controllers.
    using ControllerState = std::tuple<std::shared_ptr<TarnControllers>, bool, QString>;
    using JournalList = QList<std::shared_ptr<TarnCheckPointJournal>>;

    // Totals, one element per record, the distinct error texts and "success" (1 when every
    // listed controller is active, also when none is listed).
    static QJsonObject controllerStateObject(const QList<ControllerState> &states);
    // {"minute": {"finger": {...}, "card": {...}}} over the card and fingerprint records whose
    // event date is at most 60 s before now.
    static QJsonObject journalEventStatistic(const JournalList &records, const QDateTime &now);
    // Bytes of the regular files in path that match the filters (all when empty) and of every
    // file below its sub-folders. Linked folders are followed, each real folder once, so a
    // link cycle ends the walk.
    static qint64 storageSizeRecursive(const QString &path, const QStringList &nameFilters);
    // {"count": every parked own row, "groups": [{"entity_name", "error", "count"}, ...]} from
    // the local copy reached through the connection.
    static QJsonObject parkedOwnRows(const QString &localConnectionName);
};
