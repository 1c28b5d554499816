// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QRunnable>
#include <QUuid>

// One fingerprint search of the find generator, handed to the client finder from the global
// thread pool; the answer is not awaited.
class TarnDecisionFindRunnable : public QRunnable
{
public:
    TarnDecisionFindRunnable(const QByteArray &templateData, const QUuid &checkPointId,
                             const QUuid &queryId);

    void run() override;

private:
    QByteArray m_templateData;
    QUuid m_checkPointId;
    QUuid m_queryId;
};
