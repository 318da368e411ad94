/*
 * Builds a made-up block-device tree and mount table inside a QTemporaryDir. Each disk or
 * partition gets a folder whose dev file holds its major:minor number, plus relative symlinks to
 * that folder under class/block/<name> and dev/block/<major:minor>. Each mount adds a
 * mountinfo-style line, and the whole table file is rewritten after every change. A disk must be
 * added before its partitions, and a device before it is mounted; unknown names and failed writes
 * throw std::runtime_error. exportEnvironment points two environment variables at the tree, and
 * the destructor restores their earlier values.
 */
#include "support/FakeSysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace {

// Creates any missing parent folders first; a short write counts as a failure, just like a failed
// open.
void writeText(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("FakeSysfs: cannot write " + path.toStdString());
}

// The link stores a path relative to its own folder, e.g. sys/class/block/sda pointing to
// sys/devices/fake/host0/block/sda stores ../../devices/fake/host0/block/sda.
void relativeLink(const QString &linkPath, const QString &targetPath)
{
    QDir().mkpath(QFileInfo(linkPath).path());
    const QString relative = QDir(QFileInfo(linkPath).path()).relativeFilePath(targetPath);
    if (!QFile::link(relative, linkPath))
        throw std::runtime_error("FakeSysfs: cannot link " + linkPath.toStdString());
}

