/*
 * Holds a file open from a child shell that turns into a sleep, so another process keeps it until
 * the holder is destroyed or sixty seconds pass.
 */
#include "FileHolder.h"

FileHolder::FileHolder(const QString &path, Mode mode)
{
    // The shell opens the file on descriptor 3, reports, and becomes a sleep
    // that inherits the descriptor.
    const QString script = mode == Mode::Write
        ? QStringLiteral("exec 3>>\"$1\" && echo ready && exec sleep 60")
        : QStringLiteral("exec 3<\"$1\" && echo ready && exec sleep 60");
    m_process.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), script, QStringLiteral("sh"), path});
    if (!m_process.waitForStarted(5000))
        return;
    while (m_process.state() == QProcess::Running && !m_process.canReadLine())
        m_process.waitForReadyRead(5000);
    // The && chain prints "ready" only after the open succeeded; a failed open ends the shell, the
    // loop stops, and m_holding stays false.
    m_holding = m_process.readLine().trimmed() == "ready";
}

FileHolder::~FileHolder()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
