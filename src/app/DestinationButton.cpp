/*
 * A tool button that stands for one card, or for every card at once when its drive is empty, and
 * that takes presses, keys and drags of books. Its icon follows the shared image list, and its
 * accessible description and tooltip follow its paths. While its card menu runs, the menu carries
 * a property naming the button, so that menuOwner can tell action handlers which card they serve.
 * Each TUse counts a handler under way: retire only hides the button while any is alive, and the
 * last one to end schedules the deletion.
 */
#include "app/DestinationButton.h"

#include "app/EnterPresses.h"
#include "app/ImageList.h"
#include "app/VisibleText.h"
#include "qcore/Log.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTimer>

namespace {

// The property through which a running menu names its owning button; it is cleared when that run
// ends and when the button is destroyed.
const char *const MenuOwnerProperty = "kavreloPopupComponent";
constexpr int ButtonWidth = 100;

} // namespace

TDestinationButton::TDestinationButton(QWidget *AParent, const QString &ADrive, const TImageList *AImageList)
    : QToolButton(AParent), m_images(AImageList), m_allCards(ADrive.isEmpty())
{
    // For example, drive "X" gives "driveButton_X", and the all-cards button gets
    // "driveButton__all".
    setObjectName(m_allCards ? QStringLiteral("driveButton__all") : QStringLiteral("driveButton_") + ADrive);
    setMinimumWidth(ButtonWidth);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    applyImage();
    if (m_images)
        connect(m_images, &TImageList::changed, this, &TDestinationButton::applyImage);
    // Without a card menu, a click does nothing here.
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_menu)
            openCardMenu();
    });
}

void TDestinationButton::applyImage()
{
    if (!m_images)
        return;
    // The list's width is divided by the screen ratio, so a width of 64 at ratio 2 gives a 32 by
    // 32 icon; a ratio that is not above zero counts as 1.
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const int size = qRound(m_images->size().width() / ratio);
    setIconSize(QSize(size, size));
    setIcon(m_images->icon(ImageIndex));
}

void TDestinationButton::setPaths(const QStringList &APaths)
{
    FPaths = APaths;
    updateAccessibleText();
}

