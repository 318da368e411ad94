/*
 * Builds real file systems to act as memory cards, and runs the tests that need them in a child
 * copy of the program under unshare. runWithRealCards first checks for root, tools and device
 * nodes. It then starts the child with a marker variable that insideNamespace reads; a setup
 * problem becomes a skip or, with KAVRELO_REQUIRE_REAL_FS set, a failure. Inside the child, add
 * makes an image or a tmpfs and mounts it through mountAt, which records each successful mount in
 * m_mounts, and present hands the card to FakeSysfs with its device number. vanish, pin,
 * fillMedium, freeze and thaw then act on those mounts, and the destructor unmounts them newest
 * first.
 */
#include "support/RealCards.h"

#include "support/ChildTestRun.h"
#include "support/FakeSysfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Set only in the child's environment; insideNamespace tests whether it is present, not what it
// holds.
const char ChildVariable[] = "KAVRELO_REAL_CARDS_CHILD";

QString findTool(const QString &name)
{
    QString found = QStandardPaths::findExecutable(name);
    // PATH is searched first, then the usual system folders, since losetup, mkfs.vfat and the like
    // often lie in sbin folders that a PATH may lack.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    return found;
}

// Why real cards cannot be made here, or empty when they can.
QString unavailableReason()
{
    // Checked first: without root no mount can work, so the tool list would not matter.
    if (geteuid() != 0)
        return QStringLiteral("mounting loop devices and file systems needs root");
    // Returns at the first missing tool, so only one is named even when several are absent.
    for (const char *tool : {"unshare", "mount", "umount", "fusefat", "fusermount", "mkfs.vfat", "mkfs.ext2",
                             "losetup", "fsck.fat"}) {
        if (findTool(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(QString::fromLatin1(tool));
    }
    // The FUSE and loop control device nodes must exist as files before any card can be made.
    for (const char *device : {"/dev/fuse", "/dev/loop-control"}) {
        if (!QFile::exists(QString::fromLatin1(device)))
            return QStringLiteral("%1 is missing").arg(QString::fromLatin1(device));
    }
    return QString();
}

} // namespace

void realFileSystemsUnavailable(const QString &reason)
{
    // Only whether the variable is set counts. FAIL and GTEST_SKIP return from this helper alone,
    // so callers write return realFileSystemsUnavailable(...) to end their own test as well.
    if (qEnvironmentVariableIsSet("KAVRELO_REQUIRE_REAL_FS"))
        FAIL() << "real file systems are required here, but " << reason.toStdString();
    else
        GTEST_SKIP() << "no real file systems here: " << reason.toStdString();
}

void runWithRealCards(const char *childTest)
{
    const QString reason = unavailableReason();
    if (!reason.isEmpty())
        return realFileSystemsUnavailable(reason);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    // The filter "*.name" picks the test of that name in any suite. unshare gives the child its
    // own mount and PID namespace with a fresh /proc, and kills it when unshare ends.
    const ChildTestRun run = runTestInChild(
        QStringLiteral("*.%1").arg(QString::fromLatin1(childTest)), env,
        {findTool(QStringLiteral("unshare")), "--mount", "--pid", "--fork", "--kill-child", "--mount-proc"}, 100000);
    ASSERT_TRUE(run.finished) << "the child test hangs\n" << run.output.toStdString();
    // A child that exits non-zero without a single "[ RUN" line never reached a test; that is read
    // as the namespace being refused, and its output becomes the reason.
    if (!run.output.contains("[ RUN") && run.exitCode != 0)
        return realFileSystemsUnavailable(QStringLiteral("no private namespace: ")
                                          + QString::fromLocal8Bit(run.output));
    EXPECT_TRUE(run.passed()) << run.output.toStdString();
}

bool RealCards::insideNamespace() { return qEnvironmentVariableIsSet(ChildVariable); }

RealCards::RealCards(FakeSysfs &sysfs) : m_sysfs(sysfs) {}

RealCards::~RealCards()
{
    // The namespace goes with the child in any case; this only keeps the
    // child's own temporary folders from being emptied through a mount.
    for (auto it = m_mounts.crbegin(); it != m_mounts.crend(); ++it) {
        // Mounts come off newest first, so one lying on top of another goes before it: a
        // FailingWriteback card's ext2 before the tmpfs under its image, a pinned file before its
        // card. Both tools detach lazily, so a busy mount does not stop the teardown.
        if (it->fuse)
            run(findTool(QStringLiteral("fusermount")), {"-u", "-z", it->folder});
        else
            run(findTool(QStringLiteral("umount")), {"-l", it->folder});
    }
}

bool RealCards::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A time-out of 30 seconds, a crash or a non-zero exit counts as failure; m_error then holds
    // the command line, its standard error and QProcess's error text.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                  + QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
        return false;
    }
    return true;
}

