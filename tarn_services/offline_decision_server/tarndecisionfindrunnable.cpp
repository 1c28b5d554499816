// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionfindrunnable.h"

#include <tarnapihandler/tarnclientfinder.h>

#include <QLoggingCategory>

// Sends one template to the client finder when a pool thread calls run, and logs whether that
// worked. It keeps its own values for the template and both ids, since it runs later than it is
// created.
TarnDecisionFindRunnable::TarnDecisionFindRunnable(const QByteArray &templateData,
                                                   const QUuid &checkPointId, const QUuid &queryId)
    : m_templateData(templateData), m_checkPointId(checkPointId), m_queryId(queryId)
{
}

void TarnDecisionFindRunnable::run()
{
    // Looked up at run time; without a finder the warning is logged.
    auto *finder = TarnClientFinder::instance();
    if (finder && finder->findClient(m_templateData, Tarn::IdentityType(2), m_queryId,
                                     m_checkPointId, Tarn::TarnCardType(0)))
        qDebug() << "sended template image";
    else
        qWarning() << "error sending template image";
}
