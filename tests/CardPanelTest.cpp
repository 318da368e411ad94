#include "app/Announcer.h"
#include "app/BookList.h"
#include "app/CardPanel.h"
#include "app/DestinationButton.h"
#include "app/MainActions.h"
#include "app/MainForm.h"
#include "qcore/Utils.h"
#include "support/CardWindowFixture.h"
#include "support/DaisyBookBuilder.h"
#include "support/ForgedNames.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

namespace {

class CardPanelTest : public CardWindowFixture
{
protected:
    QString card(const QString &label, QString *device = nullptr) { return sysfs.addCard(label, device); }

    static QStringList captions(const TMainForm &form)
    {
        QStringList result;
        for (TDestinationButton *button : form.pnlDestination->buttons())
            result.append(button->text());
        return result;
    }
};

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST_F(CardPanelTest, FindsCardsInMountOrderWithTheAllCardsEntry)
{
    EXPECT_TRUE(FindAvailableRemovableDrives(drives.get()).isEmpty());

    const QString b = card(QStringLiteral("B kort, med komma"));
    EXPECT_EQ(FindAvailableRemovableDrives(drives.get()), QStringList{b});

    const QString a = card(QStringLiteral("A"));
    // A fixed disk and a removable drive whose medium cannot be read are no cards.
    sysfs.addDisk(QStringLiteral("sdc"), false);
    sysfs.addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"));
    sysfs.mount(QStringLiteral("sdc1"), path("fixed"));
    QDir().mkpath(path("fixed"));
    sysfs.addDisk(QStringLiteral("sdd"), true);
    sysfs.addPartition(QStringLiteral("sdd"), QStringLiteral("sdd1"));
    sysfs.mount(QStringLiteral("sdd1"), path("no-such-mount"));
    EXPECT_EQ(FindAvailableRemovableDrives(drives.get()), (QStringList{a, b, QString()}));
}

TEST_F(CardPanelTest, UnreadableDriveListLogsAndGivesNoCards)
{
    card(QStringLiteral("A"));
    auto broken = platform::RemovableDrives::create(sysfs.sysfsRoot(), path("missing-mountinfo"));
    LogCapture log;
    EXPECT_TRUE(FindAvailableRemovableDrives(broken.get()).isEmpty());
    ASSERT_FALSE(log.texts().isEmpty());
    EXPECT_TRUE(log.texts().first().contains(QStringLiteral("Failure when getting removable drives"))) << log.texts().first().toStdString();
}

TEST_F(CardPanelTest, OneCardGivesOneDropDownButton)
{
    QString device;
    const QString root = card(QStringLiteral("KORT"), &device);
    auto form = makeForm();
    EXPECT_TRUE(form->pnlDestination->captionVisible());
    LogCapture log;
    form->doCheckForCard();

    EXPECT_EQ(form->destinationDrives(), QStringList{root});
    EXPECT_FALSE(form->pnlDestination->captionVisible());
    const auto buttons = form->pnlDestination->buttons();
    ASSERT_EQ(buttons.size(), 1);
    TDestinationButton *button = buttons.first();
    EXPECT_EQ(button->objectName(), QStringLiteral("driveButton_") + device);
    EXPECT_EQ(button->text(), QStringLiteral("%1 (%2)").arg(root, TUtils::NiceSize(drives->totalBytes(root))));
    EXPECT_EQ(button->Paths(), QStringList{root});
    EXPECT_EQ(button->menu(), form->popDestination);
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(button->accessibleName(), button->text());
    EXPECT_TRUE(button->accessibleDescription().contains(QStringLiteral("dra böcker hit")));
    EXPECT_TRUE(button->acceptDrops());

    const QStringList texts = log.texts();
    EXPECT_TRUE(texts.contains(QStringLiteral(" Creating drive button")));
    EXPECT_TRUE(texts.contains(QStringLiteral(" Setting drive button properties=") + root));
    EXPECT_TRUE(texts.contains(QStringLiteral(" Assigning drag/drop events")));

    // The card menu: its items in order.
    QStringList items;
    for (QAction *action : form->popDestination->actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Kopiera böcker hit"), QStringLiteral("-"),
                                  QStringLiteral("Visa i Windows Explorer"), QStringLiteral("Mata ut"),
                                  QStringLiteral("-"), QStringLiteral("Töm minneskortet")}));
}

