#pragma once

#include "platform/Autostart.h"

#include <QStringList>

namespace platform {

// XDG autostart: $XDG_CONFIG_HOME/autostart/<title>.desktop.
class AutostartLinux : public Autostart
{
public:
    bool write(const QString &title, const QString &program, const QString &parameters) override;
    bool remove(const QString &title) override;

    // The entry's file for `title`; read at every call, so XDG_CONFIG_HOME
    // may change between calls.
    static QString entryPath(const QString &title);

    // The Exec value as it stands in the file: the quoted program, one blank,
    // then the arguments, each quoted where the Desktop Entry rules ask for it.
    static QString execValue(const QString &program, const QStringList &arguments);
};

} // namespace platform
