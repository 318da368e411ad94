// The Linux platform: every service the interfaces in src/platform promise is
// created here and nowhere else. A second platform is a folder of its own
// with one such file, chosen in src/platform/CMakeLists.txt.

#include "platform/linux/AutostartLinux.h"
#include "platform/linux/PlatformLinux.h"
#include "platform/linux/ProcessesLinux.h"
#include "platform/linux/ServiceDescriptionsLinux.h"
#include "platform/linux/ShellLinux.h"

namespace platform {

namespace {

QString environmentOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

// Services the process shares.

Autostart &Autostart::instance()
{
    static AutostartLinux autostart;
    return autostart;
}

BookFiles &BookFiles::instance()
{
    static const std::unique_ptr<BookFiles> files = makeBookFilesLinux();
    return *files;
}

DebugOutput &DebugOutput::instance()
{
    // Never destroyed: the logger writes its last line from a static destructor.
    static DebugOutput *const output = makeDebugOutputLinux(QStringLiteral("/dev/log")).release();
    return *output;
}

FileLocks &FileLocks::instance()
{
    // Never destroyed: a book read that the scan left running may still open
    // its file while the program ends.
    static FileLocks *const locks = makeFileLocksLinux().release();
    return *locks;
}

FileVersionInfo &FileVersionInfo::instance()
{
    static const std::unique_ptr<FileVersionInfo> info = makeFileVersionInfoLinux();
    return *info;
}

PrivateFiles &PrivateFiles::instance()
{
    static const std::unique_ptr<PrivateFiles> files = makePrivateFilesLinux();
    return *files;
}

ProcessEnvironment &ProcessEnvironment::instance()
{
    static const std::unique_ptr<ProcessEnvironment> environment = makeProcessEnvironmentLinux();
    return *environment;
}

Processes &Processes::instance()
{
    static ProcessesLinux processes;
    return processes;
}

Shell &Shell::instance()
{
    static ShellLinux shell;
    return shell;
}

SystemInfo &SystemInfo::instance()
{
    static const std::unique_ptr<SystemInfo> info = makeSystemInfoLinux();
    return *info;
}

// Services made for each use.

std::unique_ptr<DebugOutput> DebugOutput::createForSocket(const QString &socketPath)
{
    return makeDebugOutputLinux(socketPath);
}

std::unique_ptr<DesktopEntry> DesktopEntry::create()
{
    return makeDesktopEntryLinux();
}

std::unique_ptr<DisplayScale> DisplayScale::create()
{
    return makeDisplayScaleLinux();
}

std::unique_ptr<DriveEject> DriveEject::create(const QString &busAddress)
{
    return makeDriveEjectLinux(busAddress);
}

std::unique_ptr<DriveFlush> DriveFlush::create()
{
    return makeDriveFlushLinux();
}

std::unique_ptr<ForeignWindow> ForeignWindow::create()
{
    return makeForeignWindowLinux();
}

std::unique_ptr<Notifications> Notifications::create(const Options &options)
{
    return makeNotificationsLinux(options);
}

// KAVRELO_SYSFS_ROOT and KAVRELO_MOUNTINFO let a test present folders as cards.
std::unique_ptr<RemovableDrives> RemovableDrives::create()
{
    return create(environmentOr("KAVRELO_SYSFS_ROOT", QStringLiteral("/sys")),
                  environmentOr("KAVRELO_MOUNTINFO", QStringLiteral("/proc/self/mountinfo")));
}

std::unique_ptr<RemovableDrives> RemovableDrives::create(const QString &sysfsRoot, const QString &mountInfoPath)
{
    return makeRemovableDrivesLinux(sysfsRoot, mountInfoPath);
}

// KAVRELO_SYSTEMD_UNIT_DIR lets a test write the drop-ins into a folder of its own.
std::unique_ptr<ServiceDescriptions> ServiceDescriptions::create()
{
    return std::make_unique<ServiceDescriptionsLinux>(
        environmentOr("KAVRELO_SYSTEMD_UNIT_DIR", QStringLiteral("/etc/systemd/system")));
}

std::unique_ptr<TrayHost> TrayHost::create()
{
    return makeTrayHostLinux();
}

} // namespace platform