TEST_F(CardPanelTest, CardsComeAndGo)
{
    auto form = makeForm();
    const QString b = card(QStringLiteral("B"));
    const QString a = card(QStringLiteral("A"));
    form->doCheckForCard();

    auto buttons = form->pnlDestination->buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(form->destinationDrives(), (QStringList{a, b, QString()}));
    EXPECT_TRUE(captions(*form)[0].startsWith(a));
    EXPECT_TRUE(captions(*form)[1].startsWith(b));
    TDestinationButton *all = buttons[2];
    EXPECT_EQ(all->text(), QStringLiteral("Alla"));
    EXPECT_EQ(all->Paths(), (QStringList{a, b}));
    EXPECT_EQ(all->Path(), a + QStringLiteral(", ") + b);
    EXPECT_EQ(all->menu(), nullptr);
    EXPECT_FALSE(all->objectName().isEmpty());
    EXPECT_NE(all->objectName(), buttons[0]->objectName());
    form->show();
    QCoreApplication::processEvents();
    // Cards from the left, "Alla" at the right end.
    EXPECT_LT(buttons[0]->x(), buttons[1]->x());
    EXPECT_GT(all->x(), buttons[1]->x() + buttons[1]->width() + 40);

    // The same cards again: nothing is rebuilt.
    QPointer<TDestinationButton> first = buttons[0];
    form->doCheckForCard();
    EXPECT_EQ(form->pnlDestination->buttons().first(), first.data());

    // A third card: everything is made again.
    const QString c = card(QStringLiteral("C"));
    form->doCheckForCard();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(form->pnlDestination->buttonCount(), 4);
    EXPECT_EQ(form->pnlDestination->buttons().last()->Paths(), (QStringList{a, b, c}));

    // Two cards out: one button, no "Alla".
    sysfs.unmount(a.chopped(1));
    sysfs.unmount(c.chopped(1));
    form->doCheckForCard();
    EXPECT_EQ(form->destinationDrives(), QStringList{b});
    EXPECT_EQ(form->pnlDestination->buttonCount(), 1);

    sysfs.unmount(b.chopped(1));
    form->doCheckForCard();
    EXPECT_EQ(form->pnlDestination->buttonCount(), 0);
    EXPECT_TRUE(form->pnlDestination->captionVisible());
}

TEST_F(CardPanelTest, RebuildKeepsAButtonThatIsInUseUntilItsUseEnds)
{
    auto form = makeForm();
    card(QStringLiteral("A"));
    form->doCheckForCard();
    QPointer<TDestinationButton> old = form->pnlDestination->buttons().first();
    {
        TDestinationButton::TUse use(old);
        card(QStringLiteral("B"));
        form->doCheckForCard();
        runDeferredDeletes();
        ASSERT_FALSE(old.isNull());
        EXPECT_TRUE(old->isRetired());
        EXPECT_FALSE(old->isVisible());
        EXPECT_EQ(form->pnlDestination->buttonCount(), 3);
        EXPECT_FALSE(form->pnlDestination->buttons().contains(old.data()));
    }
    runDeferredDeletes();
    EXPECT_TRUE(old.isNull());
}

