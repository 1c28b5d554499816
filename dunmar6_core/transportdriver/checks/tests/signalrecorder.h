// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <checks/problem.h>

#include <QList>
#include <QObject>
#include <QStringList>

class IConflictFunction;

// The five signals of a check as one ordered list of texts that a table compares:
// "error(text)", "message(text)", "progress(name,value,count,text)", "closeProgress(name)"
// and "problem(number,kind,data as compact JSON)". The findings are kept as well.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    explicit SignalRecorder(IConflictFunction *check);

    QStringList texts() const { return m_texts; }
    QList<Problem> problems() const { return m_problems; }
    // The texts of one kind only ("error", "progress", ...), in order.
    QStringList texts(const QString &kind) const;
    void clear();

    static QString dataText(const QVariant &data);

private:
    QStringList m_texts;
    QList<Problem> m_problems;
};
