#pragma once

#include "platform/Shell.h"

#include <QStringList>

namespace platform {

class ShellLinux : public Shell
{
public:
    enum class Kind { Nothing, Url, Program };

    // What open() does with a target: hand a URL to the desktop (web
    // addresses, folders, documents), start a program, or nothing.
    struct Plan
    {
        Kind kind = Kind::Nothing;
        QString url;        // Kind::Url
        QString program;    // Kind::Program: the full path
        QStringList arguments;
        QString workFolder;
    };

    static Plan plan(const QString &target, const QString &parameters, const QString &workFolder);

    void open(const QString &target, const QString &parameters, const QString &workFolder,
              bool show) override;
};

} // namespace platform
