#include "platform/linux/ServiceDescriptionsLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>
#include <unistd.h>

namespace platform {
namespace {

// The characters systemd allows in a unit name; anything else (a slash
// above all) could lead the file out of the unit folder.
bool isValidUnitName(const QString &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9:_.@\\\\-]{1,240}$"));
    return valid.match(name).hasMatch() && name != QStringLiteral(".") && name != QStringLiteral("..");
}

// One line, and no systemd specifiers: a description cannot add settings
// to the unit.
QString unitValue(const QString &description)
{
    QString value = description;
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (value.endsWith(QLatin1Char('\\')))
        value += QLatin1Char(' ');
    return value;
}

bool isWritableFolder(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

} // namespace

ServiceDescriptionsLinux::ServiceDescriptionsLinux(const QString &unitRoot) : m_root(unitRoot) {}

QString ServiceDescriptionsLinux::dropInPath(const QString &name) const
{
    return m_root + QLatin1Char('/') + name + QStringLiteral(".service.d/description.conf");
}

bool ServiceDescriptionsLinux::set(const QString &name, const QString &description)
{
    if (!isValidUnitName(name))
        return false;
    const QString path = dropInPath(name);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder) || !isWritableFolder(folder))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("Failed to write the service description: " +
                                 file.errorString().toStdString());
    file.write(QStringLiteral("[Unit]\nDescription=%1\n").arg(unitValue(description)).toUtf8());
    if (!file.commit())
        throw std::runtime_error("Failed to write the service description: " +
                                 file.errorString().toStdString());
    return true;
}

bool ServiceDescriptionsLinux::remove(const QString &name)
{
    if (!isValidUnitName(name))
        return false;
    const QString path = dropInPath(name);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() || !isWritableFolder(folder) || !QFile::remove(path))
        return false;
    QDir(m_root).rmdir(QFileInfo(folder).fileName()); // only when nothing else is left in it
    return true;
}

} // namespace platform
