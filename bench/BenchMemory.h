#pragma once

// The benchmark's own memory, as the kernel counts it.

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of /proc/self/status in kB (key with its colon, e.g. "VmHWM:"),
// -1 when it cannot be read.
inline qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak RSS to the current RSS (Linux 4.0 and later).
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
