// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "scriptinput.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

// Turns standard input into line() signals inside the event loop: the notifier calls read() when
// there is input, and m_pending keeps an unfinished line until its newline arrives.
ScriptInput::ScriptInput(QObject *parent)
    : QObject(parent), m_input(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&m_input, &QSocketNotifier::activated, this, &ScriptInput::read);
}

void ScriptInput::printLine(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is block-buffered, so without the flush a waiting reader would not
    // see the line.
    std::fflush(stdout);
}

void ScriptInput::read()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or an error. A descriptor at its end stays readable, so the notifier would keep
    // firing if left enabled.
    if (count <= 0) {
        m_input.setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    m_pending.append(buffer, count);
    qsizetype end = 0;
    // One read may hold several lines or part of one: "a 1\nb" emits "a 1" and leaves "b" pending.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QStringList words =
            QString::fromUtf8(m_pending.left(end)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        m_pending.remove(0, end + 1);
        if (words.isEmpty())
            continue;
        if (words.first() == QStringLiteral("quit")) {
            // Lines already read after "quit" are dropped.
            QCoreApplication::quit();
            return;
        }
        Q_EMIT line(words);
    }
}

#include "moc_scriptinput.cpp"
