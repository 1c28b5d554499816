// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionfindgenerator.h"

#include "tarndecisionfindrunnable.h"

#include <tarnapihandler/tarnclientfinder.h>

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

// Keeps a list of fingerprint templates shared by the process and starts random bursts of searches
// from it. The constructor loads the file and starts the timer if the shared list has entries;
// each timeout then queues runnables on the global thread pool and picks the next delay. The mutex
// guards the list, which is reached only with it held.
static QMutex &templatesMutex()
{
    static QMutex mutex;
    return mutex;
}

static QList<QByteArray> &templates()
{
    static QList<QByteArray> list;
    return list;
}

TarnDecisionFindGenerator::TarnDecisionFindGenerator(QObject *parent)
    : TarnDecisionFindGenerator(QStringLiteral("d:/template_file"), parent)
{
}

TarnDecisionFindGenerator::TarnDecisionFindGenerator(const QString &templateFilePath,
                                                     QObject *parent)
    : QObject(parent), m_timer(new QTimer(this)), m_templateFilePath(templateFilePath)
{
    connect(m_timer, &QTimer::timeout, this, &TarnDecisionFindGenerator::onTimerTimeout);
    loadTemplates();
    // Tests the shared list, so a generator whose own file gave nothing still runs if another one
    // has loaded templates.
    if (!templateDataList().isEmpty())
        m_timer->start(m_minInterval);
    else
        qWarning().noquote() << tr("Пустой список шаблонов отпечатков пальцев для генерации");
}

QList<QByteArray> TarnDecisionFindGenerator::templateDataList()
{
    QMutexLocker locker(&templatesMutex());
    // Returns a copy made under the lock, so callers can walk it without holding the mutex.
    return templates();
}

bool TarnDecisionFindGenerator::isRunning() const
{
    return m_timer->isActive();
}

int TarnDecisionFindGenerator::interval() const
{
    return m_timer->interval();
}

void TarnDecisionFindGenerator::loadTemplates()
{
    QFile file(m_templateFilePath);
    if (!file.exists()) {
        qWarning().noquote() << m_templateFilePath << "not found";
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        qWarning().noquote()
            << tr("Ошибка при открытии файла %1: %2").arg(m_templateFilePath, file.errorString());
    const QList<QByteArray> lines = file.readAll().split('\n');
    QMutexLocker locker(&templatesMutex());
    for (const QByteArray &line : lines) {
        // Trimming removes the carriage return of Windows line ends, which strict decoding would
        // reject. Lines that are invalid or empty are skipped.
        const auto decoded =
            QByteArray::fromBase64Encoding(line.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            templates().append(decoded.decoded);
    }
}

void TarnDecisionFindGenerator::onTimerTimeout()
{
    auto *finder = TarnClientFinder::instance();
    // Skips this turn while more than one search is waiting. The timer repeats, so it fires again
    // after the same interval.
    if (!finder || finder->queueLength(Tarn::IdentityType(2)) > 1)
        return;
    const QList<QByteArray> list = templateDataList();
    auto *random = QRandomGenerator::global();
    // The upper bound is excluded: with 6 this gives 0 to 5 searches.
    const int count = random->bounded(m_maxCount);
    for (int i = 0; i < count && !list.isEmpty(); ++i) {
        const QByteArray &data = list.at(random->bounded(int(list.size())));
        QThreadPool::globalInstance()->start(
            new TarnDecisionFindRunnable(data, m_checkPointId, QUuid::createUuid()), 0);
    }
    // Gives 1000 to 9999 ms, as bounded(9000) stops at 8999.
    m_timer->start(m_minInterval + random->bounded(m_maxInterval - m_minInterval));
}

#include "moc_tarndecisionfindgenerator.cpp"
