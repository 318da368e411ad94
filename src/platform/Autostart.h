#pragma once

#include <QString>

namespace platform {

// The per-user entry that starts a program when the user logs in.
class Autostart
{
public:
    virtual ~Autostart() = default;

    // Writes the entry named `title`, replacing any entry of that name, to run
    // `program` (a full path) with `parameters` (split into arguments at
    // blanks, double quotes grouping, as QProcess::splitCommand does). False
    // when it cannot be written.
    virtual bool write(const QString &title, const QString &program, const QString &parameters) = 0;

    // Removes the entry named `title`; removing a missing entry succeeds.
    // False when the entry exists but cannot be removed.
    virtual bool remove(const QString &title) = 0;

    static Autostart &instance();
};

} // namespace platform
