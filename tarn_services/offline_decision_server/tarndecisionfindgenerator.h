// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionworkers_export.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

class QTimer;

// A developer's load aid, never created by the service itself: while it lives it keeps sending
// fingerprint searches to the client finder at random intervals, as if clients put their
// fingers on a reader of one fixed check point. The templates are the Base64 lines of a
// template file, gathered in one list shared by every generator of the process.
class TARNDECISIONWORKERS_EXPORT TarnDecisionFindGenerator : public QObject
{
    Q_OBJECT
public:
    explicit TarnDecisionFindGenerator(QObject *parent = nullptr);
    // Reads the templates from another file (tests).
    explicit TarnDecisionFindGenerator(const QString &templateFilePath, QObject *parent = nullptr);

    static QList<QByteArray> templateDataList();
    bool isRunning() const;
    int interval() const;

private Q_SLOTS:
    void onTimerTimeout();

private:
    void loadTemplates();

    QTimer *m_timer = nullptr;
    const int m_minInterval = 1000;
    const int m_maxInterval = 10000;
    const int m_maxCount = 6;
    const QUuid m_checkPointId{QStringLiteral("0acd16d5-b1d3-422c-bf9b-cc19a8fbdffb")};
    const QString m_templateFilePath;
};
