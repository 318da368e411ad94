#include "platform/linux/AutostartLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {
namespace {

// Characters that make an Exec argument need quotes (Desktop Entry
// Specification, "The Exec key").
bool needsQuotes(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// Inside quotes ", `, $ and \ take a backslash; % is written %% everywhere
// so that no field code can be formed.
QString quoted(const QString &argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString execArgument(const QString &argument)
{
    return needsQuotes(argument) ? quoted(argument) : argument;
}

// The general escapes of a desktop file's string values, applied after the
// Exec quoting: a backslash is doubled and control characters are escaped,
// so a value always stays on its own line.
QString escapeValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QString AutostartLinux::entryPath(const QString &title)
{
    // A title names the file only: a slash cannot lead out of the folder.
    QString fileName = title;
    fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + fileName + QStringLiteral(".desktop");
}

QString AutostartLinux::execValue(const QString &program, const QStringList &arguments)
{
    QString value = quoted(program) + QLatin1Char(' ');
    QStringList rest;
    for (const QString &argument : arguments)
        rest.append(execArgument(argument));
    value += rest.join(QLatin1Char(' '));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

bool AutostartLinux::write(const QString &title, const QString &program, const QString &parameters)
{
    const QString path = entryPath(title);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeValue(title),
                                  escapeValue(execValue(program, QProcess::splitCommand(parameters))));
    file.write(text.toUtf8());
    return file.commit();
}

bool AutostartLinux::remove(const QString &title)
{
    const QString path = entryPath(title);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    return QFile::remove(path);
}

} // namespace platform