TEST_F(CardPanelTest, MenuActionsFindTheButtonWhoseMenuIsOpenEvenAfterARebuild)
{
    auto form = makeForm();
    const QString a = card(QStringLiteral("A"));
    form->doCheckForCard();
    QPointer<TDestinationButton> button = form->pnlDestination->buttons().first();

    // Outside an open menu no action has a button and none does anything.
    EXPECT_EQ(form->doGetDropDownDestinationButton(form->alMain->actEject), nullptr);
    form->alMain->actEject->trigger();
    EXPECT_TRUE(eject.devices.isEmpty());

    TDestinationButton *found = nullptr;
    withMenuOpen(*form, button, [&] {
        // The card timer fires while the menu is open and the cards change.
        card(QStringLiteral("B"));
        form->doCheckForCard();
        runDeferredDeletes();
        found = form->doGetDropDownDestinationButton(form->alMain->actEject);
        form->alMain->actEject->trigger();
    });
    EXPECT_EQ(found, button.data());
    EXPECT_EQ(eject.devices.size(), 1);
    runDeferredDeletes();
    EXPECT_TRUE(button.isNull());
    EXPECT_EQ(form->doGetDropDownDestinationButton(form->alMain->actEject), nullptr);
}

TEST_F(CardPanelTest, DragsAreAcceptedOnlyFromTheBookList)
{
    auto form = makeForm();
    card(QStringLiteral("A"));
    form->doCheckForCard();
    TDestinationButton *button = form->pnlDestination->buttons().first();
    QWidget stranger;
    EXPECT_TRUE(form->OnDragOverDestination(button, form->grdBooks()));
    EXPECT_FALSE(form->OnDragOverDestination(button, &stranger));
    EXPECT_FALSE(form->OnDragOverDestination(button, nullptr));
    EXPECT_FALSE(form->OnDragOverDestination(button, form->pnlDestination));
}

TEST_F(CardPanelTest, CardsPutInAndTakenOutAreSpoken)
{
    auto form = makeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    QStringList spoken;
    QObject::connect(form->announcer(), &TAnnouncer::spoken, [&](const QString &text) { spoken.append(text); });

    const QString a = card(QStringLiteral("A"));
    form->doCheckForCard();
    ASSERT_TRUE(waitUntil([&] { return spoken.size() == 1; }));
    const QString b = card(QStringLiteral("B"));
    sysfs.unmount(a.chopped(1));
    form->doCheckForCard();
    ASSERT_TRUE(waitUntil([&] { return spoken.size() == 2; }));
    // The same cards again say nothing.
    form->doCheckForCard();
    runEvents(50);
    EXPECT_EQ(spoken, (QStringList{QStringLiteral("Minneskort isatt: %1").arg(a),
                                   QStringLiteral("Minneskort isatt: %1 Minneskort borttaget: %2").arg(b, a)}));
}

// A card's path holds its label, which comes from outside: whatever it
// holds, the notice of its arrival, its button and the question before
// emptying it show it on one line, reading as written.
TEST_F(CardPanelTest, AForgedCardLabelShowsAsPlainText)
{
    auto form = makeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    QStringList spoken;
    QObject::connect(form->announcer(), &TAnnouncer::spoken, [&](const QString &text) { spoken.append(text); });

    for (const ForgedName &name : forgedNames()) {
        SCOPED_TRACE(name.what);
        const QString root = card(name.forged);
        const QString shown = sysfs.cardFolder(name.shown) + "/";
        spoken.clear();
        form->doCheckForCard();
        ASSERT_TRUE(waitUntil([&] { return !spoken.isEmpty(); }));
        EXPECT_EQ(spoken, QStringList{"Minneskort isatt: " + shown});
        ASSERT_EQ(form->pnlDestination->buttons().size(), 1);
        TDestinationButton *button = form->pnlDestination->buttons().first();
        EXPECT_TRUE(button->text().startsWith(QString(shown).replace("&", "&&") + " (")) << button->text().toStdString();
        EXPECT_TRUE(button->accessibleName().startsWith(shown + " (")) << button->accessibleName().toStdString();
        EXPECT_TRUE(button->accessibleDescription().startsWith("Minneskortet " + shown + ". "));

        questions.push(QMessageBox::No);
        withMenuOpen(*form, button, [&] { form->alMain->actDeleteAll->trigger(); });
        EXPECT_EQ(questions.asked.value(questions.asked.size() - 1),
                  "Vill du tömma minneskortet " + shown + "? Alla böcker i mappen $VRDTB på kortet raderas.");

        spoken.clear();
        sysfs.unmount(root.chopped(1));
        form->doCheckForCard();
        ASSERT_TRUE(waitUntil([&] { return !spoken.isEmpty(); }));
        EXPECT_EQ(spoken, QStringList{"Minneskort borttaget: " + shown});
    }
}

