#include "platform/FileLocks.h"
#include "platform/linux/PlatformLinux.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Leases are refused (EAGAIN, EBUSY) only when another process holds the file
// open in a conflicting way; any other refusal means the file system or our
// permissions do not support leases, and the file is then treated as free.
bool leaseRefusedByOthers(int err)
{
    return err == EAGAIN || err == EBUSY;
}

// While we hold a lease, another process's open breaks it and the kernel
// signals us, by default with SIGIO, whose default action ends the program.
// SIGURG is ignored by default, so a break during our short check is harmless.
bool takeLease(int fd, int type)
{
    ::fcntl(fd, F_SETSIG, SIGURG);
    return ::fcntl(fd, F_SETLEASE, type) == 0;
}

// openRegularReadOnly's error for anything that is not a regular file.
constexpr int NotRegular = -1;

int openRegularReadOnly(const QString &path, int *err)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK so that a FIFO in place of the file cannot block the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : NotRegular;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FileStamp fileStampOf(const struct stat &st)
{
    FileStamp result;
    result.exists = true;
    result.device = quint64(st.st_dev);
    result.inode = quint64(st.st_ino);
    result.size = qint64(st.st_size);
    result.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    result.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return result;
}

FileStamp FileLocks::stamp(const QString &path)
{
    struct stat st{};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return fileStampOf(st);
}

namespace {

class FileLocksLinux final : public FileLocks
{
public:
    bool canOpenExclusively(const QString &path) override
    {
        if (path.isEmpty())
            return false;
        int err = 0;
        const int fd = openRegularReadOnly(path, &err);
        if (fd < 0)
            return false;
        bool free = true;
        if (takeLease(fd, F_WRLCK))
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        else
            free = !leaseRefusedByOthers(errno);
        ::close(fd);
        return free;
    }

    int openReadRefusingWriters(const QString &path, QString *error) override
    {
        auto fail = [&](const QString &message) {
            if (error)
                *error = message;
            return -1;
        };
        if (path.isEmpty())
            return fail(QStringLiteral("No file name given"));
        int err = 0;
        const int fd = openRegularReadOnly(path, &err);
        if (fd < 0) {
            if (err == EISDIR)
                return fail(QStringLiteral("Cannot open \"%1\": it is a folder").arg(path));
            if (err == NotRegular)
                return fail(QStringLiteral("Cannot open \"%1\": it is not a regular file").arg(path));
            return fail(QStringLiteral("Cannot open \"%1\": %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(err))));
        }
        // Reads of a regular file never block; clearing the flag is for
        // whoever reads through the descriptor as if it were opened plainly.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (takeLease(fd, F_RDLCK)) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        } else if (leaseRefusedByOthers(errno)) {
            ::close(fd);
            return fail(QStringLiteral("Cannot open \"%1\": another program is writing to it")
                            .arg(path));
        }
        return fd;
    }
};

} // namespace

std::unique_ptr<FileLocks> makeFileLocksLinux()
{
    return std::make_unique<FileLocksLinux>();
}

} // namespace platform
