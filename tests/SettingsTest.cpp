#include "app/Settings.h"
#include "support/FileModes.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using nlohmann::ordered_json;

const std::vector<std::string> kMembers = {"downloadFolder", "serialNo", "autoEject", "startWithWindows",
                                          "strictLook", "useCustomSorting", "useWindowsDownloadFolder",
                                          "viewPreviews"};

const QString kSerial = QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
    }

    QString file() const { return TSettings::doGetDefaultFilename(); }

    void write(const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(file()).absolutePath());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        // As the program leaves its own file.
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ordered_json stored() const { return ordered_json::parse(readAll(file()).toStdString()); }

    static std::vector<std::string> keys(const ordered_json &object)
    {
        std::vector<std::string> result;
        for (const auto &item : object.items())
            result.push_back(item.key());
        return result;
    }

    TemporaryHome m_home;
};

TEST_F(SettingsTest, FileLivesUnderTheUsersDataFolder)
{
    EXPECT_EQ(file(), m_home.path() + QStringLiteral("/data/Pardel AB/Kavrelo/kavrelo-minneskort.conf"));
    EXPECT_TRUE(TSettings::SystemDownloadFolder().startsWith(m_home.path()));
}

TEST_F(SettingsTest, FirstRunWritesDefaultsAndKeepsTheSerialNumber)
{
    TSettings settings;
    settings.LoadSettings(QString());

    EXPECT_FALSE(settings.FSerialNo.isNull());
    EXPECT_EQ(settings.FCustomDownloadFolder, TSettings::SystemDownloadFolder());
    EXPECT_TRUE(settings.FStartWithWindows);
    EXPECT_FALSE(settings.FUseCustomSorting);
    EXPECT_TRUE(settings.FStrictLook);
    EXPECT_FALSE(settings.FAutoEject);
    EXPECT_TRUE(settings.FUseWindowsDownloadFolder);
    EXPECT_TRUE(settings.FViewPreviews);

    const ordered_json json = stored();
    EXPECT_EQ(keys(json), kMembers);
    const QString serial = QString::fromStdString(json["serialNo"].get<std::string>());
    EXPECT_EQ(serial, settings.FSerialNo.toString(QUuid::WithBraces).toUpper());
    EXPECT_EQ(serial.size(), 38);

    TSettings again;
    again.LoadSettings(QStringLiteral("   "));
    EXPECT_EQ(again.FSerialNo, settings.FSerialNo);
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".bad")));
}

TEST_F(SettingsTest, RewritesTheFileInItsOwnFormAfterEveryRead)
{
    write("{\"viewPreviews\":false,\"extra\":1,\"autoEject\":true,\"downloadFolder\":\"/srv/Ljudböcker\"}");
    TSettings settings;
    settings.LoadSettings();

    EXPECT_FALSE(settings.FViewPreviews);
    EXPECT_TRUE(settings.FAutoEject);
    EXPECT_EQ(settings.FCustomDownloadFolder, QStringLiteral("/srv/Ljudböcker"));
    const QByteArray text = readAll(file());
    EXPECT_TRUE(text.startsWith("{\n  \"downloadFolder\": \"/srv/Ljudb\xC3\xB6" "cker\",\n  \"serialNo\": \""));
    EXPECT_FALSE(text.contains("extra"));
    EXPECT_EQ(keys(stored()), kMembers);
}

// One table of settings files: what the record holds after reading, and
// whether the unreadable original is kept beside the rewritten file.
struct FileCase
{
    const char *name;
    QByteArray content;
    bool serialFromFile; // else a fresh random one
    bool autoEject;
    bool startWithWindows;
    QString folder;      // empty: the system Downloads folder
    bool keptAsBad;
    QStringList skipped = {}; // members of the wrong type, skipped alone
};