// A change of cards never leaves the keyboard focus nowhere: it stays on the
// same card's new button, else goes to the button of the card that followed,
// else to the last button left, else to the book list.
TEST_F(CardPanelTest, TheFocusStaysOnTheCardsAcrossARebuild)
{
    struct Case
    {
        const char *name;
        QStringList before;   // cards put in first
        QString focused;      // the card whose button has the focus ("Alla": the all-cards button)
        QStringList takenOut;
        QStringList putIn;
        QString expected;     // the card whose button has it after ("Alla", or "books": the book list)
    };
    const QList<Case> cases{
        {"same card, another put in", {"B", "D"}, "B", {}, {"C"}, "B"},
        {"same card, another taken out", {"B", "D"}, "D", {"B"}, {}, "D"},
        {"card gone, the next one takes it", {"B", "C", "D"}, "B", {"B"}, {}, "C"},
        {"last card gone, the one before takes it", {"B", "C"}, "C", {"C"}, {}, "B"},
        {"last of three gone, all-cards button takes it", {"B", "C", "D"}, "D", {"D"}, {}, "Alla"},
        {"all-cards button stays", {"B", "C", "D"}, "Alla", {"C"}, {}, "Alla"},
        {"all-cards button gone", {"B", "C"}, "Alla", {"B"}, {}, "C"},
        {"no card left", {"B"}, "B", {"B"}, {}, "books"},
        {"no card left and no book: the next control", {"B"}, "B", {"B"}, {}, "next"},
        {"card gone while its menu holds it", {"B", "C"}, "B", {"B"}, {}, "C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs cards;
        auto cardDrives = platform::RemovableDrives::create(cards.sysfsRoot(), cards.mountInfoPath());
        auto s = services();
        s.drives = cardDrives.get();
        const bool withBook = c.expected != QLatin1String("next");
        const QString zip = downloads() + QStringLiteral("/bok.zip");
        QFile::remove(zip);
        if (withBook)
            DaisyBookBuilder(QStringLiteral("ID-1"), QStringLiteral("Bok")).audioFile("a0001.mp3", 2000).write(zip);
        TMainForm form(s);
        form.books->doPopulateSource();
        form.alMainUpdate();
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(waitUntil([&] { return form.isActiveWindow(); }));
        QHash<QString, QString> roots;
        for (const QString &label : c.before)
            roots[label] = cards.addCard(label);
        form.doCheckForCard();
        const auto buttonOf = [&](const QString &label) -> QWidget * {
            if (label == QLatin1String("books"))
                return form.grdBooks();
            for (TDestinationButton *button : form.pnlDestination->buttons()) {
                if (label == QLatin1String("Alla") ? button->isAllCardsButton()
                                                   : button->Paths() == QStringList{roots.value(label)})
                    return button;
            }
            return nullptr;
        };
        QWidget *start = buttonOf(c.focused);
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == start; }));

        const auto change = [&] {
            for (const QString &label : c.takenOut)
                cards.unmount(roots.value(label).chopped(1));
            for (const QString &label : c.putIn)
                roots[label] = cards.addCard(label);
            form.doCheckForCard();
        };
        // A button whose menu is open is only hidden by the rebuild, which
        // would hand the focus to the next control in the window.
        if (QString(c.name).contains(QLatin1String("menu"))) {
            TDestinationButton::TUse use(static_cast<TDestinationButton *>(start));
            change();
        } else {
            change();
        }
        runDeferredDeletes();
        QCoreApplication::processEvents();
        if (c.expected == QLatin1String("next")) {
            // The book list is hidden without books: a control that is there.
            QWidget *now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr) << "the focus is nowhere";
            EXPECT_TRUE(now->isVisible());
            EXPECT_EQ(form.focusWidget(), now);
            continue;
        }
        QWidget *expected = buttonOf(c.expected);
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(expected->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                            : std::string("nothing"));
        EXPECT_EQ(form.focusWidget(), expected);
    }
}

