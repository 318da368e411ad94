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

    // The shell in use: the one handed to replaceInstance, else the system's.
    static Shell &instance();

    // Tests put a recording shell in place so that nothing is really opened;
    // nullptr puts the system's shell back. The caller keeps ownership.
    static void replaceInstance(Shell *shell) { s_replacement = shell; }

private:
    static inline Shell *s_replacement = nullptr;
};

} // namespace platform
