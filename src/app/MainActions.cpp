/*
 * Builds every command of the main window as a QAction, each tagged with a category and an image
 * index through dynamic properties, and makes a screen reader describe those actions correctly
 * inside menus. The constructor creates each action through make() or makeLink(), and both pass
 * through setUp(), which applies hint, shortcut and properties, adds the action to the window and
 * records it in creation order. category(), imageIndex() and applyImages() later read the
 * properties that setUp() stored. The accessibility factory is installed once per process, and
 * from then on Qt asks it for the accessible view of every QMenu and of every QAction that sits in
 * a menu.
 */
#include "app/MainActions.h"

#include "app/ImageList.h"
#include "qcore/URLAction.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace {
// Dynamic property names that setUp() writes and category() and imageIndex() read back, so both
// sides must use exactly these names.
const char *const CategoryProperty = "kavreloCategory";
const char *const ImageProperty = "kavreloImageIndex";
// Category values stored on each action; URLs is given only by makeLink(), and actions outside
// every group get an empty string.
const QString Sources = QStringLiteral("Sources");
const QString Destinations = QStringLiteral("Destinations");
const QString URLs = QStringLiteral("URLs");

// The program's menus as a screen reader meets them. Qt 6.4 gives a
// checkable menu item the plain menu-item role, whose unchecked state Orca
// does not speak, and its menu counts only menu items and separators among
// its children. Here a checkable item is a check box, so that Orca says
// "kryssad" or "inte kryssad"; everything else answers as Qt's own menus do.
// A caption without its mnemonic marks ("&&" stands for "&").
QString stripMnemonic(const QString &caption)
{
    // Each '&' is dropped and the character after it is kept as it stands, so "A&&B" gives "A&B"
    // and "&Spara" gives "Spara"; a lone '&' at the very end is kept because nothing follows it.
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        text += caption.at(i);
    }
    return text;
}

// Prefers the menu that is open now and otherwise the first menu holding the action, so an action
// placed in several menus reports the one the user is in; null means the action is in no menu.
QMenu *shownIn(const QAction *action)
{
    QMenu *first = nullptr;
    for (QObject *owner : action->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(owner)) {
            if (menu->isVisible())
                return menu;
            if (!first)
                first = menu;
        }
    }
    return first;
}

