#include "app/Application.h"
#include "app/SettingsForm.h"
#include "support/QtPrinters.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QAccessible>
#include <QMessageBox>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Clicks OK on the next message box that opens and keeps its text.
void answerNextBox(QString &AText)
{
    QTimer::singleShot(0, [&AText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        AText = box->text();
        box->button(QMessageBox::Ok)->click();
    });
}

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

} // namespace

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
    // The relative folder names one that exists.
    const QString current = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(current); });
    ASSERT_TRUE(QDir::setCurrent(m_home.path()));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("Talböcker")));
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


// OK with a download folder that does not exist (mistyped, or the system's
// folder gone) says so in Swedish and keeps the dialog open with the focus
// where it can be mended; with a folder that exists it closes and saves.
TEST_F(SettingsFormTest, OkRefusesADownloadFolderThatDoesNotExist)
{
    struct Case
    {
        const char *what;
        bool useSystem;
        QString typed;
        QString told;
        const char *mendAt;
    };
    const QString missing = m_home.filePath(QStringLiteral("Nedladdningar/Talbokr"));
    const Case cases[] = {
        {"mistyped", false, missing,
         QStringLiteral("Mappen %1 finns inte. Ange en mapp som finns.").arg(missing), "edDownloadFolder"},
        {"empty", false, QStringLiteral("  "), QStringLiteral("Ange en nedladdningsmapp."), "edDownloadFolder"},
        {"a file", false, m_home.filePath(QStringLiteral("fil")),
         QStringLiteral("Mappen %1 finns inte. Ange en mapp som finns.").arg(m_home.filePath(QStringLiteral("fil"))),
         "edDownloadFolder"},
        {"system folder gone", true, QString(),
         QStringLiteral("Mappen %1 finns inte. Ange en mapp som finns.").arg(m_home.downloads()),
         "edUseWindowsDownloadFolder"},
    };
    QFile file(m_home.filePath(QStringLiteral("fil")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.useSystem) {
            ASSERT_TRUE(QDir(m_home.downloads()).removeRecursively());
        }
        QString told;
        runModal([&] {
            control<QCheckBox>("edUseWindowsDownloadFolder")->setChecked(c.useSystem);
            control<QLineEdit>("edDownloadFolder")->setText(c.typed);
            answerNextBox(told);
            QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
            EXPECT_EQ(told, c.told);
            EXPECT_TRUE(m_form.isVisible());
            EXPECT_EQ(m_form.focusWidget(), control<QWidget>(c.mendAt));
            EXPECT_FALSE(QFile::exists(TSettings::doGetDefaultFilename()));
            // Mended, OK closes the dialog.
            if (c.useSystem) {
                ASSERT_TRUE(QDir().mkpath(m_home.downloads()));
            } else {
                control<QLineEdit>("edDownloadFolder")->setText(m_home.path());
            }
            told.clear();
            QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        });
        EXPECT_TRUE(told.isEmpty());
        EXPECT_EQ(m_settings.GetActiveDownloadFolder(), c.useSystem ? m_home.downloads() : m_home.path());
        EXPECT_TRUE(QFile::exists(TSettings::doGetDefaultFilename()));
        QFile::remove(TSettings::doGetDefaultFilename());
    }
}

// Blanks typed around a folder that exists: OK checks the folder without
// them and saves that folder, so the program finds it when it starts next.
TEST_F(SettingsFormTest, OkSavesTheFolderItChecked)
{
    const QString folder = m_home.filePath(QStringLiteral("Talböcker"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString typings[] = {folder + QStringLiteral(" "), QStringLiteral("  ") + folder,
                               QStringLiteral("\t") + folder + QStringLiteral(" \t ")};
    for (const QString &typed : typings) {
        SCOPED_TRACE(typed.toStdString());
        // A box refusing the folder would be read and closed, and the
        // dialog closed after it.
        QString told;
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                told = box->text();
                box->done(QMessageBox::Ok);
                QTimer::singleShot(0, &m_form, [this] { m_form.reject(); });
            }
        });
        reader.start(10);
        runModal([&] {
            control<QCheckBox>("edUseWindowsDownloadFolder")->setChecked(false);
            control<QLineEdit>("edDownloadFolder")->setText(typed);
            QTest::mouseClick(control<QPushButton>("btnOk"), Qt::LeftButton);
        });
        EXPECT_EQ(told, QString());
        EXPECT_EQ(m_settings.FCustomDownloadFolder, folder);
        TSettings saved;
        saved.LoadSettings();
        EXPECT_EQ(saved.GetActiveDownloadFolder(), folder);
        EXPECT_TRUE(QFileInfo(saved.GetActiveDownloadFolder()).isDir());
        QFile::remove(TSettings::doGetDefaultFilename());
    }
}

