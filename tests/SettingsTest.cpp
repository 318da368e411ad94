#include "app/Settings.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/config")).toUtf8());
    }

    QString file() const { return TSettings::doGetDefaultFilename(); }

    void write(const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(file()).absolutePath());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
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

    QTemporaryDir m_home;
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
        {"wrong type keeps what came before",
         "{\"serialNo\":\"" + serial + "\",\"downloadFolder\":\"/media/b\",\"startWithWindows\":\"no\","
                                        "\"autoEject\":true}",
         true, false, true, QStringLiteral("/media/b"), true},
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
        if (c.keptAsBad) {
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