// Accessible view of one action inside a menu. The action is held through a QPointer, so once the
// action is deleted every method sees null and answers as invalid or empty.
class TMenuItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    explicit TMenuItemAccessible(QAction *action) : m_action(action) {}

    // The menu is looked up on each call rather than stored, because the same action can be open
    // in different menus at different times.
    QMenu *menu() const { return m_action ? shownIn(m_action) : nullptr; }

    // An action that has left every menu is reported invalid, even though the action itself still
    // exists.
    bool isValid() const override { return m_action && menu(); }
    QObject *object() const override { return m_action; }
    QWindow *window() const override { return menu() ? menu()->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(menu()); }
    // The only possible child is the accessible of the submenu that this item opens, at index 0;
    // childCount() and indexOfChild() give the same answer.
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && m_action && m_action->menu() ? QAccessible::queryAccessibleInterface(m_action->menu())
                                                          : nullptr;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return m_action && m_action->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && m_action && child->object() == m_action->menu() ? 0 : -1;
    }
    void setText(QAccessible::Text, const QString &) override {}

    // Separators are tested before checkability, and a missing action falls back to the plain
    // menu-item role.
    QAccessible::Role role() const override
    {
        if (!m_action)
            return QAccessible::MenuItem;
        if (m_action->isSeparator())
            return QAccessible::Separator;
        return m_action->isCheckable() ? QAccessible::CheckBox : QAccessible::MenuItem;
    }

    // Only the name and the accelerator carry text; the name has its mnemonic marks removed, and
    // the accelerator is the shortcut in the platform's own notation.
    QString text(QAccessible::Text t) const override
    {
        if (!m_action)
            return QString();
        if (t == QAccessible::Name)
            return stripMnemonic(m_action->text());
        if (t == QAccessible::Accelerator)
            return m_action->shortcut().toString(QKeySequence::NativeText);
        return QString();
    }

    // actionGeometry is in menu coordinates, and shifting it by the menu's global origin gives
    // screen coordinates: an item at (0, 40) in a menu whose origin is at (300, 200) gives (300,
    // 240).
    QRect rect() const override
    {
        QMenu *owner = menu();
        if (!owner || !m_action)
            return QRect();
        return owner->actionGeometry(m_action).translated(owner->mapToGlobal(QPoint(0, 0)));
    }

    // With no menu or no action, only the invalid flag is set. The focused flag requires the menu
    // to be visible and this action to be its active action, and hot tracking mirrors focus.
    QAccessible::State state() const override
    {
        QAccessible::State s;
        QMenu *owner = menu();
        if (!owner || !m_action) {
            s.invalid = true;
            return s;
        }
        s.focusable = !m_action->isSeparator();
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        s.disabled = !m_action->isEnabled();
        s.invisible = !m_action->isVisible() || !owner->isVisible();
        s.focused = owner->isVisible() && owner->activeAction() == m_action;
        s.hotTracked = s.focused;
        s.hasPopup = m_action->menu() != nullptr;
        return s;
    }

    // Only the action interface is offered; any other interface type gets null.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    // Separators and disabled items offer no action at all. Checkable items offer toggle and all
    // other items offer press, and doAction() accepts only a name from this list.
    QStringList actionNames() const override
    {
        if (!m_action || m_action->isSeparator() || !m_action->isEnabled())
            return {};
        return {m_action->isCheckable() ? toggleAction() : pressAction()};
    }
    void doAction(const QString &name) override
    {
        // Because of this check, a disabled item cannot be triggered through accessibility,
        // whatever name is sent.
        if (!actionNames().contains(name))
            return;
        // As a click on the item does: the menu closes, then the action runs.
        if (QMenu *owner = menu())
            owner->hide();
        m_action->trigger();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QAction> m_action;
};

// Popup-menu view whose children are all of the menu's actions in order, separators and submenu
// entries included. A child's index is therefore its position in menu()->actions().
class TMenuAccessible final : public QAccessibleWidget
{
public:
    explicit TMenuAccessible(QMenu *menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

    QMenu *menu() const { return static_cast<QMenu *>(widget()); }

    int childCount() const override { return int(menu()->actions().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QAction *> actions = menu()->actions();
        return index >= 0 && index < actions.size() ? QAccessible::queryAccessibleInterface(actions.at(index))
                                                    : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A child that is not a QAction of this menu is not in the list and so gets -1.
        return child ? int(menu()->actions().indexOf(qobject_cast<QAction *>(child->object()))) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The incoming point is in screen coordinates, so it is mapped into the menu before the
        // lookup.
        QAction *action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        return action ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        QAction *action = menu()->activeAction();
        return action ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        // A submenu belongs to the menu that shows its entry.
        if (QAction *entry = menu()->menuAction()) {
            if (QMenu *above = shownIn(entry))
                return QAccessible::queryAccessibleInterface(above);
        }
        return QAccessibleWidget::parent();
    }
    // A menu with no accessible name of its own falls back to its window title.
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = menu()->windowTitle();
        return text;
    }
};

// Gives a QMenu the custom view, and a QAction the custom view only while some menu holds it.
// Returning null for every other object leaves those objects to Qt's normal handling.
QAccessibleInterface *MenuAccessibleFactory(const QString &AClassName, QObject *AObject)
{
    if (AClassName == QLatin1String("QMenu")) {
        if (auto *menu = qobject_cast<QMenu *>(AObject))
            return new TMenuAccessible(menu);
        return nullptr;
    }
    if (AClassName == QLatin1String("QAction")) {
        auto *action = qobject_cast<QAction *>(AObject);
        if (action && shownIn(action))
            return new TMenuItemAccessible(action);
    }
    return nullptr;
}

} // namespace