namespace {

// Runs `steps` on the folder chooser that the action `open` opens (modal,
// in a loop of its own), once it shows; returns whether it showed.
bool inFolderChooser(const std::function<void()> &open, const std::function<void(QFileDialog *)> &steps)
{
    bool seen = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!chooser || !chooser->isVisible() || seen)
            return;
        seen = true;
        watcher.stop();
        steps(chooser);
    });
    watcher.start(10);
    open();
    return seen;
}

} // namespace

// Bläddra... opens the folder chooser; when it closes, the settings dialog
// is the active window again with the keyboard in it, so a screen reader
// goes on speaking: a folder chosen comes back in the folder field, which
// has the focus, and Esc comes back to Bläddra... with the field as it was.
TEST_F(SettingsFormTest, TheFolderChooserComesBackToTheActiveDialog)
{
    const QString chosen = m_home.filePath(QStringLiteral("Valda böcker"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    struct Case
    {
        const char *name;
        Qt::Key key;
        QString folder;
        const char *focus;
    };
    const Case cases[] = {
        {"a folder typed, then Return", Qt::Key_Return, chosen, "edDownloadFolder"},
        {"Esc", Qt::Key_Escape, QStringLiteral("/media/books"), "btnBrowseDownloadFolder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runModal([&] {
            control<QCheckBox>("edUseWindowsDownloadFolder")->setChecked(false);
            auto *browse = control<QPushButton>("btnBrowseDownloadFolder");
            QApplication::setActiveWindow(&m_form);
            browse->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(waitUntil([&] { return m_form.isActiveWindow() && browse->hasFocus(); }));
            const bool opened = inFolderChooser([&] { QTest::keyClick(browse, Qt::Key_Space); },
                                                [&](QFileDialog *chooser) {
                auto *field = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(field, nullptr);
                if (c.key == Qt::Key_Return)
                    field->setText(chosen);
                QTest::keyClick(field, c.key);
            });
            ASSERT_TRUE(opened);
            QWidget *focus = control<QWidget>(c.focus);
            EXPECT_TRUE(waitUntil([&] { return m_form.isActiveWindow() && QApplication::focusWidget() == focus; }))
                << "active: " << m_form.isActiveWindow() << ", focus: "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
            EXPECT_EQ(control<QLineEdit>("edDownloadFolder")->text(), c.folder);
            QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(&m_form);
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->state().active);
            QTest::keyClick(&m_form, Qt::Key_Escape);
        });
    }
}

// Return held down in the folder chooser goes on repeating once the chooser
// has closed on it: the repeats land in the settings dialog and must not
// press its OK, which would close it and save without a word. A Return
// pressed anew in the dialog still does.
TEST_F(SettingsFormTest, ReturnHeldInTheFolderChooserPressesNothingInTheDialog)
{
    const QString chosen = m_home.filePath(QStringLiteral("Valda böcker"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    bool openAfterRepeats = false;
    runModal([&] {
        const auto close = qScopeGuard([&] {
            if (m_form.isVisible())
                m_form.reject();
        });
        control<QCheckBox>("edUseWindowsDownloadFolder")->setChecked(false);
        auto *browse = control<QPushButton>("btnBrowseDownloadFolder");
        QApplication::setActiveWindow(&m_form);
        browse->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return m_form.isActiveWindow() && browse->hasFocus(); }));
        ASSERT_TRUE(inFolderChooser([&] { QTest::keyClick(browse, Qt::Key_Space); }, [&](QFileDialog *chooser) {
            auto *field = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(field, nullptr);
            field->setText(chosen);
            QTest::keyPress(field, Qt::Key_Return);
        }));
        auto *folder = control<QLineEdit>("edDownloadFolder");
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == folder; }));
        for (int i = 0; i < 3; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
            QApplication::sendEvent(folder, &repeat);
            QCoreApplication::processEvents();
        }
        openAfterRepeats = m_form.isVisible();
        QTest::keyRelease(folder, Qt::Key_Return);
        QTest::keyClick(folder, Qt::Key_Return);
        EXPECT_FALSE(m_form.isVisible()) << "a Return of the dialog's own did not press OK";
    });
    EXPECT_TRUE(openAfterRepeats) << "the chooser's held Return closed the settings";
    EXPECT_EQ(m_settings.FCustomDownloadFolder, chosen);
    EXPECT_FALSE(m_settings.FUseWindowsDownloadFolder);
    QFile::remove(TSettings::doGetDefaultFilename());
}