// Space, tab, newline and backslash become a backslash and three octal digits, e.g. "/media/My
// Card" is written "/media/My\040Card"; every other byte passes through unchanged.
QByteArray escapeMountPath(const QString &path)
{
    QByteArray out;
    for (const char c : QFile::encodeName(path)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}

// Tells an unset variable (nullopt) apart from one set to an empty value, so restoreEnv can bring
// back either state.
std::optional<QByteArray> takeEnv(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

void restoreEnv(const char *name, const std::optional<QByteArray> &value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

// The default disk takes 259:0 and its partition sda1 takes 259:1; mounting sda1 on "/" uses mount
// id 20.
FakeSysfs::FakeSysfs()
{
    if (!m_dir.isValid())
        throw std::runtime_error("FakeSysfs: no temporary folder");
    QDir().mkpath(sysfsRoot() + QStringLiteral("/class/block"));
    QDir().mkpath(sysfsRoot() + QStringLiteral("/dev/block"));
    addDisk(QStringLiteral("sda"), false);
    addPartition(QStringLiteral("sda"), QStringLiteral("sda1"));
    mount(QStringLiteral("sda1"), QStringLiteral("/"), QStringLiteral("ext4"));
}

// The variables are restored only if exportEnvironment() was called.
FakeSysfs::~FakeSysfs()
{
    if (m_exported) {
        restoreEnv("KAVRELO_SYSFS_ROOT", m_oldSysfsEnv);
        restoreEnv("KAVRELO_MOUNTINFO", m_oldMountInfoEnv);
    }
}

QString FakeSysfs::sysfsRoot() const { return m_dir.path() + QStringLiteral("/sys"); }
QString FakeSysfs::mountInfoPath() const { return m_dir.path() + QStringLiteral("/mountinfo"); }
QString FakeSysfs::basePath() const { return m_dir.path(); }

// An empty givenMajorMinor becomes 259 and the next counter value; a number passed in does not
// advance the counter.
void FakeSysfs::addDevice(const QString &name, const QString &relativePath, const QString &givenMajorMinor)
{
    const QString majorMinor =
        givenMajorMinor.isEmpty() ? QStringLiteral("259:%1").arg(m_nextMinor++) : givenMajorMinor;
    const QString dir = sysfsRoot() + QLatin1Char('/') + relativePath;
    writeText(dir + QStringLiteral("/dev"), majorMinor.toLatin1() + '\n');
    relativeLink(sysfsRoot() + QStringLiteral("/class/block/") + name, dir);
    relativeLink(sysfsRoot() + QStringLiteral("/dev/block/") + majorMinor, dir);
    m_devices.append({name, relativePath, majorMinor});
}

void FakeSysfs::addDisk(const QString &disk, bool removable)
{
    const QString relative = QStringLiteral("devices/fake/host0/block/") + disk;
    addDevice(disk, relative);
    writeText(sysfsRoot() + QLatin1Char('/') + relative + QStringLiteral("/removable"), removable ? "1\n" : "0\n");
}

void FakeSysfs::addPartition(const QString &disk, const QString &partition, const QString &majorMinor)
{
    const Device *parent = findDevice(disk);
    if (!parent)
        throw std::runtime_error("FakeSysfs: unknown disk " + disk.toStdString());
    // The partition's folder nests inside its disk's folder, e.g.
    // devices/fake/host0/block/sdb/sdb1.
    const QString relative = parent->sysfsPath + QLatin1Char('/') + partition;
    addDevice(partition, relative, majorMinor);
    writeText(sysfsRoot() + QLatin1Char('/') + relative + QStringLiteral("/partition"), "1\n");
}

void FakeSysfs::mount(const QString &device, const QString &mountPoint, const QString &fsType, const QString &root)
{
    const Device *dev = findDevice(device);
    if (!dev)
        throw std::runtime_error("FakeSysfs: unknown device " + device.toStdString());
    // The id also serves as the shared: peer group, and the parent id is fixed at 1, e.g. "20 1
    // 259:1 / / rw,nosuid,nodev,relatime shared:20 - ext4 /dev/sda1 rw".
    const int id = m_nextMountId++;
    QByteArray line = QByteArray::number(id) + " 1 " + dev->majorMinor.toLatin1() + ' ' + escapeMountPath(root) + ' '
                      + escapeMountPath(mountPoint) + " rw,nosuid,nodev,relatime shared:" + QByteArray::number(id)
                      + " - " + fsType.toLatin1() + " /dev/" + QFile::encodeName(device) + " rw";
    // The unescaped mount point is kept so that unmount() can match it.
    m_mounts.append({mountPoint, line});
    writeMountInfo();
}

void FakeSysfs::addRawMountLine(const QByteArray &line)
{
    // An empty mount point means unmount() never removes a raw line.
    m_mounts.append({QString(), line});
    writeMountInfo();
}

void FakeSysfs::unmount(const QString &mountPoint)
{
    // Trailing slashes are dropped but a lone "/" is kept, so unmount("/media/card/") removes a
    // mount made on "/media/card".
    QString cleaned = mountPoint;
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    m_mounts.removeIf([&](const MountLine &m) { return !m.mountPoint.isEmpty() && m.mountPoint == cleaned; });
    writeMountInfo();
}

QString FakeSysfs::cardFolder(const QString &label) const
{
    return m_dir.path() + QStringLiteral("/media/") + label;
}

// The first card gets disk sdp and partition sdp1, the next sdq and sdq1; the mount uses mount()'s
// default vfat type.
QString FakeSysfs::addCard(const QString &label, QString *device, const QString &majorMinor,
                           const QString &partitionName)
{
    // Cards get the disks sdp, sdq, ... so that tests can name sdb to sdo themselves.
    const QString disk = QStringLiteral("sd") + QChar(u'p' + m_nextDisk++);
    const QString partition = partitionName.isEmpty() ? disk + QStringLiteral("1") : partitionName;
    addDisk(disk, true);
    addPartition(disk, partition, majorMinor);
    const QString folder = cardFolder(label);
    QDir().mkpath(folder);
    mount(partition, folder);
    // device may be null when the caller does not need the name.
    if (device)
        *device = partition;
    return folder + QLatin1Char('/');
}

void FakeSysfs::exportEnvironment()
{
    // The earlier values are saved only on the first call, so after repeated calls the destructor
    // still restores what was set before any of them.
    if (!m_exported) {
        m_oldSysfsEnv = takeEnv("KAVRELO_SYSFS_ROOT");
        m_oldMountInfoEnv = takeEnv("KAVRELO_MOUNTINFO");
        m_exported = true;
    }
    qputenv("KAVRELO_SYSFS_ROOT", QFile::encodeName(sysfsRoot()));
    qputenv("KAVRELO_MOUNTINFO", QFile::encodeName(mountInfoPath()));
}

// The pointer points into m_devices, so any later append may invalidate it; addPartition reads the
// parent's path before it calls addDevice.
const FakeSysfs::Device *FakeSysfs::findDevice(const QString &name) const
{
    for (const Device &d : m_devices) {
        if (d.name == name)
            return &d;
    }
    return nullptr;
}

void FakeSysfs::writeMountInfo() const
{
    // QSaveFile writes to a temporary file and replaces mountinfo only on commit, so a reader
    // never sees a half-written table.
    QSaveFile file(mountInfoPath());
    QByteArray text;
    for (const MountLine &m : m_mounts)
        text += m.text + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw std::runtime_error("FakeSysfs: cannot write the mount table");
}
