#include "app/SettingsForm.h"
#include "support/TemporaryHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

class SettingsFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_settings.FSerialNo = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
        m_settings.FCustomDownloadFolder = QStringLiteral("/media/books");
        m_settings.FStartWithWindows = true;
        m_settings.FUseCustomSorting = false;
        m_settings.FStrictLook = true;
        m_settings.FAutoEject = false;
        m_settings.FUseWindowsDownloadFolder = true;
        m_settings.FViewPreviews = false;
    }

    template<typename T>
    T *control(const char *name)
    {
        T *widget = m_form.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Runs ShowModal while the given steps act on the open dialog.
    void runModal(std::function<void()> steps)
    {
        bool ran = false;
        QTimer::singleShot(0, &m_form, [&] {
            EXPECT_TRUE(m_form.isVisible());
            steps();
            ran = true;
        });
        m_form.ShowModal(m_settings);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(m_form.isVisible());
    }

    TemporaryHome m_home;
    TSettings m_settings;
    TSettingsForm m_form;
};

TEST_F(SettingsFormTest, CustomFolderCanBeChangedOnlyWithoutTheSystemFolderAndIsAlwaysReadable)
{
    m_form.doFillControls(m_settings);
    auto *useSystem = control<QCheckBox>("edUseWindowsDownloadFolder");
    auto *folder = control<QLineEdit>("edDownloadFolder");
    auto *title = control<QLabel>("lblDownloadTitle");
    auto *browse = control<QPushButton>("btnBrowseDownloadFolder");

    EXPECT_TRUE(useSystem->isChecked());
    for (const bool system : {true, false, true}) {
        useSystem->setChecked(system);
        EXPECT_EQ(folder->isReadOnly(), system);
        EXPECT_EQ(title->isEnabled(), !system);
        EXPECT_EQ(browse->isEnabled(), !system);
        // A screen reader still reaches the folder, and hears which folder is in use.
        EXPECT_TRUE(folder->isEnabled());
        EXPECT_NE(folder->focusPolicy() & Qt::TabFocus, 0);
        EXPECT_EQ(useSystem->accessibleDescription(),
                  QStringLiteral("Mappen som används: ")
                      + (system ? TSettings::SystemDownloadFolder() : QStringLiteral("/media/books")));
    }

    m_settings.FUseWindowsDownloadFolder = false;
    m_form.doFillControls(m_settings);
    EXPECT_FALSE(folder->isReadOnly());
    EXPECT_EQ(folder->text(), QStringLiteral("/media/books"));
    EXPECT_EQ(control<QLabel>("lblSerialNo")->text(), QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
    // The major number of the program file's own version.
    EXPECT_EQ(control<QLabel>("lblVersion")->text(),
              QString::fromLatin1(KAVRELO_VERSION).section(QLatin1Char('.'), 0, 0));
}

TEST_F(SettingsFormTest, OkWritesTheControlsBackAndSaves)
{
    const TSettings before = m_settings;
    runModal([&] {
        control<QCheckBox>("edUseWindowsDownloadFolder")->setChecked(false);
        control<QLineEdit>("edDownloadFolder")->setText(QStringLiteral("relative/../Talböcker"));
        control<QCheckBox>("edStartWithWindows")->setChecked(false);
        control<QCheckBox>("edUseCustomSorting")->setChecked(true);
        control<QCheckBox>("edStrictLook")->setChecked(false);
        control<QCheckBox>("edAutoEject")->setChecked(true);
        QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
    });

    EXPECT_FALSE(m_settings.FUseWindowsDownloadFolder);
    EXPECT_EQ(m_settings.FCustomDownloadFolder, QDir::current().absoluteFilePath(QStringLiteral("Talböcker")));
    EXPECT_FALSE(m_settings.FStartWithWindows);
    EXPECT_TRUE(m_settings.FUseCustomSorting);
    EXPECT_FALSE(m_settings.FStrictLook);
    EXPECT_TRUE(m_settings.FAutoEject);
    EXPECT_EQ(m_settings.FSerialNo, before.FSerialNo);
    EXPECT_EQ(m_settings.FViewPreviews, before.FViewPreviews);

    TSettings saved;
    saved.LoadSettings();
    EXPECT_EQ(saved.FSerialNo, before.FSerialNo);
    EXPECT_EQ(saved.FCustomDownloadFolder, m_settings.FCustomDownloadFolder);
    EXPECT_TRUE(saved.FAutoEject);
    EXPECT_TRUE(saved.FUseCustomSorting);
    EXPECT_FALSE(saved.FViewPreviews);
}

TEST_F(SettingsFormTest, CancelAndEscapeChangeNothing)
{
    const std::function<void(QWidget *)> closers[] = {
        [](QWidget *form) {
            QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
        },
        [](QWidget *form) { QTest::keyClick(form, Qt::Key_Escape); },
    };
    for (const auto &close : closers) {
        runModal([&] {
            control<QCheckBox>("edAutoEject")->setChecked(true);
            control<QCheckBox>("edUseWindowsDownloadFolder")->setChecked(false);
            control<QLineEdit>("edDownloadFolder")->setText(QStringLiteral("/elsewhere"));
            close(&m_form);
        });
        EXPECT_FALSE(m_settings.FAutoEject);
        EXPECT_TRUE(m_settings.FUseWindowsDownloadFolder);
        EXPECT_EQ(m_settings.FCustomDownloadFolder, QStringLiteral("/media/books"));
        EXPECT_FALSE(QFile::exists(TSettings::doGetDefaultFilename()));
    }
}

TEST_F(SettingsFormTest, EveryControlSpeaksAndTabsInOrder)
{
    m_form.doFillControls(m_settings);
    EXPECT_EQ(control<QLabel>("lblSerialNo")->accessibleName(),
              QStringLiteral("Serienr: {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
    EXPECT_EQ(m_form.windowTitle(), QStringLiteral("Kavrelo Viziredova - Inställningar"));
    EXPECT_EQ(m_form.minimumSize(), m_form.maximumSize()); // not resizable

    const QList<QWidget *> focusable = {
        control<QWidget>("edUseWindowsDownloadFolder"), control<QWidget>("edDownloadFolder"),
        control<QWidget>("btnBrowseDownloadFolder"),    control<QWidget>("edStartWithWindows"),
        control<QWidget>("edUseCustomSorting"),         control<QWidget>("edStrictLook"),
        control<QWidget>("edAutoEject"),                control<QWidget>("lblSerialNo"),
        control<QWidget>("lblVersion"),                 control<QWidget>("btnOk"),
        control<QWidget>("btnCancel"),
    };
    for (QWidget *widget : focusable) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_FALSE(widget->accessibleName().isEmpty());
        EXPECT_NE(widget->focusPolicy() & Qt::TabFocus, 0);
    }
    for (const char *name : {"edStartWithWindows", "edUseCustomSorting", "edStrictLook", "edAutoEject"})
        EXPECT_FALSE(control<QWidget>(name)->accessibleDescription().isEmpty()) << name;
    EXPECT_EQ(control<QCheckBox>("edStartWithWindows")->accessibleDescription(),
              control<QLabel>("lblStartWithWindowsDescription")->text());
    EXPECT_EQ(control<QLabel>("lblDownloadTitle")->buddy(), control<QWidget>("edDownloadFolder"));
    EXPECT_EQ(control<QLabel>("lblSerialTitle")->buddy(), control<QWidget>("lblSerialNo"));
    EXPECT_TRUE(control<QPushButton>("btnOk")->isDefault());

    for (qsizetype i = 0; i + 1 < focusable.size(); ++i) {
        QWidget *next = focusable[i]->nextInFocusChain();
        while (next != focusable[i + 1] && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, focusable[i + 1]) << focusable[i]->objectName().toStdString();
    }
}

} // namespace
