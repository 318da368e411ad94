#include "platform/RemovableDrives.h"
#include "platform/linux/PlatformLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <optional>

#include <sys/statvfs.h>

namespace platform {
namespace {

struct Mount
{
    QByteArray majorMinor; // "8:17"
    QString root;          // the part of the file system mounted here, "/" for all of it
    QString mountPoint;    // without a trailing "/" (except for "/" itself)
    QString source;        // e.g. "/dev/sdb1"
};

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
QString unescapeOctal(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field.at(i + 1), b = field.at(i + 2), d = field.at(i + 3);
            const auto octal = [](char x) { return x >= '0' && x <= '7'; };
            if (octal(a) && octal(b) && octal(d)) {
                out.append(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

// Lines look like
//   36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// with any number of optional fields before the lone "-".
QList<Mount> parseMountInfo(const QByteArray &text)
{
    QList<Mount> mounts;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7)
            continue;
        qsizetype dash = -1;
        for (qsizetype i = 6; i < fields.size(); ++i) {
            if (fields.at(i) == "-") {
                dash = i;
                break;
            }
        }
        if (dash < 0 || dash + 2 >= fields.size())
            continue;
        Mount m;
        m.majorMinor = fields.at(2);
        m.root = unescapeOctal(fields.at(3));
        m.mountPoint = unescapeOctal(fields.at(4));
        m.source = unescapeOctal(fields.at(dash + 2));
        if (!m.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        mounts.append(m);
    }
    return mounts;
}

QString withTrailingSlash(const QString &mountPoint)
{
    return mountPoint.endsWith(QLatin1Char('/')) ? mountPoint : mountPoint + QLatin1Char('/');
}

bool contains(const QString &mountPoint, const QString &path)
{
    if (mountPoint == QLatin1String("/"))
        return true;
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

QString absoluteResolved(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

class RemovableDrivesLinux final : public RemovableDrives
{
public:
    RemovableDrivesLinux(QString sysfsRoot, QString mountInfoPath)
        : m_sysfs(std::move(sysfsRoot)), m_mountInfo(std::move(mountInfoPath))
    {
    }

    QList<RemovableDrive> list(QString *error) override
    {
        const std::optional<QList<Mount>> mounts = readMounts(error);
        if (!mounts)
            return {};
        // A later mount on the same mount point hides the earlier one.
        QMap<QString, Mount> visible;
        for (const Mount &m : *mounts)
            visible.insert(m.mountPoint, m);

        QList<RemovableDrive> cards;
        for (const Mount &m : std::as_const(visible)) {
            // A bind mount of a sub-folder is not the card's root.
            if (m.root != QLatin1String("/"))
                continue;
            const QString device = removableDevice(m);
            if (device.isEmpty())
                continue;
            cards.append({withTrailingSlash(m.mountPoint), device, totalBytes(m.mountPoint)});
        }
        return cards;
    }

    RemovableDrive cardOf(const QString &path) override
    {
        const std::optional<QList<Mount>> mounts = readMounts(nullptr);
        if (!mounts)
            return {};
        const Mount *m = nullptr;
        const QString target = absoluteResolved(path);
        for (const Mount &candidate : *mounts) {
            if (contains(candidate.mountPoint, target)
                && (!m || candidate.mountPoint.size() >= m->mountPoint.size()))
                m = &candidate;
        }
        if (!m)
            return {};
        const QString device = removableDevice(*m);
        if (device.isEmpty())
            return {};
        return {withTrailingSlash(m->mountPoint), device, totalBytes(m->mountPoint)};
    }

    QString mountPointOf(const QString &path) override
    {
        const std::optional<QList<Mount>> mounts = readMounts(nullptr);
        if (!mounts)
            return {};
        const QString target = absoluteResolved(path);
        QString best;
        for (const Mount &m : *mounts) {
            if (contains(m.mountPoint, target) && m.mountPoint.size() >= best.size())
                best = m.mountPoint;
        }
        return best.isEmpty() ? best : withTrailingSlash(best);
    }

    qint64 totalBytes(const QString &path) override
    {
        struct statvfs st{};
        if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return static_cast<qint64>(st.f_blocks) * static_cast<qint64>(st.f_frsize);
    }

private:
    // The mount table; nothing, with the reason in *error, when it cannot be read.
    std::optional<QList<Mount>> readMounts(QString *error) const
    {
        QFile file(m_mountInfo);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("Cannot read the mount table %1: %2").arg(file.fileName(), file.errorString());
            return std::nullopt;
        }
        return parseMountInfo(file.readAll());
    }

    // The sysfs folder of the mounted block device, found through its device
    // number, or through its name when the number leads nowhere (btrfs and
    // other file systems report anonymous device numbers).
    QString sysfsDeviceDir(const Mount &m) const
    {
        const QString byNumber = m_sysfs + QStringLiteral("/dev/block/") + QString::fromLatin1(m.majorMinor);
        QString dir = QFileInfo(byNumber).canonicalFilePath();
        if (!dir.isEmpty())
            return dir;
        if (!m.source.startsWith(QLatin1String("/dev/")))
            return {};
        const QString name = QFileInfo(m.source).fileName();
        return QFileInfo(m_sysfs + QStringLiteral("/class/block/") + name).canonicalFilePath();
    }

    // The device name when the mount's disk is removable or an MMC/SD disk,
    // otherwise empty.
    QString removableDevice(const Mount &m) const
    {
        const QString deviceDir = sysfsDeviceDir(m);
        if (deviceDir.isEmpty())
            return {};
        // The removable flag sits on the disk; a partition is a folder inside it.
        const QString diskDir = QFileInfo::exists(deviceDir + QStringLiteral("/partition"))
                                    ? QFileInfo(deviceDir).path()
                                    : deviceDir;
        const QString diskName = QFileInfo(diskDir).fileName();
        bool removable = diskName.startsWith(QLatin1String("mmcblk"));
        if (!removable) {
            QFile flag(diskDir + QStringLiteral("/removable"));
            removable = flag.open(QIODevice::ReadOnly) && flag.readAll().trimmed() == "1";
        }
        return removable ? QFileInfo(deviceDir).fileName() : QString();
    }

    QString m_sysfs;
    QString m_mountInfo;
};

} // namespace

std::unique_ptr<RemovableDrives> makeRemovableDrivesLinux(const QString &sysfsRoot, const QString &mountInfoPath)
{
    return std::make_unique<RemovableDrivesLinux>(sysfsRoot, mountInfoPath);
}

} // namespace platform