// A card whose mount point looks like markup: its tool tip shows the mount
// point as written, not as a link, and its caption shows every "&".
TEST_F(CardPanelTest, AMountPointThatLooksLikeMarkupIsShownAsWritten)
{
    const QString label = QStringLiteral("<a href=\"http:&#47;&#47;evil.test\">Klicka här");
    const QString root = card(label);
    auto form = makeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    form->doCheckForCard();
    ASSERT_EQ(form->pnlDestination->buttonCount(), 1);
    TDestinationButton *button = form->pnlDestination->buttons().first();
    QCoreApplication::processEvents();

    const QPoint inside(5, 5);
    QHelpEvent help(QEvent::ToolTip, inside, button->mapToGlobal(inside));
    QCoreApplication::sendEvent(button, &help);
    QLabel *tip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                tip = qobject_cast<QLabel *>(w);
        }
        return tip != nullptr;
    }));
    // What the label shows, as a reader of the screen sees it.
    const bool rich = tip->textFormat() == Qt::RichText
                      || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
    QString shown = tip->text();
    if (rich) {
        QTextDocument document;
        document.setHtml(tip->text());
        shown = document.toPlainText();
    }
    EXPECT_TRUE(shown.contains(root)) << shown.toStdString();
    EXPECT_FALSE(rich && tip->text().contains(QLatin1String("<a href"))) << tip->text().toStdString();
    QToolTip::hideText();
    // The caption shows the "&" of the mount point, which makes no mnemonic,
    // and a screen reader hears the mount point as written.
    const QString caption = QStringLiteral("%1 (%2)").arg(root, TUtils::NiceSize(drives->totalBytes(root)));
    EXPECT_EQ(button->accessibleName(), caption);
    EXPECT_EQ(button->text(), QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

namespace {

// The accessibility events the program sends, in order, as a screen reader
// gets them.
class AccessibleEvents
{
public:
    struct Event
    {
        QAccessible::Event type;
        QAccessibleInterface *target;
        QString name;
        QAccessible::Role role;
    };

    AccessibleEvents()
    {
        s_current = this;
        m_wasActive = QAccessible::isActive();
        QAccessible::setActive(true);
        m_previous = QAccessible::installUpdateHandler(&AccessibleEvents::record);
    }
    ~AccessibleEvents()
    {
        QAccessible::installUpdateHandler(m_previous);
        QAccessible::setActive(m_wasActive);
        s_current = nullptr;
    }
    AccessibleEvents(const AccessibleEvents &) = delete;
    AccessibleEvents &operator=(const AccessibleEvents &) = delete;

    // Whether events are sent at all: only with the accessibility bus of a
    // display (scripts/desktop_session.py --a11y), not offscreen. Where the
    // bus is required (KAVRELO_REQUIRE_A11Y), its absence fails the test.
    static bool available()
    {
        const bool active = waitUntil([] { return QAccessible::isActive(); }, 3000);
        if (!active && qEnvironmentVariableIsSet("KAVRELO_REQUIRE_A11Y"))
            ADD_FAILURE() << "the accessibility bus is not there";
        return active;
    }

    // The index of the first event from `from` on of that type for that
    // accessible, or -1.
    int find(QAccessible::Event type, const QAccessibleInterface *target, int from = 0) const
    {
        for (int i = from; i < events.size(); ++i) {
            if (events[i].type == type && events[i].target == target)
                return i;
        }
        return -1;
    }

    QList<Event> events;

private:
    static void record(QAccessibleEvent *event)
    {
        if (!s_current)
            return;
        QAccessibleInterface *target = event->accessibleInterface();
        s_current->events.append({event->type(), target, target ? target->text(QAccessible::Name) : QString(),
                                  target ? target->role() : QAccessible::NoRole});
    }

    static inline AccessibleEvents *s_current = nullptr;
    QAccessible::UpdateHandler m_previous = nullptr;
    bool m_wasActive = false;
};

// Runs `steps` on the next pop-up menu that opens over AWindow (possibly
// inside its own loop, as a card menu's does); returns whether one opened.
bool inNextMenu(QWidget *AWindow, const std::function<void()> &open, const std::function<void(QMenu *)> &steps)
{
    bool seen = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || seen)
            return;
        seen = true;
        watcher.stop();
        // On a desktop the window keeps the window system's focus while its
        // menu is open; the offscreen platform hands it to the menu and to
        // no window once the menu has gone.
        AWindow->windowHandle()->requestActivate();
        QCoreApplication::processEvents();
        steps(menu);
    });
    watcher.start(10);
    open();
    waitUntil([&] { return seen && !QApplication::activePopupWidget(); });
    return seen;
}

} // namespace

