#include "app/Application.h"
#include "app/MainForm.h"
#include "support/DaisyBookBuilder.h"
#include "app/MainActions.h"
#include "app/BookList.h"
#include "app/SlotGuard.h"
#include "app/UserFailure.h"
#include "qcore/Assert.h"
#include "qcore/IOUtils.h"
#include "support/CardWindowFixture.h"
#include "support/ErrorBoxWatcher.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

int openErrorBoxes()
{
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            ++count;
    return count;
}

class Thrower : public QObject
{
public:
    void fail(const QString &message) { throw EUserFailure(message); }
};

} // namespace

// An exception ends at the guarded slot: the emitting code goes on and the
// message is shown in the error box, for lambdas and member functions alike,
// with the signal's arguments passed through.
TEST(SlotGuard, AnExceptionEndsAtTheSlotAndItsMessageIsShown)
{
    ErrorBoxWatcher boxes;
    QAction action;
    QObject::connect(&action, &QAction::triggered, &action,
                     Guarded([](bool) { throw EUserFailure(QStringLiteral("Målet är inte angivet")); }));
    EXPECT_NO_THROW(action.trigger());

    Thrower thrower;
    QObject::connect(&thrower, &QObject::objectNameChanged, &thrower, Guarded(&thrower, &Thrower::fail));
    EXPECT_NO_THROW(thrower.setObjectName(QStringLiteral("Kortet saknas")));

    bool ran = false;
    QObject::connect(&action, &QAction::hovered, &action, Guarded([&ran] { ran = true; }));
    action.hover();
    EXPECT_TRUE(ran);

    EXPECT_EQ(boxes.texts, (QStringList{QStringLiteral("Målet är inte angivet"), QStringLiteral("Kortet saknas")}));
}

// Only what is worded for the user reaches the box as it is: a failure the
// program has no words for (the English of a library or the system) shows a
// Swedish sentence instead, and its English goes to the log.
TEST(SlotGuard, OnlyTextsWordedForTheUserReachTheBox)
{
    struct Case
    {
        const char *what;
        std::function<void()> fail;
        QString shown;
        QString logged; // empty: nothing logged here
    };
    const Case cases[] = {
        {"worded for the user", [] { throw EUserFailure(QStringLiteral("Kortet saknas")); },
         QStringLiteral("Kortet saknas"), QString()},
        {"a failed guard", [] { Assert(false, QStringLiteral("Målet är inte angivet")); },
         QStringLiteral("Målet är inte angivet"), QString()},
        {"the library's English",
         [] { throw EInOutError(QStringLiteral("Could not find a part of the path '/media/KORT'")); },
         QStringLiteral("Ett oväntat fel inträffade."),
         QStringLiteral("Exception Class: EInOutError - Unexpected failure (Could not find a part of the path "
                        "'/media/KORT')")},
        {"the standard library's English", [] { throw std::runtime_error("basic_string::_M_create"); },
         QStringLiteral("Ett oväntat fel inträffade."), QStringLiteral("basic_string::_M_create")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ErrorBoxWatcher boxes;
        QAction action;
        QObject::connect(&action, &QAction::triggered, &action, Guarded([&c] { c.fail(); }));
        EXPECT_NO_THROW(action.trigger());
        EXPECT_EQ(boxes.texts, QStringList{c.shown});
        const QString logged = log.texts().join('\n');
        if (c.logged.isEmpty())
            EXPECT_EQ(logged, QString());
        else
            EXPECT_TRUE(logged.contains(c.logged)) << logged.toStdString();
    }
}

class GuardedWindowTest : public CardWindowFixture
{
};

// The book timer's scan fails while the download folder is gone: one box
// says so in Swedish, naming the folder, however often the timer ticks; the
// window lives on and the timer keeps running.
TEST_F(GuardedWindowTest, AFailingScanShowsItsErrorOnceAndTheTimerGoesOn)
{
    auto form = makeForm();
    ASSERT_TRUE(QDir(downloads()).removeRecursively());
    ErrorBoxWatcher boxes;
    form->tmrCheckForBooks->setInterval(0);
    form->tmrCheckForBooks->start();
    int ticks = 0;
    QObject::connect(form->tmrCheckForBooks, &QTimer::timeout, [&ticks] { ++ticks; });
    EXPECT_TRUE(waitUntil([&] { return ticks >= 10; }));
    EXPECT_TRUE(form->tmrCheckForBooks->isActive());
    form->tmrCheckForBooks->stop();
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.texts.first(), QStringLiteral("Nedladdningsmappen %1 finns inte eller går inte att läsa. Ange rätt "
                                                  "mapp under Inställningar.")
                                       .arg(downloads()));
}