TEST_F(SettingsTest, ReadsEachKindOfFile)
{
    const QByteArray serial = kSerial.toUtf8();
    const FileCase cases[] = {
        {"only some members", "{\"autoEject\":true}", false, true, true, {}, false},
        {"null leaves the default", "{\"autoEject\":null,\"startWithWindows\":null}", false, false, true, {}, false},
        {"all members", "{\"downloadFolder\":\"/media/b\",\"serialNo\":\"" + serial
                            + "\",\"autoEject\":true,\"startWithWindows\":false}",
         true, true, false, QStringLiteral("/media/b"), false},
        {"lower-case serial", "{\"serialNo\":\"" + serial.toLower() + "\"}", true, false, true, {}, false},
        {"all-zero serial", "{\"serialNo\":\"{00000000-0000-0000-0000-000000000000}\",\"autoEject\":true}", false,
         true, true, {}, false},
        {"byte-order mark", "\xEF\xBB\xBF{\"autoEject\":true}", false, true, true, {}, false},
        {"not a GUID: everything default", "{\"serialNo\":\"12345\",\"autoEject\":true}", false, false, true, {},
         true},
        {"not JSON", "<html>oops</html>", false, false, true, {}, true},
        {"empty file", "", false, false, true, {}, true},
        {"JSON but no object", "[true, false]", false, false, true, {}, true},
        {"wrong type skips only that member",
         "{\"serialNo\":\"" + serial + "\",\"downloadFolder\":\"/media/b\",\"startWithWindows\":\"no\","
                                        "\"autoEject\":true}",
         true, true, true, QStringLiteral("/media/b"), true, {QStringLiteral("startWithWindows")}},
        {"members of the wrong type in the file's own order",
         "{\"autoEject\":1,\"downloadFolder\":[\"/media/b\"],\"startWithWindows\":false,\"serialNo\":\""
             + serial + "\"}",
         true, false, false, {}, true, {QStringLiteral("downloadFolder"), QStringLiteral("autoEject")}},
        {"serial of wrong type", "{\"serialNo\":42,\"autoEject\":true}", false, false, true, {}, true},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file() + QStringLiteral(".bad"));
        write(c.content);
        LogCapture log;
        TSettings settings;
        settings.LoadSettings();

        EXPECT_FALSE(settings.FSerialNo.isNull());
        EXPECT_EQ(settings.FSerialNo == QUuid::fromString(kSerial), c.serialFromFile);
        EXPECT_EQ(settings.FAutoEject, c.autoEject);
        EXPECT_EQ(settings.FStartWithWindows, c.startWithWindows);
        EXPECT_EQ(settings.FCustomDownloadFolder, c.folder.isEmpty() ? TSettings::SystemDownloadFolder() : c.folder);

        // The file now holds exactly what the record holds.
        const ordered_json json = stored();
        EXPECT_EQ(keys(json), kMembers);
        EXPECT_EQ(json["serialNo"].get<std::string>(),
                  settings.FSerialNo.toString(QUuid::WithBraces).toUpper().toStdString());
        EXPECT_EQ(json["autoEject"].get<bool>(), c.autoEject);

        const QString bad = file() + QStringLiteral(".bad");
        EXPECT_EQ(QFile::exists(bad), c.keptAsBad);
        if (!c.skipped.isEmpty()) {
            // Skipped members are named in the order they are read, then the original is kept.
            EXPECT_EQ(readAll(bad), c.content);
            QStringList expected;
            for (const QString &name : c.skipped)
                expected.append(QStringLiteral("Load settings, skipping a member of the wrong type=") + name);
            expected.append(QStringLiteral("Settings file with a skipped member kept as=") + bad);
            EXPECT_EQ(log.texts(), expected);
        } else if (c.keptAsBad) {
            EXPECT_EQ(readAll(bad), c.content);
            ASSERT_EQ(log.texts().size(), 2);
            EXPECT_TRUE(log.texts()[0].startsWith(QStringLiteral("Exception Class: ")));
            EXPECT_TRUE(log.texts()[0].contains(QStringLiteral(" - Load settings, using defaults (")));
            EXPECT_EQ(log.texts()[1], QStringLiteral("Unreadable settings file kept as=") + bad);
        } else {
            EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char('\n')).toStdString();
        }
    }
}

