/*
 * Carries out the BookFiles file operations on Linux with POSIX calls, each giving back 0 or the
 * errno of the failure rather than throwing. openForReading opens with O_NONBLOCK, refuses
 * anything but a regular file, then clears the flag and stamps the file from the same fstat.
 * removeTree drives nftw with removeEntry, which can report only through g_removeError, so a mutex
 * lets one removal run at a time. makeBookFilesLinux hands the object out behind the BookFiles
 * interface.
 */
#include "platform/BookFiles.h"
#include "platform/linux/PlatformLinux.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {
namespace {

// The first error of a removal by nftw, which takes a plain function: one
// removal at a time.
std::mutex g_removing;
// Holds the errno of the first entry that failed; nftw stops at removeEntry's first nonzero
// return, so no later error overwrites it.
int g_removeError = 0;

int removeEntry(const char *path, const struct stat *, int kind, struct FTW *)
{
    // FTW_NS (stat failed) and FTW_DNR (folder unreadable) end the walk; errno may be 0 there, so
    // EIO is reported instead.
    if (kind == FTW_NS || kind == FTW_DNR) {
        g_removeError = errno != 0 ? errno : EIO;
        return 1;
    }
    // FTW_DEPTH hands a folder over after everything in it, so remove() meets it empty.
    if (::remove(path) != 0) {
        g_removeError = errno;
        return 1;
    }
    return 0;
}

class BookFilesLinux final : public BookFiles
{
public:
    OpenedFile openForReading(const QString &path) override
    {
        OpenedFile opened;
        // O_NONBLOCK keeps open from waiting, for instance on a FIFO with no writer, before the
        // type check can refuse it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            opened.error = errno;
            return opened;
        }
        // The type is checked on the open descriptor, so it is that of the file actually read,
        // whatever the path names by then.
        struct stat st{};
        int error = 0;
        if (::fstat(fd, &st) != 0)
            error = errno;
        else if (S_ISDIR(st.st_mode))
            error = EISDIR;
        else if (!S_ISREG(st.st_mode))
            error = EINVAL;
        if (error != 0) {
            ::close(fd);
            opened.error = error;
            return opened;
        }
        // Reads of a regular file never block.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        opened.fd = fd;
        opened.stamp = fileStampOf(st);
        return opened;
    }

    FileStamp stampOf(const QString &path, int *error) override
    {
        struct stat st{};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            if (error)
                *error = errno;
            return {};
        }
        if (error)
            *error = 0;
        return fileStampOf(st);
    }

    int makeFolder(const QString &path) override
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), 0777) == 0)
            return 0;
        const int error = errno;
        struct stat st{};
        // EEXIST also comes for a file or a link of that name; lstat counts only a real folder,
        // not a link to one, as made.
        if (error == EEXIST && ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return error;
    }

    int rename(const QString &from, const QString &to) override
    {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            return errno;
        return 0;
    }

    int syncFile(const QString &path) override
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        int result;
        // fsync is retried while a signal interrupts it.
        do {
            result = ::fsync(fd);
        } while (result != 0 && errno == EINTR);
        const int error = result != 0 ? errno : 0;
        ::close(fd);
        return error;
    }

    int removeFile(const QString &path) override
    {
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            return errno;
        return 0;
    }

    int removeTree(const QString &path) override
    {
        // Deepest first, links removed as links, never followed.
        const std::lock_guard<std::mutex> lock(g_removing);
        g_removeError = 0;
        errno = 0;
        // At most 16 descriptors are held open during the walk; FTW_PHYS reports links as entries
        // instead of following them.
        const int result = ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        if (result == 0)
            return 0;
        // When nftw fails on its own (the path missing, say), g_removeError stays 0 and errno,
        // cleared above, tells why.
        return g_removeError != 0 ? g_removeError : (errno != 0 ? errno : EIO);
    }

    bool isReadOnly(const QString &path) override
    {
        struct statvfs vfs{};
        // Also false when statvfs itself fails.
        return ::statvfs(QFile::encodeName(path).constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
    }
};

} // namespace

std::unique_ptr<BookFiles> makeBookFilesLinux()
{
    return std::make_unique<BookFilesLinux>();
}

} // namespace platform