// A failure that comes again while its box is still open (a timer firing
// inside the box's event loop) does not open a second box.
TEST(ApplicationTest, ErrorBoxesDoNotPileUp)
{
    int boxesSeen = 0;
    QTimer::singleShot(0, [&] {
        TApplication::showErrorBox(QStringLiteral("Andra felet"));
        boxesSeen = openErrorBoxes();
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Första felet"));
        box->button(QMessageBox::Ok)->click();
    });
    TApplication::showErrorBox(QStringLiteral("Första felet"));
    EXPECT_EQ(boxesSeen, 1);

    // Once closed, the next failure is shown again.
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        shown = box != nullptr;
        if (box)
            box->button(QMessageBox::Ok)->click();
    });
    TApplication::showErrorBox(QStringLiteral("Tredje felet"));
    EXPECT_TRUE(shown);
}

TEST(ApplicationTest, QtsOwnTextsAreSwedish)
{
    // The buttons of Qt's dialogs (the folder chooser) are named by Qt itself.
    ASSERT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Avbryt"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Leta i:"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Choose"), QStringLiteral("&Välj"));
    // From Qt's own catalogue.
    EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "&Yes"), QStringLiteral("&Ja"));
    const auto translators = QCoreApplication::instance()->findChildren<QTranslator *>();
    for (QTranslator *translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

namespace {

// The main window with a downloaded book whose zip file is named like a link.
class OutsideTextTest : public CardWindowFixture
{
};

} // namespace

// Deleting a book whose file name looks like a link fails (the file went
// meanwhile): the error box names the book, which has no title, by its file
// as written, with no live link.
TEST_F(OutsideTextTest, TheDeleteErrorShowsAFileNameThatLooksLikeALinkAsWritten)
{
    const QString name = QStringLiteral("<a href=\"http:&#47;&#47;evil.test\">Klicka här för att fortsätta.zip");
    const QString zip = downloads() + QLatin1Char('/') + name;
    DaisyBookBuilder(QStringLiteral("ID-1"), QString()).audioFile("a0001.mp3", 2000).write(zip);
    auto form = makeForm();
    form->books->doPopulateSource();
    ASSERT_EQ(form->books->recordCount(), 1);
    form->books->doSelectAllBooks();
    form->alMainUpdate();
    ASSERT_TRUE(form->alMain->actDeleteBook->isEnabled());
    ASSERT_TRUE(QFile::remove(zip));

    struct Seen
    {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        int linkLabels = 0;
        int labelsWithTheName = 0;
    };
    std::optional<Seen> seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->icon() != QMessageBox::Critical)
            return;
        Seen s;
        s.text = box->text();
        s.format = box->textFormat();
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (!label->text().contains(name))
                continue;
            ++s.labelsWithTheName;
            const bool rich = label->textFormat() == Qt::RichText
                              || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            if (rich || label->openExternalLinks())
                ++s.linkLabels;
        }
        seen = s;
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start(10);
    questions.push(QMessageBox::Yes);
    form->alMain->actDeleteBook->trigger();
    ASSERT_TRUE(seen.has_value()) << "no error box";
    EXPECT_TRUE(seen->text.contains(name)) << seen->text.toStdString();
    EXPECT_EQ(seen->format, Qt::PlainText);
    EXPECT_EQ(seen->labelsWithTheName, 1);
    EXPECT_EQ(seen->linkLabels, 0);
}