bool RealCards::mountAt(const QString &folder, const QStringList &mountArguments, bool fuse)
{
    // The mount point must exist before mount or fusefat can use it; mkpath also makes missing
    // parents.
    QDir().mkpath(folder);
    const QString program = findTool(fuse ? QStringLiteral("fusefat") : QStringLiteral("mount"));
    if (!run(program, mountArguments + QStringList{folder}))
        return false;
    // Recorded only on success, so the destructor never unmounts what was never mounted; add fills
    // in the image field afterwards.
    m_mounts.append({folder, fuse, QString()});
    return true;
}

QString RealCards::add(Kind kind, const QString &label, qint64 sizeBytes, QString *device)
{
    const QString folder = m_sysfs.cardFolder(label);
    const QString base = m_sysfs.basePath();
    const auto sizeOption = [](qint64 bytes) { return QStringLiteral("size=%1").arg(bytes); };
    QString loopDevice;
    // The file is grown to sizeBytes by resize, not written. A FailingWriteback image can
    // therefore be larger than the tmpfs that holds it until its blocks are written.
    const auto makeImage = [&](const QString &path) {
        QFile image(path);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(sizeBytes)) {
            m_error = QStringLiteral("cannot make the image %1").arg(path);
            return false;
        }
        return true;
    };

    switch (kind) {
    case Kind::Fat: {
        // For example, base "/b" and label "K" give "/b/K.img".
        const QString image = base + QStringLiteral("/") + label + QStringLiteral(".img");
        if (!makeImage(image) || !run(findTool(QStringLiteral("mkfs.vfat")), {image})
            || !mountAt(folder, {"-o", "rw+", image}, true))
            return QString();
        // mountAt has just appended this card's entry, so last() is it; image() later finds the
        // image through it.
        m_mounts.last().image = image;
        break;
    }
    case Kind::FatOnLoopDevice: {
        const QString image = base + QStringLiteral("/") + label + QStringLiteral(".img");
        if (!makeImage(image) || !run(findTool(QStringLiteral("mkfs.vfat")), {image}))
            return QString();
        loopDevice = attachLoopDevice(image);
        if (loopDevice.isEmpty())
            return QString();
        // Only the result is kept here. The autoclear flag is set whether or not the mount took,
        // so a failed mount does not leave the device attached.
        const bool mounted = mountAt(folder, {"-o", "rw+", loopDevice}, true);
        // From here the device goes when its last user (the FUSE daemon)
        // closes it, also when this process dies.
        if (!detachWhenUnused(loopDevice) || !mounted)
            return QString();
        m_mounts.last().image = image;
        break;
    }
    case Kind::Ext2: {
        const QString image = base + QStringLiteral("/") + label + QStringLiteral(".img");
        // -F lets mkfs work on a plain file; -m 0 reserves no blocks for root, so the whole size
        // is usable.
        if (!makeImage(image) || !run(findTool(QStringLiteral("mkfs.ext2")), {"-q", "-F", "-m", "0", image})
            || !mountAt(folder, {"-o", "loop", image}, false))
            return QString();
        m_mounts.last().image = image;
        break;
    }
    case Kind::FailingWriteback: {
        // For example, label "K" at 4 MiB gives a 1 MiB tmpfs at /b/backing-K holding
        // /b/backing-K/card.img. The tmpfs is mounted first because the image must lie on it.
        const QString backing = base + QStringLiteral("/backing-") + label;
        const QString image = backing + QStringLiteral("/card.img");
        if (!mountAt(backing, {"-t", "tmpfs", "-o", sizeOption(sizeBytes / 4), "tmpfs"}, false) || !makeImage(image)
            || !run(findTool(QStringLiteral("mkfs.ext2")), {"-q", "-F", "-m", "0", image})
            || !mountAt(folder, {"-o", "loop", image}, false))
            return QString();
        // last() here is the ext2 card, not the backing tmpfs, so image() finds the image by the
        // card's root.
        m_mounts.last().image = image;
        break;
    }
    case Kind::Tmpfs:
    case Kind::WriteProtected:
    case Kind::FewFiles:
        // FewFiles adds the inode limit to the size option, e.g. "size=524288,nr_inodes=12".
        // WriteProtected is turned read-only by a remount of the tmpfs just mounted.
        if (!mountAt(folder,
                     {"-t", "tmpfs", "-o",
                      sizeOption(sizeBytes) + (kind == Kind::FewFiles ? QStringLiteral(",nr_inodes=12") : QString()),
                      "tmpfs"},
                     false)
            || (kind == Kind::WriteProtected && !run(findTool(QStringLiteral("mount")), {"-o", "remount,ro", folder})))
            return QString();
        break;
    }
    // loopDevice stays empty for every kind but FatOnLoopDevice.
    return present(folder, label, device, loopDevice);
}

QString RealCards::adopt(const QString &existing, const QString &label)
{
    const QString folder = m_sysfs.cardFolder(label);
    // A bind mount shows the same file system, so present finds the same device number as the
    // original mount.
    if (!mountAt(folder, {"--bind", existing}, false))
        return QString();
    return present(folder, label, nullptr);
}