// A settings path that cannot be read at all (no permission, a FIFO, a
// device) gives the defaults for this run, is logged, and is left exactly
// as it is: not renamed, not rewritten, and a FIFO does not block.
TEST_F(SettingsTest, UnopenableSettingsPathIsLeftAlone)
{
    // The forked child shares this test's folder, which the parent removes.
    GTEST_FLAG_SET(death_test_style, "fast");
    const QString dir = QFileInfo(file()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString bad = file() + QStringLiteral(".bad");
    const auto usesDefaultsAndLogs = [&](const LogCapture &log, const TSettings &settings) {
        return settings.FCustomDownloadFolder == TSettings::SystemDownloadFolder() && settings.FStartWithWindows
               && !QFile::exists(bad) && log.texts().size() == 1
               && log.texts()[0].contains(QStringLiteral(" - Load settings, using defaults ("));
    };

    // No permission to read: checked by a user without the power to override it.
    write("{\"startWithWindows\":false,\"downloadFolder\":\"/media/b\"}");
    ASSERT_TRUE(QFile::setPermissions(file(), QFile::WriteOwner));
    EXPECT_EXIT(
        {
            if (geteuid() == 0) {
                for (QString d = dir; d.startsWith(m_home.path()); d = QFileInfo(d).path())
                    ::chmod(QFile::encodeName(d).constData(), 0755);
                ::chmod(QFile::encodeName(m_home.path()).constData(), 0755);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    _exit(3);
            }
            LogCapture log;
            TSettings settings;
            settings.LoadSettings();
            if (!usesDefaultsAndLogs(log, settings))
                _exit(1);
            _exit(log.texts()[0].contains(QStringLiteral("Cannot open")) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(readAll(file()), QByteArray("{\"startWithWindows\":false,\"downloadFolder\":\"/media/b\"}"));

    // A FIFO nobody writes to, and a link to a device that never ends.
    QFile::remove(file());
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
    {
        LogCapture log;
        TSettings settings;
        settings.LoadSettings();
        EXPECT_TRUE(usesDefaultsAndLogs(log, settings)) << log.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(QFileInfo(file()).exists() && !QFileInfo(file()).isFile());
    }
    QFile::remove(file());
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), file()));
    {
        LogCapture log;
        TSettings settings;
        settings.LoadSettings();
        EXPECT_TRUE(usesDefaultsAndLogs(log, settings)) << log.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QFileInfo(file()).symLinkTarget(), QStringLiteral("/dev/zero"));
    }
}

// A regular file far larger than any settings file is damaged, not read
// whole: it is kept as ".bad" and the defaults are written.
TEST_F(SettingsTest, OversizedFileIsKeptAsBadWithoutBeingReadWhole)
{
    QByteArray content = "{\"autoEject\":true,\"pad\":\"";
    content.append(QByteArray(5 * 1024 * 1024, 'x'));
    content.append("\"}");
    write(content);
    LogCapture log;
    TSettings settings;
    settings.LoadSettings();
    EXPECT_FALSE(settings.FAutoEject);
    EXPECT_EQ(QFileInfo(file() + QStringLiteral(".bad")).size(), content.size());
    EXPECT_EQ(keys(stored()), kMembers);
    ASSERT_EQ(log.texts().size(), 2);
    EXPECT_TRUE(log.texts()[0].contains(QStringLiteral(" - Load settings, using defaults (")));
}

TEST_F(SettingsTest, RelativeDownloadFolderIsExpandedAgainstTheCurrentFolder)
{
    write("{\"downloadFolder\":\"books/../talking\"}");
    TSettings settings;
    settings.LoadSettings();
    EXPECT_EQ(settings.FCustomDownloadFolder, QDir::current().absoluteFilePath(QStringLiteral("talking")));

    settings.setCustomDownloadFolder(QStringLiteral("x/./y"));
    EXPECT_EQ(settings.FCustomDownloadFolder, QDir::current().absoluteFilePath(QStringLiteral("x/y")));
}

