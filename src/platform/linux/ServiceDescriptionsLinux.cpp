/*
 * Writes and removes a systemd drop-in that sets a service unit's Description. open() checks the
 * unit name, creates the drop-in folder and checks that it can be written to. set() calls open()
 * and then writes a one-line [Unit] section through QSaveFile, so an existing file is replaced
 * only when the commit succeeds. remove() deletes the file and then the folder, but only when the
 * folder is left empty. Descriptions are reduced to a single line, with percent signs doubled,
 * before they are written.
 */
#include "platform/linux/ServiceDescriptionsLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <unistd.h>

namespace platform {
namespace {

// The characters systemd allows in a unit name; anything else (a slash
// above all) could lead the file out of the unit folder.
bool isValidUnitName(const QString &name)
{
    // Accepts 1 to 240 characters, each a letter, digit, colon, underscore, dot, at sign,
    // backslash or hyphen; anything else, such as a slash or a space, fails the match.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9:_.@\\\\-]{1,240}$"));
    // "." and ".." are made only of allowed characters, so they must be refused here by name.
    return valid.match(name).hasMatch() && name != QStringLiteral(".") && name != QStringLiteral("..");
}

// One line, and no systemd specifiers: a description cannot add settings
// to the unit.
QString unitValue(const QString &description)
{
    QString value = description;
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // systemd reads % as the start of a specifier, so "50%" must become "50%%" to be stored
    // literally.
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // systemd treats a line that ends in a backslash as continuing onto the next line; the added
    // space stops that joining.
    if (value.endsWith(QLatin1Char('\\')))
        value += QLatin1Char(' ');
    return value;
}

bool isWritableFolder(const QString &path)
{
    // A folder needs both write and search permission before entries can be created or deleted in
    // it; access() tests these against the real user ID.
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

} // namespace

ServiceDescriptionsLinux::ServiceDescriptionsLinux(const QString &unitRoot) : m_root(unitRoot) {}

QString ServiceDescriptionsLinux::dropInPath(const QString &name) const
{
    // With root "/etc/systemd/system" and name "foo", this gives
    // "/etc/systemd/system/foo.service.d/description.conf"; the name is not checked here.
    return m_root + QLatin1Char('/') + name + QStringLiteral(".service.d/description.conf");
}

bool ServiceDescriptionsLinux::open(const QString &name)
{
    if (!isValidUnitName(name))
        return false;
    const QString folder = QFileInfo(dropInPath(name)).absolutePath();
    // mkpath also succeeds when the folder already exists, so an existing read-only folder is
    // caught only by the write check.
    return QDir().mkpath(folder) && isWritableFolder(folder);
}

bool ServiceDescriptionsLinux::set(const QString &name, const QString &description, QString *error)
{
    // The reason is stored only when the caller passed a place for it; the lambda always returns
    // false, so each failure is a single `return fail(...)`.
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!open(name))
        return fail(QStringLiteral("The configuration of the service %1 cannot be opened").arg(name));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves any
    // earlier description in place.
    QSaveFile file(dropInPath(name));
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Failed to write the service description: ") + file.errorString());
    // A failed write makes commit() return false, so only the commit's result needs checking.
    file.write(QStringLiteral("[Unit]\nDescription=%1\n").arg(unitValue(description)).toUtf8());
    if (!file.commit())
        return fail(QStringLiteral("Failed to write the service description: ") + file.errorString());
    return true;
}

bool ServiceDescriptionsLinux::remove(const QString &name)
{
    if (!isValidUnitName(name))
        return false;
    const QString path = dropInPath(name);
    const QString folder = QFileInfo(path).absolutePath();
    // A missing folder, a folder that cannot be written, or a file that is absent or cannot be
    // deleted all give false.
    if (!QFileInfo(folder).isDir() || !isWritableFolder(folder) || !QFile::remove(path))
        return false;
    // QDir::rmdir refuses a folder that is not empty, so other drop-ins in it keep the folder; its
    // result does not affect the return value.
    QDir(m_root).rmdir(QFileInfo(folder).fileName()); // only when nothing else is left in it
    return true;
}

} // namespace platform
