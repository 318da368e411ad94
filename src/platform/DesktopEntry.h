#pragma once

#include <QList>
#include <QString>

#include <memory>

namespace platform {

// One quick link of the application's launcher entry (a Desktop Action that
// opens the address in the user's browser).
struct DesktopLink
{
    QString name; // shown in the launcher's menu, e.g. "Legimus"
    QString url;  // a web address with a scheme
};

struct DesktopEntrySpec
{
    QString id;      // the file name without ".desktop"
    QString name;    // the application's name
    QString program; // the program file to start
    QString icon;    // icon name or file; may be empty
    QList<DesktopLink> links;
};

// The application's desktop entry in $XDG_DATA_HOME/applications, which
// launchers and docks show with its links, as the Windows taskbar shows a
// jump list.
class DesktopEntry
{
public:
    virtual ~DesktopEntry() = default;

    // Writes (replaces) the entry. Returns false with an English reason in
    // *error when a link is no web address or the file cannot be written; the
    // old file then stays as it was.
    virtual bool write(const DesktopEntrySpec &spec, QString *error = nullptr) = 0;

    // Where the entry with that id is written.
    virtual QString filePath(const QString &id) const = 0;

    static std::unique_ptr<DesktopEntry> create();
};

} // namespace platform
