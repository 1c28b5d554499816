// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "signalrecorder.h"

#include <checks/iconflictfunction.h>

#include <QJsonDocument>

// Turns the signals of a check into texts in the order they arrive, and keeps the found problems
// beside them. The constructor makes the connections, and the tests then read the lists or clear
// them between two runs. The recorder is a child of the check, so whoever owns it separately must
// destroy it before the check.
SignalRecorder::SignalRecorder(IConflictFunction *check) : QObject(check)
{
    // Direct: a check run on another thread is recorded as it goes, read after that thread ends.
    const auto direct = Qt::DirectConnection;
    connect(
        check, &IConflictFunction::error, this,
        [this](const QString &text) { m_texts.append(QStringLiteral("error(%1)").arg(text)); },
        direct);
    connect(
        check, &IConflictFunction::message, this,
        [this](const QString &text) { m_texts.append(QStringLiteral("message(%1)").arg(text)); },
        direct);
    connect(
        check, &IConflictFunction::progress, this,
        [this](const QString &name, int value, int count, const QString &text) {
            // One arg() call with several strings fills the places in a single pass, so a "%1"
            // inside a name or text is not replaced in turn.
            m_texts.append(QStringLiteral("progress(%1,%2,%3,%4)")
                               .arg(name, QString::number(value), QString::number(count), text));
        },
        direct);
    connect(
        check, &IConflictFunction::closeProgress, this,
        [this](const QString &name) {
            m_texts.append(QStringLiteral("closeProgress(%1)").arg(name));
        },
        direct);
    connect(
        check, &IConflictFunction::newProblemFound, this,
        [this](const Problem &problem) {
            m_problems.append(problem);
            m_texts.append(QStringLiteral("problem(%1,%2,%3)")
                               .arg(QString::number(problem.number), QString::number(problem.kind),
                                    dataText(problem.data)));
        },
        direct);
}

QStringList SignalRecorder::texts(const QString &kind) const
{
    QStringList result;
    for (const QString &text : m_texts) {
        // The bracket makes the whole kind match: "pro" finds nothing instead of both "progress"
        // and "problem".
        if (text.startsWith(kind + QLatin1Char('(')))
            result.append(text);
    }
    return result;
}

void SignalRecorder::clear()
{
    m_texts.clear();
    m_problems.clear();
}

QString SignalRecorder::dataText(const QVariant &data)
{
    // Missing data shows as "-", distinct from an empty map, which gives "{}".
    if (!data.isValid())
        return QStringLiteral("-");
    return QString::fromUtf8(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact));
}
