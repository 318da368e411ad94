#include "platform/DriveFlush.h"
#include "platform/linux/PlatformLinux.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {
namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// O_PATH is not enough for syncfs; a plain read-only open works for folders
// and files alike.
int openForSync(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// Since Linux 5.8 syncfs reports every writeback error of the file system
// since the descriptor was opened, not only those of its own writing.
FlushResult syncDescriptor(int fd, const QString &path)
{
    int result;
    do {
        result = ::syncfs(fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return {false, QStringLiteral("writing %1 to the medium failed: %2").arg(path, systemError(errno))};
    return {true, QString()};
}

// Writes the block device's pending data to the medium. A device node that
// does not exist has nothing pending.
FlushResult syncBlockDevice(const QString &deviceName)
{
    const QString node = QStringLiteral("/dev/") + deviceName;
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return {true, QString()};
        return {false, QStringLiteral("cannot open %1: %2").arg(node, systemError(error))};
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
        ::close(fd);
        return {true, QString()};
    }
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        return {false, QStringLiteral("writing %1 to the medium failed: %2").arg(node, systemError(error))};
    return {true, QString()};
}

class HeldFileSystemLinux final : public HeldFileSystem
{
public:
    HeldFileSystemLinux(const QString &path, const QString &deviceName) : m_path(path), m_deviceName(deviceName)
    {
        m_fd = openForSync(path);
        if (m_fd < 0) {
            m_openError = errno;
            return;
        }
        struct stat st{};
        if (::fstat(m_fd, &st) != 0) {
            m_openError = errno;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_device = st.st_dev;
    }
    ~HeldFileSystemLinux() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldFileSystemLinux(const HeldFileSystemLinux &) = delete;
    HeldFileSystemLinux &operator=(const HeldFileSystemLinux &) = delete;

    FlushResult flush() override
    {
        if (m_fd < 0)
            return {false, QStringLiteral("cannot open %1: %2").arg(m_path, systemError(m_openError))};
        FlushResult result = syncDescriptor(m_fd, m_path);
        // The daemon of a FUSE card has handed its data to the card's
        // device, whose pending data syncfs does not reach.
        if (result.ok && !m_deviceName.isEmpty() && needsFileSync())
            result = syncBlockDevice(m_deviceName);
        return result;
    }

    bool holds(const QString &path) const override
    {
        if (m_fd < 0)
            return false;
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == m_device;
    }

    FreeSpace freeSpace() const override
    {
        struct statvfs st{};
        if (m_fd < 0 || ::fstatvfs(m_fd, &st) != 0)
            return {};
        return {static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize),
                static_cast<qint64>(st.f_frsize)};
    }

    bool needsFileSync() const override
    {
        // syncfs on a FUSE mount stops at the kernel: the daemon that owns
        // the medium only hears of each file's fsync.
        constexpr decltype(statfs::f_type) FuseSuperMagic = 0x65735546;
        struct statfs st{};
        return m_fd >= 0 && ::fstatfs(m_fd, &st) == 0 && st.f_type == FuseSuperMagic;
    }

private:
    QString m_path;
    QString m_deviceName;
    int m_fd = -1;
    int m_openError = 0;
    dev_t m_device = 0;
};

class DriveFlushLinux final : public DriveFlush
{
public:
    FlushResult flush(const QString &pathOnCard) override
    {
        const int fd = openForSync(pathOnCard);
        if (fd < 0)
            return {false, QStringLiteral("cannot open %1: %2").arg(pathOnCard, systemError(errno))};
        const FlushResult result = syncDescriptor(fd, pathOnCard);
        ::close(fd);
        return result;
    }

    std::unique_ptr<HeldFileSystem> hold(const QString &pathOnCard) override
    {
        return std::make_unique<HeldFileSystemLinux>(pathOnCard, QString());
    }

    std::unique_ptr<HeldFileSystem> holdCard(const QString &pathOnCard, const QString &deviceName) override
    {
        // Only a plain device name: never a path leading elsewhere.
        const bool plain = !deviceName.isEmpty() && !deviceName.contains(QLatin1Char('/'))
                           && deviceName != QLatin1String(".") && deviceName != QLatin1String("..");
        return std::make_unique<HeldFileSystemLinux>(pathOnCard, plain ? deviceName : QString());
    }
};

} // namespace

std::unique_ptr<DriveFlush> makeDriveFlushLinux()
{
    return std::make_unique<DriveFlushLinux>();
}

} // namespace platform
