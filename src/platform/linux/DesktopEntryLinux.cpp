/*
 * Writes a Desktop Entry file in the user's applications folder that runs one program and, for
 * each link, an action that opens it with xdg-open. Exec values go through two layers:
 * quoteArgument quotes each argument, then escapeValue applies the key file's string escapes to
 * the joined line, as it does to Name and Icon. write builds the whole text before touching the
 * disk and refuses an unusable id or a link that is no absolute URL, so nothing is written then.
 * The text goes through QSaveFile, so a failed write leaves any earlier file as it was.
 */
#include "platform/DesktopEntry.h"
#include "platform/linux/PlatformLinux.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace platform {
namespace {

// A string value of a key file: backslash and control characters escaped.
QString escapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A leading blank becomes \s so a reader that trims whitespace after "=" keeps it; blanks
        // further in are left as they are.
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

// One argument of an Exec line, always quoted so that no character of it can
// end the argument, start another or reach a shell; "%" is doubled so that it
// is no field code.
QString quoteArgument(const QString &argument)
{
    // Example: 50% a$ becomes "50%% a\$", and escapeValue then writes that backslash as \\.
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

QString execLine(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &a : arguments)
        quoted << quoteArgument(a);
    // The key file escapes go over the quoted line as a whole, since a reader unescapes the value
    // first and only then splits the Exec arguments.
    return escapeValue(quoted.join(QLatin1Char(' ')));
}

class DesktopEntryLinux final : public DesktopEntry
{
public:
    bool write(const DesktopEntrySpec &spec, QString *error) override
    {
        const auto failed = [error](const QString &why) {
            if (error)
                *error = why;
            return false;
        };
        // The id names the file alone: a slash would lead out of the folder, a leading dot would
        // hide the file, and an empty id would leave just ".desktop".
        if (spec.id.isEmpty() || spec.id.contains(QLatin1Char('/')) || spec.id.startsWith(QLatin1Char('.')))
            return failed(QStringLiteral("invalid desktop entry id \"%1\"").arg(spec.id));

        QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.5\n");
        text += QStringLiteral("Name=") + escapeValue(spec.name) + QLatin1Char('\n');
        text += QStringLiteral("Exec=") + execLine({spec.program}) + QLatin1Char('\n');
        if (!spec.icon.isEmpty())
            text += QStringLiteral("Icon=") + escapeValue(spec.icon) + QLatin1Char('\n');
        text += QStringLiteral("Terminal=false\n");

        QString actions;
        QString sections;
        for (qsizetype i = 0; i < spec.links.size(); ++i) {
            const DesktopLink &link = spec.links.at(i);
            // Only an absolute URL with a scheme passes; written FullyEncoded, it keeps no blank
            // that could split the argument.
            const QUrl url(link.url, QUrl::StrictMode);
            if (!url.isValid() || url.scheme().isEmpty() || url.isRelative())
                return failed(QStringLiteral("\"%1\" is no web address").arg(link.url));
            // Actions are named link1, link2 and so on in the order of spec.links; each is listed
            // with a closing ";" and gets its own section after the main group.
            const QString action = QStringLiteral("link%1").arg(i + 1);
            actions += action + QLatin1Char(';');
            sections += QStringLiteral("\n[Desktop Action ") + action + QStringLiteral("]\n");
            sections += QStringLiteral("Name=") + escapeValue(link.name) + QLatin1Char('\n');
            sections += QStringLiteral("Exec=")
                        + execLine({QStringLiteral("xdg-open"), url.toString(QUrl::FullyEncoded)})
                        + QLatin1Char('\n');
        }
        // Without links the Actions key is left out altogether.
        if (!actions.isEmpty())
            text += QStringLiteral("Actions=") + actions + QLatin1Char('\n');
        text += sections;

        // filePath reads GenericDataLocation at each call.
        const QString path = filePath(spec.id);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return failed(QStringLiteral("cannot create the folder of %1").arg(path));
        QSaveFile file(path);
        const QByteArray bytes = text.toUtf8();
        // A short write counts as a failure; only commit puts the new file in place, once all of
        // it is written.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return failed(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return true;
    }

    QString filePath(const QString &id) const override
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications/")
               + id + QStringLiteral(".desktop");
    }
};

} // namespace

std::unique_ptr<DesktopEntry> makeDesktopEntryLinux()
{
    return std::make_unique<DesktopEntryLinux>();
}

} // namespace platform
