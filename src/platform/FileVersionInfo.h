#pragma once

#include <QString>

#include <array>
#include <optional>

namespace platform {

// The four-part version (major, minor, release, build) that the build puts
// into a program file.
using FileVersionNumbers = std::array<quint16, 4>;

class FileVersionInfo
{
public:
    virtual ~FileVersionInfo() = default;

    // The version recorded in the program file; nothing when the file is
    // missing, unreadable, not a program file or carries no version.
    virtual std::optional<FileVersionNumbers> versionOf(const QString &fileName) = 0;
    // The same for the file the running process was started from.
    virtual std::optional<FileVersionNumbers> versionOfRunningProgram() = 0;

    static FileVersionInfo &instance();
};

} // namespace platform
