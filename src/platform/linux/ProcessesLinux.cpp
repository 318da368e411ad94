/*
 * Lists processes from a folder laid out like /proc. snapshot takes each numeric subfolder as a
 * process id and names it by the file name of its exe link, falling back to the first argument in
 * cmdline; executablePath reads the same link for one id. The root folder is the only state.
 */
#include "platform/linux/ProcessesLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace platform {
namespace {

const QString kDeletedSuffix = QStringLiteral(" (deleted)");

// The target of a symbolic link such as /proc/PID/exe; empty when it cannot
// be read (other users' processes, kernel threads).
QString readLink(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    char buffer[PATH_MAX];
    // readlink does not end the text with a NUL; a result filling the whole buffer may be cut
    // short, so it counts as unreadable.
    const ssize_t length = ::readlink(native.constData(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return {};
    QString target = QFile::decodeName(QByteArray(buffer, static_cast<int>(length)));
    // A program replaced on disk while it runs (an upgrade) still counts
    // under its own name.
    if (target.endsWith(kDeletedSuffix) && !QFileInfo::exists(target))
        target.chop(kDeletedSuffix.size());
    return target;
}

QString fileNamePart(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so the whole string is returned; "/usr/bin/foo" gives
    // "foo".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

ProcessesLinux::ProcessesLinux(const QString &procRoot) : m_root(procRoot) {}

QString ProcessesLinux::nameOf(const QString &pidFolder) const
{
    const QString exe = readLink(pidFolder + QStringLiteral("/exe"));
    if (!exe.isEmpty())
        return fileNamePart(exe);
    QFile cmdline(pidFolder + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    // Arguments are NUL-separated and only the first 64 KiB are read; an empty cmdline yields an
    // empty name.
    const QByteArray all = cmdline.read(64 * 1024);
    const QByteArray argv0 = all.left(all.indexOf('\0') < 0 ? all.size() : all.indexOf('\0'));
    return fileNamePart(QFile::decodeName(argv0));
}

QList<Processes::Entry> ProcessesLinux::snapshot()
{
    QList<Entry> result;
    const QStringList folders = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders) {
        bool ok = false;
        // Non-numeric folders such as "self" are skipped.
        const quint32 pid = folder.toUInt(&ok);
        if (!ok)
            continue;
        // A process whose name cannot be read is still listed, with an empty name.
        result.append({pid, nameOf(m_root + QLatin1Char('/') + folder)});
    }
    return result;
}

QString ProcessesLinux::executablePath(quint32 processId)
{
    return readLink(m_root + QLatin1Char('/') + QString::number(processId) + QStringLiteral("/exe"));
}

quint32 ProcessesLinux::currentProcessId()
{
    return static_cast<quint32>(::getpid());
}

} // namespace platform