QString RealCards::present(const QString &folder, const QString &label, QString *device,
                           const QString &loopDevice)
{
    struct stat st{};
    // The mounted file system's device number goes to FakeSysfs as "major:minor", e.g. major 7 and
    // minor 3 give "7:3". A loop path "/dev/loop3" is passed as "loop3", and an empty one stays
    // empty.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        m_error = QStringLiteral("cannot stat %1").arg(folder);
        return QString();
    }
    return m_sysfs.addCard(label, device, QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)),
                           QFileInfo(loopDevice).fileName());
}

QString RealCards::attachLoopDevice(const QString &image)
{
    QProcess losetup;
    // --find --show attaches the image to a free device and prints its path with a newline, which
    // is trimmed below.
    losetup.start(findTool(QStringLiteral("losetup")), {"--find", "--show", image});
    if (!losetup.waitForFinished(30000) || losetup.exitCode() != 0) {
        m_error = QStringLiteral("losetup %1: %2").arg(image, QString::fromLocal8Bit(losetup.readAllStandardError()));
        return QString();
    }
    return QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
}

bool RealCards::detachWhenUnused(const QString &device)
{
    // The status is read, the autoclear flag is added and the status is written back, so the other
    // settings stay as losetup left them; the descriptor is closed in every case.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
    loop_info64 info{};
    bool set = fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    if (set) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        set = ::ioctl(fd, LOOP_SET_STATUS64, &info) == 0;
    }
    if (fd >= 0)
        ::close(fd);
    if (!set)
        m_error = QStringLiteral("cannot set %1 to detach by itself").arg(device);
    return set;
}

namespace {

QString withoutTrailingSlash(QString folder)
{
    // For example, "/b/K//" gives "/b/K", so a root handed back with a slash matches the folder
    // recorded at mount time.
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

bool freezeIoctl(const QString &root, unsigned long request)
{
    // The ioctl goes to a descriptor of the mount's root folder; O_DIRECTORY makes the open fail
    // on anything else.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::ioctl(fd, request, 0) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString RealCards::image(const QString &root) const
{
    const QString folder = withoutTrailingSlash(root);
    // Only exact folders match, so a path inside a card finds nothing; the first match wins.
    for (const Mount &m : m_mounts)
        if (m.folder == folder)
            return m.image;
    return QString();
}

bool RealCards::fillMedium(const QString &root)
{
    const QString image = this->image(root);
    if (image.isEmpty()) {
        m_error = QStringLiteral("%1 has no image").arg(root);
        return false;
    }
    // The filler goes beside the image, on the file system that holds it: for FailingWriteback
    // that is the backing tmpfs.
    QFile filler(QFileInfo(image).path() + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly)) {
        m_error = filler.errorString();
        return false;
    }
    const QByteArray block(64 * 1024, '\0');
    // Writes 64 KiB blocks until a write comes up short or a flush fails, that is until that file
    // system is full. The filler stays, and ending this way counts as success.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return true;
}

bool RealCards::pin(const QString &file)
{
    // Binding the file onto itself makes it a mount point. It is recorded so that the destructor
    // unbinds it before the card that holds it.
    if (!run(findTool(QStringLiteral("mount")), {"--bind", file, file}))
        return false;
    m_mounts.append({file, false, QString()});
    return true;
}

bool RealCards::freeze(const QString &root)
{
    if (freezeIoctl(root, FIFREEZE))
        return true;
    m_error = QStringLiteral("cannot freeze %1: %2").arg(root, QString::fromLocal8Bit(strerror(errno)));
    return false;
}

bool RealCards::thaw(const QString &root)
{
    // Static and touches no member, so it can run on another thread while this object is in use.
    return freezeIoctl(root, FITHAW);
}

QString RealCards::vanish(const QString &root)
{
    QString folder = root;
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const auto isCard = [&](const Mount &m) { return m.folder == folder; };
    if (std::none_of(m_mounts.cbegin(), m_mounts.cend(), isCard)) {
        m_error = QStringLiteral("%1 is no card of these").arg(root);
        return QString();
    }
    // Each call takes the next number (pulled-1, then pulled-2), so cards pulled in turn never
    // share a folder.
    const QString kept = m_sysfs.basePath() + QStringLiteral("/pulled-%1").arg(++m_spares);
    QDir().mkpath(kept);
    // Bound before the card is detached, so its content stays reachable once the card's own path
    // no longer leads to it.
    if (!run(findTool(QStringLiteral("mount")), {"--bind", folder, kept}))
        return QString();
    m_mounts.append({kept, false, QString()});
    // If this fails, the bound copy stays recorded and is unmounted at teardown.
    if (!run(findTool(QStringLiteral("umount")), {"-l", folder}))
        return QString();
    // Drops the card's entry, so image() and a second vanish no longer know it; the pulled folder
    // keeps an entry of its own.
    m_mounts.removeIf(isCard);
    m_sysfs.unmount(folder);
    return kept;
}
