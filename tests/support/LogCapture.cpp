/*
 * Replaces the logger's "DEBUGSTRINGS" target with a debug-output target writing into this object.
 * It remembers any target it replaced, with its active state, and restores it on destruction.
 * Lines may arrive from other threads, so they are stored under a mutex and read as copies.
 */
#include "support/LogCapture.h"

#include "qcore/LogTargets.h"

namespace {
const QString kCode = QStringLiteral("DEBUGSTRINGS");
}

LogCapture::LogCapture(ILogPtr log) : m_log(std::move(log))
{
    if (m_log->TargetExists(kCode)) {
        m_original = m_log->Target(kCode);
        m_originalActive = m_original->Active();
        m_log->RemoveLogTarget(kCode);
    }
    m_log->AddLogTarget(MakeDebugStringsLogTarget(kCode, QString(), *this))->SetActive(true);
}

LogCapture::~LogCapture()
{
    m_log->RemoveLogTarget(kCode);
    if (m_original)
        m_log->AddLogTarget(m_original)->SetActive(m_originalActive);
}

void LogCapture::write(const QString &line)
{
    std::lock_guard lock(m_mutex);
    m_lines.append(line);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QStringList LogCapture::texts() const
{
    QStringList result;
    for (const QString &line : lines())
        result.append(textOf(line));
    return result;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

QString LogCapture::textOf(const QString &line)
{
    const qsizetype end = line.indexOf(QLatin1String("] "));
    // The header ends at the first "] ", so "[a] b] c" gives "b] c"; a line without one comes back
    // whole.
    return end < 0 ? line : line.mid(end + 2);
}
