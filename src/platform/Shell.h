#pragma once

#include <QString>

namespace platform {

// Opens documents, folders, web addresses and programs the way the desktop
// would on a double-click. Nothing is reported: a target that cannot be
// opened is passed over in silence.
class Shell
{
public:
    virtual ~Shell() = default;

    // `target` is a web address (anything with a scheme, such as https: or
    // mailto:), a folder, a document or a program; a relative path is taken
    // from `workFolder` (empty: the current folder). `parameters` are split
    // into arguments at blanks, double quotes grouping (QProcess::splitCommand),
    // never run through a shell, and reach programs only. `show` false asks for the target to start hidden, which
    // the desktop may not honour.
    virtual void open(const QString &target, const QString &parameters, const QString &workFolder,
                      bool show) = 0;

    // The system's shell.
    static Shell &instance();
};

} // namespace platform