TMainActions::TMainActions(QWidget *window) : QObject(window), m_window(window)
{
    // Each call passes name, caption, hint, shortcut, category and image index; -1 means no image,
    // and an empty category means the action belongs to no group.
    actGo = make(QStringLiteral("actGo"), QStringLiteral("Starta"),
                 QStringLiteral("Flytta och packa upp alla markerade böcker till minneskortet. "
                                "(Endast om det bara hittats ett minneskort)"),
                 QStringLiteral("Ctrl+G"), Sources, 0);
    actSelectAll = make(QStringLiteral("actSelectAll"), QStringLiteral("Markera alla böcker"),
                        QStringLiteral("Markera alla nedladdade böcker"), QStringLiteral("Ctrl+A"), Sources, 1);
    actUnselectAll = make(QStringLiteral("actUnselectAll"), QStringLiteral("Avmarkera alla böcker"),
                          QStringLiteral("Avmarkera alla nedladdade böcker"), QString(), Sources, 2);
    actOpenDownloadFolder = make(QStringLiteral("actOpenDownloadFolder"), QStringLiteral("Öppna nedladdningsmappen"),
                                 QStringLiteral("Öppna nedladdningsmappen i Windows Explorer"), QString(), Sources, 3);
    actDeleteBook = make(QStringLiteral("actDeleteBook"), QStringLiteral("Radera markerade böcker"),
                         QStringLiteral("Radera boken från nedladdningsmappen"), QStringLiteral("Ctrl+Del"), Sources, 4);
    actCopyHere = make(QStringLiteral("actCopyHere"), QStringLiteral("Kopiera böcker hit"),
                       QStringLiteral("Vill du packa upp alla böcker till minneskortet? (Bokfilen raderas inte)"),
                       QString(), Destinations, 9);
    actDeleteAll = make(QStringLiteral("actDeleteAll"), QStringLiteral("Töm minneskortet"),
                        QStringLiteral("Radera alla filer och mappar på minneskortet"), QString(), Destinations, 10);
    actOpenInExplorer = make(QStringLiteral("actOpenInExplorer"), QStringLiteral("Visa i Windows Explorer"),
                             QStringLiteral("Visa minneskortets innehåll i Windows Explorer"), QString(), Destinations, 11);
    actRestore = make(QStringLiteral("actRestore"), QStringLiteral("Visa applikationen"), QString(), QString(), QString(), -1);
    actQuit = make(QStringLiteral("actQuit"), QStringLiteral("Avsluta Kavrelo Viziredova"), QString(),
                   QStringLiteral("Ctrl+Alt+Q"), QString(), -1);
    actHelp = make(QStringLiteral("actHelp"), QStringLiteral("Hjälp"), QStringLiteral("Visa hjälp och instruktioner"),
                   QString(), QString(), 5);
    actSettings = make(QStringLiteral("actSettings"), QStringLiteral("Inställningar"),
                       QStringLiteral("Anpassa programmers inställningar"), QString(), QString(), 6);
    actEject = make(QStringLiteral("actEject"), QStringLiteral("Mata ut"), QString(), QString(), Destinations, 12);
    actLegimus = makeLink(QStringLiteral("actLegimus"), QStringLiteral("Öppna Legimus webbplats"), -1);
    actMTM = makeLink(QStringLiteral("actMTM"), QStringLiteral("Öppna MTMs webbplats"), -1);
    actKavrelo = makeLink(QStringLiteral("actKavrelo"), QStringLiteral("Öppna Kavrelos webbplats"), 13);
    actCopyToClipboard = make(QStringLiteral("actCopyToClipboard"), QStringLiteral("Kopiera bokinfo till klippbordet"),
                              QString(), QStringLiteral("Ctrl+C"), Sources, -1);
    actTogglePreview = make(QStringLiteral("actTogglePreview"), QStringLiteral("Visa/dölj resumé"), QString(), QString(),
                            Sources, -1);
    actCopyToBucket = make(QStringLiteral("actCopyToBucket"), QStringLiteral("Kopiera bokinfo till hink"), QString(),
                           QString(), Sources, -1);

    // Function-static initialisation runs the lambda once per process, so building a second
    // TMainActions does not install the factory twice.
    static const bool menusInstalled = [] {
        QAccessible::installFactory(MenuAccessibleFactory);
        return true;
    }();
    Q_UNUSED(menusInstalled);
    // Triggering a checkable action flips its checked state first, and the window's help handler
    // relies on that.
    actHelp->setCheckable(true);
    // A switch: a screen reader says whether the summary shows. The window
    // keeps it in step with the setting.
    actTogglePreview->setCheckable(true);
}

