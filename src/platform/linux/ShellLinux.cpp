#include "platform/linux/ShellLinux.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {
namespace {

// A web address or any other URL with a scheme. A one-letter scheme would be
// a Windows drive ("C:/x"); a path never counts as a URL.
bool isUrl(const QString &target)
{
    if (target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1Char('.')))
        return false;
    const QUrl url(target, QUrl::StrictMode);
    return url.isValid() && url.scheme().size() > 1;
}

// Files on FAT cards and many shares carry the executable bit whatever they
// hold, so only real programs (binaries, scripts) are started; every other
// file is a document.
bool isProgram(const QFileInfo &info)
{
    if (!info.isFile() || !info.isExecutable())
        return false;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent);
    for (const char *name : {"application/x-executable", "application/x-pie-executable",
                             "application/x-sharedlib", "application/x-shellscript"}) {
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

} // namespace

ShellLinux::Plan ShellLinux::plan(const QString &target, const QString &parameters,
                                  const QString &workFolder)
{
    Plan result;
    if (target.trimmed().isEmpty())
        return result;
    if (isUrl(target)) {
        result.kind = Kind::Url;
        result.url = QUrl(target, QUrl::StrictMode).toString();
        return result;
    }
    const QDir base(workFolder.isEmpty() ? QDir::currentPath() : workFolder);
    QFileInfo info(base.absoluteFilePath(target));
    if (!info.exists() && !target.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(target);
        if (found.isEmpty())
            return result;
        info = QFileInfo(found);
    }
    if (!info.exists())
        return result;
    if (isProgram(info)) {
        result.kind = Kind::Program;
        result.program = info.absoluteFilePath();
        result.arguments = QProcess::splitCommand(parameters);
        result.workFolder = workFolder.isEmpty() ? QDir::currentPath() : base.absolutePath();
        return result;
    }
    result.kind = Kind::Url;
    result.url = QUrl::fromLocalFile(info.absoluteFilePath()).toString();
    return result;
}

void ShellLinux::open(const QString &target, const QString &parameters, const QString &workFolder,
                      bool show)
{
    // Desktops have no common way to start a window hidden.
    Q_UNUSED(show);
    const Plan p = plan(target, parameters, workFolder);
    switch (p.kind) {
    case Kind::Nothing:
        break;
    case Kind::Url:
        QDesktopServices::openUrl(QUrl(p.url));
        break;
    case Kind::Program:
        QProcess::startDetached(p.program, p.arguments, p.workFolder);
        break;
    }
}

} // namespace platform
