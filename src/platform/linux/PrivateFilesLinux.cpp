/*
 * Creates folders and files that only their owner may read or write, tells whether a regular file
 * grants any group or other permission, and narrows a file's mode back to owner read and write.
 * The class keeps no state, so its methods need no particular order. Each method returns true on
 * success; on failure it returns false and, when given an error pointer, fills it through failed
 * with a message built from the system error.
 */
#include "platform/PrivateFiles.h"
#include "platform/linux/PlatformLinux.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr mode_t OwnerOnlyFolder = 0700;
constexpr mode_t OwnerOnlyFile = 0600;
constexpr mode_t GroupAndOthers = 077;

// Always returns false, so callers can return its result directly; error may be null, and the
// message reads "what path: system text".
bool failed(QString *error, const QString &what, const QString &path, int err)
{
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
    return false;
}

class PrivateFilesLinux final : public PrivateFiles
{
public:
    bool makeFolder(const QString &path, QString *error) override
    {
        // A relative path is taken from the current folder and cleaned of "." and "..": from
        // /home/u, "a/../b" becomes /home/u/b, walked as /home, /home/u, /home/u/b.
        const QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(path));
        QString prefix;
        for (const QString &part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            prefix += QLatin1Char('/') + part;
            const QByteArray native = QFile::encodeName(prefix);
            struct stat st{};
            // A component that already exists is left as it is, so an existing folder keeps its
            // own mode.
            if (::stat(native.constData(), &st) == 0)
                continue;
            // The mode is limited by the umask further, never widened.
            if (::mkdir(native.constData(), OwnerOnlyFolder) != 0 && errno != EEXIST)
                return failed(error, QStringLiteral("Cannot create the folder"), prefix, errno);
        }
        // A last component that exists but is a regular file passes the loop, so the final check
        // reports it as ENOTDIR.
        struct stat st{};
        if (::stat(QFile::encodeName(clean).constData(), &st) != 0)
            return failed(error, QStringLiteral("Cannot create the folder"), clean, errno);
        if (!S_ISDIR(st.st_mode))
            return failed(error, QStringLiteral("Cannot create the folder"), clean, ENOTDIR);
        return true;
    }

    bool createFile(const QString &path, QString *error) override
    {
        // O_EXCL fails if anything already exists at the path, and O_NOFOLLOW refuses a symbolic
        // link as the last component; the new file stays empty.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, OwnerOnlyFile);
        if (fd < 0)
            return failed(error, QStringLiteral("Cannot create the file"), path, errno);
        ::close(fd);
        return true;
    }

    bool isOpenToOthers(const QString &path) override
    {
        struct stat st{};
        // stat follows links; false when the path cannot be read or is not a regular file. Mode
        // 0644 & 077 gives 044, so true; 0600 gives false.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
               && (st.st_mode & GroupAndOthers) != 0;
    }

    bool restrict(const QString &path, QString *error) override
    {
        // Checked and changed through one descriptor, so that only the user's
        // own regular file is changed, even if the entry is swapped meanwhile.
        const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return failed(error, QStringLiteral("Cannot change the mode of"), path, errno);
        struct stat st{};
        int err = 0;
        // err keeps the first failure, and the descriptor is closed on every path before
        // reporting; fchmod does not accept an O_PATH descriptor, so the mode is set through its
        // /proc/self/fd entry.
        if (::fstat(fd, &st) != 0)
            err = errno;
        else if (!S_ISREG(st.st_mode))
            err = EINVAL;
        else if (st.st_uid != ::geteuid())
            err = EPERM;
        else if (::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), OwnerOnlyFile) != 0)
            err = errno;
        ::close(fd);
        if (err != 0)
            return failed(error, QStringLiteral("Cannot change the mode of"), path, err);
        return true;
    }

    bool restrictOpenFile(int descriptor, QString *error) override
    {
        // The descriptor stays open and owned by the caller.
        if (::fchmod(descriptor, OwnerOnlyFile) != 0)
            return failed(error, QStringLiteral("Cannot change the mode of"),
                          QStringLiteral("an open file"), errno);
        return true;
    }
};

} // namespace

std::unique_ptr<PrivateFiles> makePrivateFilesLinux()
{
    return std::make_unique<PrivateFilesLinux>();
}

} // namespace platform