namespace {

// What a screen reader can hear in the folder chooser of the settings: the
// texts of its window, labels, buttons, tool tips and actions, and the
// names and descriptions of its controls (not the folders it lists).
QStringList chooserTexts(QPushButton *ABrowse)
{
    QStringList texts;
    const auto add = [&texts](QString text) {
        text = text.remove(QLatin1Char('&')).trimmed();
        if (!text.isEmpty() && !texts.contains(text))
            texts << text;
    };
    inFolderChooser([&] { ABrowse->click(); }, [&](QFileDialog *chooser) {
        for (QWidget *widget : chooser->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(chooser))
                continue;
            add(widget->toolTip());
            add(widget->accessibleName());
            add(widget->accessibleDescription());
            if (auto *label = qobject_cast<QLabel *>(widget))
                add(label->text());
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                add(button->text());
            if (auto *view = qobject_cast<QTreeView *>(widget)) {
                for (int column = 0; view->model() && column < view->model()->columnCount(view->rootIndex()); ++column) {
                    if (!view->isColumnHidden(column))
                        add(view->model()->headerData(column, Qt::Horizontal).toString());
                }
            }
            if (QAccessibleInterface *object = QAccessible::queryAccessibleInterface(widget)) {
                add(object->text(QAccessible::Name));
                add(object->text(QAccessible::Description));
            }
        }
        for (QAction *action : chooser->findChildren<QAction *>()) {
            add(action->text());
            add(action->toolTip());
        }
        add(chooser->windowTitle());
        chooser->reject();
    });
    return texts;
}

} // namespace

// The folder chooser speaks Swedish with the program's translations of Qt:
// no text a screen reader reads in it is still the English one, the
// descriptions of its buttons and of its list of places included.
TEST_F(SettingsFormTest, TheFolderChooserSpeaksSwedish)
{
    m_form.doFillControls(m_settings);
    control<QCheckBox>("edUseWindowsDownloadFolder")->setChecked(false);
    m_form.show();
    auto *browse = control<QPushButton>("btnBrowseDownloadFolder");
    const QStringList english = chooserTexts(browse);
    ASSERT_TRUE(english.contains(QStringLiteral("Go to the parent directory"))) << english.join(QLatin1Char('|')).toStdString();

    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    const auto removeTranslations = qScopeGuard([] {
        for (QTranslator *translator : QCoreApplication::instance()->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    });
    const QStringList swedish = chooserTexts(browse);
    ASSERT_FALSE(swedish.isEmpty());
    QStringList untranslated;
    for (const QString &text : swedish) {
        // The window's title is the settings' own Swedish text; a path is
        // the folder shown.
        if (english.contains(text) && text != control<QLabel>("lblDownloadTitle")->text()
            && !text.startsWith(QLatin1Char('/')))
            untranslated << text;
    }
    EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(swedish.contains(QStringLiteral("Gå till den överordnade mappen")))
        << swedish.join(QLatin1Char('|')).toStdString();
    m_form.hide();
}

namespace {

// The words a screen reader may meet in the dialog without moving: what it
// reads when the dialog opens (labels that label nothing, of three words or
// more, as Orca picks them) and the names and descriptions of the controls.
void collect(QAccessibleInterface *AObject, QStringList &AStandingLabels, QStringList &AControlTexts)
{
    if (!AObject || AObject->state().invisible)
        return;
    const QAccessible::Role role = AObject->role();
    const QString name = AObject->text(QAccessible::Name);
    if ((role == QAccessible::StaticText) && AObject->relations().isEmpty()
        && name.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 3)
        AStandingLabels << name;
    if (AObject->state().focusable) {
        AControlTexts << name;
        if (!AObject->text(QAccessible::Description).isEmpty())
            AControlTexts << AObject->text(QAccessible::Description);
    }
    for (int i = 0; i < AObject->childCount(); ++i)
        collect(AObject->child(i), AStandingLabels, AControlTexts);
}

} // namespace

// Each text is heard once: the four descriptions as the descriptions of
// their check boxes, not also as labels read out when the dialog opens; the
// serial number and the version after their titles, not with the title twice.
TEST_F(SettingsFormTest, EachTextIsHeardOnce)
{
    m_form.doFillControls(m_settings);
    m_form.show();
    QStringList standing, controls;
    collect(QAccessible::queryAccessibleInterface(&m_form), standing, controls);
    EXPECT_TRUE(standing.isEmpty()) << standing.join(QLatin1Char('|')).toStdString();
    for (const char *name : {"lblStartWithWindowsDescription", "cxLabelblCustomSortDescription",
                             "lblStrictIconsDescription", "lblAutoEjectDescription"}) {
        SCOPED_TRACE(name);
        const QString text = control<QLabel>(name)->text();
        EXPECT_EQ(controls.count(text), 1);
    }
    QAccessibleInterface *serial = QAccessible::queryAccessibleInterface(control<QLabel>("lblSerialNo"));
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->text(QAccessible::Name), QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
    // The title label labels it.
    const auto labelledBy = serial->relations(QAccessible::Label);
    ASSERT_EQ(labelledBy.size(), 1);
    EXPECT_EQ(labelledBy.first().first->text(QAccessible::Name), QStringLiteral("Serienr:"));
    QAccessibleInterface *version = QAccessible::queryAccessibleInterface(control<QLabel>("lblVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_FALSE(version->text(QAccessible::Name).contains(QStringLiteral("Version")));
    m_form.hide();
}