TqcoreURLAction *TMainActions::makeLink(const QString &name, const QString &caption, int image)
{
    // The caption is set here because setUp() takes none. Link actions get no hint and no
    // shortcut.
    auto *action = new TqcoreURLAction(this);
    action->setText(caption);
    // setUp() returns the pointer it was given, so the cast hands back the TqcoreURLAction created
    // above.
    return static_cast<TqcoreURLAction *>(setUp(action, name, QString(), QString(), URLs, image));
}

QAction *TMainActions::make(const QString &name, const QString &caption, const QString &hint,
                            const QString &shortcut, const QString &category, int image)
{
    // The actions are children of this object and are deleted with it.
    return setUp(new QAction(caption, this), name, hint, shortcut, category, image);
}

QAction *TMainActions::setUp(QAction *action, const QString &name, const QString &hint, const QString &shortcut,
                             const QString &category, int image)
{
    action->setObjectName(name);
    // Tool tips are the hints; an action without a hint shows none.
    action->setToolTip(hint);
    action->setStatusTip(hint);
    if (!shortcut.isEmpty()) {
        // PortableText parses strings such as "Ctrl+Del" the same way in every locale, and the
        // window context limits the shortcut to this window.
        action->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
    }
    action->setProperty(CategoryProperty, category);
    action->setProperty(ImageProperty, image);
    // Shortcuts work while the main window has the focus, whether or not a
    // button or menu shows the action.
    m_window->addAction(action);
    // m_all keeps creation order, which both all() and applyImages() follow.
    m_all.append(action);
    return action;
}

QString TMainActions::category(const QAction *action)
{
    return action->property(CategoryProperty).toString();
}

int TMainActions::imageIndex(const QAction *action)
{
    return action->property(ImageProperty).toInt();
}

QString TMainActions::spokenDescription(const QAction *action)
{
    // A QAction with no tool tip of its own reports its caption as the tip, so a tip equal to the
    // caption counts as no hint.
    QString text = action->toolTip();
    if (text == action->text())
        text.clear();
    if (!action->shortcut().isEmpty()) {
        // A hint that already ends in '.' or ')' gets only a space before the shortcut text; any
        // other hint gets ". " first. A hint "Open the folder" with Ctrl+G becomes "Open the
        // folder. Kortkommando: Ctrl+G."
        if (!text.isEmpty())
            text += text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(')')) ? QStringLiteral(" ")
                                                                                        : QStringLiteral(". ");
        text += QStringLiteral("Kortkommando: %1.").arg(action->shortcut().toString(QKeySequence::NativeText));
    }
    return text;
}

void TMainActions::applyImages(const TImageList &images)
{
    for (QAction *action : std::as_const(m_all)) {
        const int index = imageIndex(action);
        // Index -1 clears the icon; any other index is taken from the given list.
        action->setIcon(index >= 0 ? images.icon(index) : QIcon());
    }
}