// What a screen reader takes for the focus in a widget: the widget, or its
// item that has the focus (a list's current cell).
QAccessibleInterface *focusedAccessible(QWidget *AWidget)
{
    QAccessibleInterface *widget = QAccessible::queryAccessibleInterface(AWidget);
    QAccessibleInterface *item = widget ? widget->focusChild() : nullptr;
    return item ? item : widget;
}

// A menu that closes onto the control it was opened from tells a screen
// reader that the focus is back there (the book the list is on), and what
// the chosen entry says comes after that: otherwise the screen reader keeps
// the closed menu's entry as its focus and says nothing, and loses what is
// said next.
TEST_F(CardPanelTest, SpokenFocusAfterAMenuComesBeforeTheOutcome)
{
    if (!AccessibleEvents::available())
        GTEST_SKIP() << "no accessibility bus: runs on a display (scripts/desktop_session.py --a11y)";
    const QString zip = downloads() + QStringLiteral("/bok.zip");
    DaisyBookBuilder(QStringLiteral("ID-1"), QStringLiteral("Bok")).audioFile("a0001.mp3", 2000).write(zip);
    card(QStringLiteral("A"));
    auto form = makeForm();
    form->books->doPopulateSource();
    form->doCheckForCard();
    form->alMainUpdate();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    TDestinationButton *cardButton = nullptr;
    for (TDestinationButton *button : form->pnlDestination->buttons()) {
        if (!button->isAllCardsButton())
            cardButton = button;
    }
    ASSERT_NE(cardButton, nullptr);

    struct Case
    {
        const char *name;
        QWidget *control;
        Qt::Key opens;
        QAction *chosen;   // nullptr: Esc
        QString outcome;   // what is spoken after the focus, if anything
    };
    const Case cases[] = {
        {"a card's menu closed with Esc", cardButton, Qt::Key_Space, nullptr, QString()},
        {"the list's menu closed with Esc", form->grdBooks(), Qt::Key_Menu, nullptr, QString()},
        {"the list's menu, Avmarkera alla böcker", form->grdBooks(), Qt::Key_Menu, form->alMain->actUnselectAll,
         QStringLiteral("Inga böcker är markerade.")},
        {"the list's menu, Markera alla böcker", form->grdBooks(), Qt::Key_Menu,
         form->alMain->actSelectAll, QStringLiteral("Den enda boken är markerad.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == c.control; }));
        QCoreApplication::processEvents();
        AccessibleEvents told;
        int closed = -1;   // the first event after the menu has closed
        const auto open = [&] {
            if (c.opens == Qt::Key_Menu) {
                QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), c.control->mapToGlobal(QPoint(5, 5)));
                QCoreApplication::sendEvent(c.control, &key);
            } else {
                QTest::keyClick(c.control, c.opens);
            }
        };
        const bool opened = inNextMenu(form.get(), open, [&](QMenu *menu) {
            if (c.chosen) {
                menu->setActiveAction(c.chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
            closed = int(told.events.size());
        });
        ASSERT_TRUE(opened);
        ASSERT_EQ(QApplication::focusWidget(), c.control);
        QAccessibleInterface *focused = focusedAccessible(c.control);
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(waitUntil([&] { return told.find(QAccessible::Focus, focused, closed) >= 0; }))
            << "no focus event for " << focused->text(QAccessible::Name).toStdString() << " after the menu closed; "
            << told.events.size() << " events, the menu closed after " << closed;
        if (!c.outcome.isEmpty()) {
            QAccessibleInterface *announcer = QAccessible::queryAccessibleInterface(form->announcer());
            ASSERT_TRUE(waitUntil([&] { return told.find(QAccessible::ObjectShow, announcer, closed) >= 0; }));
            const int spoken = told.find(QAccessible::ObjectShow, announcer, closed);
            EXPECT_EQ(told.events[spoken].name, c.outcome);
            const int focus = told.find(QAccessible::Focus, focused, closed);
            EXPECT_TRUE(focus >= 0 && focus < spoken) << "the outcome came before the focus";
        }
    }
}

// A screen reader that has read the whole list has met every cell. Ticking
// all books then tells it of the focused book's tick only, not of every
// book's (a flood in which it drops the count that is announced with it),
// and a cell it meets again says its new state.
TEST_F(CardPanelTest, SpokenTicksOfAllBooksComeWithoutAFlood)
{
    if (!AccessibleEvents::available())
        GTEST_SKIP() << "no accessibility bus: runs on a display (scripts/desktop_session.py --a11y)";
    const int books = 30;
    for (int i = 0; i < books; ++i) {
        DaisyBookBuilder(QStringLiteral("ID-%1").arg(i), QStringLiteral("Bok %1").arg(i))
            .audioFile("a0001.mp3", 200)
            .write(downloads() + QStringLiteral("/bok-%1.zip").arg(i));
    }
    auto form = makeForm();
    form->books->doPopulateSource();
    form->alMainUpdate();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    form->grdBooks()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return form->grdBooks()->hasFocus(); }));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(form->grdBooks());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->tableInterface()->rowCount(), books);
    for (int row = 0; row < books; ++row)
        ASSERT_NE(list->tableInterface()->cellAt(row, 0), nullptr);
    QAccessibleInterface *announcer = QAccessible::queryAccessibleInterface(form->announcer());

    for (QAction *action : {form->alMain->actUnselectAll, form->alMain->actSelectAll}) {
        SCOPED_TRACE(action->text().toStdString());
        AccessibleEvents told;
        action->trigger();
        ASSERT_TRUE(waitUntil([&] { return told.find(QAccessible::ObjectShow, announcer) >= 0; }));
        int ticks = 0;
        for (const AccessibleEvents::Event &event : told.events) {
            if (event.type == QAccessible::StateChanged && event.role == QAccessible::Cell)
                ++ticks;
        }
        EXPECT_LE(ticks, 1) << "state changes told for the ticks";
        const bool ticked = action == form->alMain->actSelectAll;
        for (int row = 0; row < books; ++row)
            EXPECT_EQ(list->tableInterface()->cellAt(row, 0)->state().checked, ticked) << row;
    }
}
