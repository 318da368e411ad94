/*
 * Implements SystemInfo for Linux: the effective user's login name comes from the password
 * database, and the computer name is the host name cut at its first dot. Each returns an empty
 * string when the system call fails.
 */
#include "platform/SystemInfo.h"
#include "platform/linux/PlatformLinux.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

class SystemInfoLinux : public SystemInfo
{
public:
    QString userName() override
    {
        // sysconf returns -1 when the system sets no limit; the buffer then falls back to 16384
        // bytes.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
        passwd entry{};
        passwd *found = nullptr;
        // getpwuid_r returns 0 and leaves found null when the user has no entry, so both results
        // are checked.
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return {};
        return QFile::decodeName(found->pw_name);
    }

    QString computerName() override
    {
        char name[256] = {};
        // Passing one byte less than the buffer keeps a final zero in place even if a long name is
        // cut short.
        if (::gethostname(name, sizeof name - 1) != 0)
            return {};
        // The short name, as the machine is known on the local network.
        const QString full = QString::fromLocal8Bit(name);
        // "build7.lab.local" gives "build7"; a name with no dot is returned whole.
        return full.left(full.indexOf(QLatin1Char('.')) < 0 ? full.size() : full.indexOf(QLatin1Char('.')));
    }
};

} // namespace

std::unique_ptr<SystemInfo> makeSystemInfoLinux()
{
    return std::make_unique<SystemInfoLinux>();
}

} // namespace platform