TEST_F(SettingsTest, ActiveDownloadFolderFollowsTheChoice)
{
    TSettings settings;
    settings.setCustomDownloadFolder(QStringLiteral("/media/books"));
    settings.setUseWindowsDownloadFolder(true);
    EXPECT_EQ(settings.GetActiveDownloadFolder(), TSettings::SystemDownloadFolder());
    settings.setUseWindowsDownloadFolder(false);
    EXPECT_EQ(settings.GetActiveDownloadFolder(), QStringLiteral("/media/books"));

    // The custom folder is stored also while the system folder is in use.
    settings.setUseWindowsDownloadFolder(true);
    settings.SaveSettings();
    TSettings loaded;
    loaded.LoadSettings();
    EXPECT_EQ(loaded.FCustomDownloadFolder, QStringLiteral("/media/books"));
    EXPECT_TRUE(loaded.FUseWindowsDownloadFolder);
}

TEST_F(SettingsTest, SaveFailureIsSwallowedAndLeavesTheOldFile)
{
    TSettings settings;
    settings.LoadSettings();
    const QByteArray before = readAll(file());

    // A regular file where the folder should be: the save cannot create its folder.
    const QString blocked = m_home.path() + QStringLiteral("/blocker/sub/kavrelo-minneskort.conf");
    QFile blocker(m_home.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.setAutoEject(true);
    LogCapture log;
    EXPECT_NO_THROW(settings.SaveSettings(blocked));
    EXPECT_FALSE(QFile::exists(blocked));
    EXPECT_EQ(readAll(file()), before);
    ASSERT_EQ(log.texts().size(), 1);
    EXPECT_TRUE(log.texts()[0].contains(QStringLiteral(" - Saving settings (Cannot create the folder ")));
}

} // namespace

// The file holds the installation's serial number: the program's folders
// are made open to the user only (0700) and the file likewise (0600), under
// the usual umask that would give 0755 and 0644. An existing file keeps its
// mode, unless group or others can reach it: then it is made 0600, and the
// log says so. The shared data folder above keeps its own mode.
TEST_F(SettingsTest, TheFileAndItsFoldersAreTheUsersOnly)
{
    const UsualUmask umask;
    const QString data = m_home.dataHome();
    ASSERT_TRUE(setFileMode(data, 0755));
    const QString kavrelo = QFileInfo(file()).absolutePath();
    const QString company = QFileInfo(kavrelo).absolutePath();
    {
        LogCapture log;
        TSettings settings;
        settings.LoadSettings();
        EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(fileMode(data), 0755);
    EXPECT_EQ(fileMode(company), 0700);
    EXPECT_EQ(fileMode(kavrelo), 0700);
    EXPECT_EQ(fileMode(file()), 0600);

    struct Case
    {
        int before;
        int after;
    };
    for (const Case c : {Case{0644, 0600}, Case{0660, 0600}, Case{0604, 0600}, Case{0600, 0600}, Case{0640, 0600}}) {
        SCOPED_TRACE(c.before);
        ASSERT_TRUE(setFileMode(file(), c.before));
        LogCapture log;
        TSettings settings;
        settings.LoadSettings();
        EXPECT_EQ(fileMode(file()), c.after);
        if (c.before == c.after) {
            EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(log.texts().size(), 1) << log.texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("WARNING")));
            EXPECT_TRUE(log.texts()[0].startsWith(
                QStringLiteral("Settings file was open to other users, its mode is now 0600")));
            EXPECT_TRUE(log.texts()[0].contains(file()));
        }
    }

    // Only the user's own regular file is changed: a FIFO that everyone may
    // use, in place of the file, is left alone (so would a device be, also
    // for root).
    ASSERT_TRUE(QFile::remove(file()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0666), 0);
    ASSERT_TRUE(setFileMode(file(), 0666));
    {
        TSettings settings;
        settings.LoadSettings();
    }
    EXPECT_EQ(fileMode(file()), 0666);
    ASSERT_TRUE(QFile::remove(file()));
    {
        TSettings settings;
        settings.LoadSettings();
    }

    // A save on its own (the dialog's) does the same, and a mode without
    // group or other access is kept.
    for (const Case c : {Case{0644, 0600}, Case{0700, 0700}}) {
        SCOPED_TRACE(c.before);
        ASSERT_TRUE(setFileMode(file(), c.before));
        TSettings settings;
        settings.SaveSettings();
        EXPECT_EQ(fileMode(file()), c.after);
    }
}