void TDestinationButton::setCaption(const QString &ACaption)
{
    // A card's label is the outside's.
    const QString caption = VisibleText(ACaption);
    // Doubling each "&" makes Qt show it rather than treat it as a shortcut mark, so "A&B" is
    // shown as "A&B"; the accessible name keeps the single one.
    setText(QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setAccessibleName(caption);
}

void TDestinationButton::setCardMenu(QMenu *menu)
{
    m_menu = menu;
    setMenu(menu);
    // MenuButtonPopup gives the button a separate arrow that opens the menu.
    setPopupMode(menu ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
    updateAccessibleText();
}

void TDestinationButton::updateAccessibleText()
{
    // The caption is the name; the description says what the button does.
    if (m_allCards) {
        setAccessibleDescription(QStringLiteral("Alla minneskort: %1. Tryck på mellanslag eller Enter, eller dra "
                                                "böcker hit, för att kopiera de markerade böckerna till alla "
                                                "minneskort på en gång.")
                                     .arg(VisibleText(Path())));
    } else {
        setAccessibleDescription(QStringLiteral("Minneskortet %1. Tryck på knappen för att kopiera de markerade "
                                                "böckerna hit (när minst en bok är markerad), visa, mata ut eller "
                                                "tömma kortet. Du kan också dra böcker hit.")
                                     .arg(VisibleText(Path())));
    }
    setToolTip(accessibleDescription());
}

TDestinationButton *TDestinationButton::menuOwner(const QMenu *menu)
{
    if (!menu)
        return nullptr;
    // Null when no menu runs for a button, or when the property names an object that is not a
    // destination button.
    return qobject_cast<TDestinationButton *>(menu->property(MenuOwnerProperty).value<QObject *>());
}

void TDestinationButton::withMenuOwner(const std::function<void()> &work)
{
    // Held across the work so that a retire from inside it only hides the button and does not
    // delete it under this call.
    TUse use(this);
    if (!m_menu) {
        work();
        return;
    }
    // The menu and its actions run inside this call (QMenu::exec), so the
    // owner is known to every action handler the menu fires.
    QMenu *menu = m_menu;
    menu->setProperty(MenuOwnerProperty, QVariant::fromValue<QObject *>(this));
    // Clears the property only while it still names this button, so an owner set by another button
    // in the meantime stays.
    const auto clear = qScopeGuard([menu, this] {
        if (menu->property(MenuOwnerProperty).value<QObject *>() == this)
            menu->setProperty(MenuOwnerProperty, QVariant());
    });
    work();
}

void TDestinationButton::openCardMenu()
{
    // Opened from the keyboard, the menu starts on its first item that can
    // be chosen, so a screen reader says at once that it opened, and where.
    if (QMenu *menu = m_menu) {
        // With a zero delay this fires inside the menu's own event loop, after the menu has shown;
        // it does nothing when the menu has closed or an item is already active.
        QTimer::singleShot(0, menu, [menu] {
            if (!menu->isVisible() || menu->activeAction())
                return;
            const auto actions = menu->actions();
            for (QAction *action : actions) {
                if (!action->isSeparator() && action->isVisible() && action->isEnabled()) {
                    menu->setActiveAction(action);
                    break;
                }
            }
        });
    }
    withMenuOwner([this] { showMenu(); });
}

void TDestinationButton::mousePressEvent(QMouseEvent *event)
{
    // A press on the arrow opens the menu from inside this call.
    withMenuOwner([this, event] { QToolButton::mousePressEvent(event); });
}

void TDestinationButton::keyPressEvent(QKeyEvent *event)
{
    const bool activation = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
                            || event->key() == Qt::Key_Enter;
    // On the all-cards button, Space, Return or Enter with no modifier starts the keyboard copy;
    // repeats are swallowed, so a held key copies once.
    if (m_allCards && activation && event->modifiers() == Qt::NoModifier) {
        // The key is used here: no click follows on its release.
        event->accept();
        if (!event->isAutoRepeat() && onKeyboardCopy) {
            TUse use(this);
            onKeyboardCopy(this);
        }
        return;
    }
    // Alt+Down, or Enter as Space, opens a card's menu.
    if (m_menu && ((event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))
                   || TEnterPresses::isEnter(event))) {
        openCardMenu();
        return;
    }
    // Base handling may reach handlers that retire the button.
    TUse use(this);
    QToolButton::keyPressEvent(event);
}

void TDestinationButton::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_menu) {
        QToolButton::contextMenuEvent(event);
        return;
    }
    // With a card menu, that menu replaces the default context menu.
    event->accept();
    openCardMenu();
}

void TDestinationButton::dragEnterEvent(QDragEnterEvent *event)
{
    // The drag is taken only when onDragOver approves its source; with no handler it is refused.
    if (onDragOver && onDragOver(this, event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TDestinationButton::dragMoveEvent(QDragMoveEvent *event)
{
    if (onDragOver && onDragOver(this, event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TDestinationButton::dropEvent(QDropEvent *event)
{
    TUse use(this);
    // The drop asks onDragOver again and needs both handlers to be set.
    if (!onDragDrop || !onDragOver || !onDragOver(this, event->source())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    onDragDrop(this, event->source());
}

void TDestinationButton::retire()
{
    if (m_retired)
        return;
    m_retired = true;
    // While a use is alive, the button is only hidden; the last TUse to end schedules the
    // deletion.
    if (m_uses > 0) {
        hide();
        return;
    }
    // With no use alive, the button is deleted at once, and the caller must not touch it
    // afterwards.
    delete this;
}

TDestinationButton::~TDestinationButton()
{
    // Keeps menuOwner from handing out a pointer to this deleted button.
    if (m_menu && menuOwner(m_menu) == this)
        m_menu->setProperty(MenuOwnerProperty, QVariant());
}

TDestinationButton::TUse::TUse(TDestinationButton *button) : m_button(button)
{
    // The count nests: one button may be held by several calls at once.
    ++m_button->m_uses;
}

TDestinationButton::TUse::~TUse()
{
    // The handler that held the button is still on the stack: free it once
    // control is back in the event loop.
    if (m_button && --m_button->m_uses == 0 && m_button->m_retired)
        m_button->deleteLater();
}
