/*
 * Lists the mounted memory cards and turns that list into the row of destination buttons at the
 * bottom of the main window. FindAvailableRemovableDrives yields the card roots, and populate
 * makes one button per entry: card buttons go into m_cards on the left, the all-cards button into
 * m_right on the right, and the caption stretches between them. Old buttons leave the layouts at
 * once but are retired only after the focus has moved on. buttons() leaves out retired buttons, so
 * counts and the focus search see only the live ones. focusHeirOf chooses which new button
 * inherits the focus from an old one.
 */
#include "app/CardPanel.h"

#include "app/DestinationButton.h"
#include "platform/RemovableDrives.h"
#include "qcore/IOUtils.h"
#include "qcore/Log.h"
#include "qcore/TypesHelpers.h"
#include "qcore/Utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

// Left margin of m_right: the all-cards button keeps at least this gap from whatever stands to its
// left.
constexpr int AllCardsLeftMargin = 50;

} // namespace

QStringList FindAvailableRemovableDrives(platform::RemovableDrives *drives)
{
    QStringList result;
    // No drive service gives the same empty list as no card.
    if (!drives)
        return result;
    QString error;
    const QList<platform::RemovableDrive> cards = drives->list(&error);
    // Any listing error drops the whole list; no partial list is returned.
    if (!error.isEmpty()) {
        Logger->Send(QStringLiteral("Failure when getting removable drives"), EInOutError(error), false);
        return result;
    }
    for (const platform::RemovableDrive &drive : cards) {
        // A drive with a negative size is left out.
        if (drive.totalBytes >= 0)
            result.append(drive.rootPath);
    }
    // Example: cards "/media/u/A/" and "/media/u/B/" give ["/media/u/A/", "/media/u/B/", ""]; one
    // card gives its root alone. The empty entry becomes the all-cards button.
    if (result.size() > 1)
        result.append(QString());
    return result;
}

TCardPanel::TCardPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlDestination"));
    setAccessibleName(QStringLiteral("Minneskort"));
    setFixedHeight(100);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(11, 0, 11, 7);
    m_caption = new QLabel(QStringLiteral("Sätt i ett minneskort i kortläsaren eller en USB sticka i USB porten"), this);
    m_caption->setObjectName(QStringLiteral("pnlDestinationCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    QFont font = m_caption->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    m_caption->setFont(font);
    // Card buttons line up from the left in the order they are made; the
    // all-cards button stands at the right end.
    m_cards = new QHBoxLayout;
    m_cards->setSpacing(8);
    m_right = new QHBoxLayout;
    m_right->setContentsMargins(AllCardsLeftMargin, 0, 0, 0);
    layout->addLayout(m_cards);
    layout->addWidget(m_caption, 1);
    layout->addStretch(0);
    layout->addLayout(m_right);
}

QList<TDestinationButton *> TCardPanel::buttons() const
{
    QList<TDestinationButton *> result;
    // Retired buttons may still be children until they are freed, so they are filtered out here.
    for (TDestinationButton *button : findChildren<TDestinationButton *>(Qt::FindDirectChildrenOnly)) {
        if (!button->isRetired())
            result.append(button);
    }
    return result;
}

int TCardPanel::buttonCount() const
{
    return int(buttons().size());
}

void TCardPanel::takeOff(TDestinationButton *button)
{
    // A button may be in either layout, so it is removed from both.
    m_cards->removeWidget(button);
    m_right->removeWidget(button);
}

void TCardPanel::clearButtons()
{
    for (TDestinationButton *button : buttons()) {
        takeOff(button);
        // Taken off first, so the layout no longer places it even when retire frees it later.
        button->retire();
    }
}

QWidget *TCardPanel::focusHeirOf(const TDestinationButton *old, const QList<TDestinationButton *> &now,
                                  QWidget *fallback)
{
    TDestinationButton *allCards = nullptr;
    QList<TDestinationButton *> cards;
    for (TDestinationButton *button : now) {
        if (button->isAllCardsButton())
            allCards = button;
        else
            cards.append(button);
    }
    // The old all-cards button hands the focus to the new one; when only one card is left there is
    // none, and the last card button takes it.
    if (old->isAllCardsButton() && allCards)
        return allCards;
    if (!old->isAllCardsButton()) {
        // value(0) gives an empty text for a button without paths. Example: old "/media/u/B/", new
        // cards A and C: C is the first root not below B. The same card's new button matches by
        // equality.
        const QString root = old->Paths().value(0);
        // The roots stand in ascending order, as the buttons do.
        for (TDestinationButton *button : std::as_const(cards)) {
            if (button->Paths().value(0) >= root)
                return button;
        }
        if (allCards)
            return allCards;
    }
    if (!cards.isEmpty())
        return cards.last();
    return fallback;
}

void TCardPanel::setCaptionVisible(bool visible)
{
    m_caption->setVisible(visible);
}

bool TCardPanel::captionVisible() const
{
    // isHidden answers the same whether or not the window itself is shown yet.
    return !m_caption->isHidden();
}

void TCardPanel::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A thin line sets the region off from the book area.
    QPainter painter(this);
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    painter.drawLine(QLine(0, 0, width(), 0));
}

void TCardPanel::addCardButton(TDestinationButton *button)
{
    m_cards->addWidget(button);
}

void TCardPanel::addAllCardsButton(TDestinationButton *button)
{
    m_right->addWidget(button);
}

void TCardPanel::populate(const QStringList &ADrives, const TCardButtonSetup &setup)
{
    // The old buttons leave the layout now but go only once the focus has
    // moved on from them: a button freed while it has the focus leaves the
    // focus nowhere (a screen reader then names no control at all).
    const QList<TDestinationButton *> old = buttons();
    for (TDestinationButton *button : old)
        takeOff(button);
    TDestinationButton *focused = nullptr;
    // The focus is handed on only when it was on one of the buttons being replaced.
    if (auto *button = qobject_cast<TDestinationButton *>(window()->focusWidget()); button && old.contains(button))
        focused = button;
    try {
        QStringList roots;
        // The all-cards button gets every card root, without the empty entry.
        for (const QString &entry : ADrives) {
            if (TStringHelper::IsNotEmpty(entry))
                roots.append(entry);
        }
        for (const QString &entry : ADrives) {
            Logger->Send(TLogLevel::Information, QStringLiteral("Creating drive button"));
            const bool allCards = TStringHelper::IsEmpty(entry);
            platform::RemovableDrive card;
            if (!allCards && setup.drives)
                card = setup.drives->cardOf(entry);
            // A card that went between the listing and now still gets a
            // unique name; the next check removes its button.
            QString drive = card.deviceName;
            if (!allCards && drive.isEmpty())
                drive = QStringLiteral("gone%1").arg(ADrives.indexOf(entry));
            auto *button = new TDestinationButton(this, allCards ? QString() : drive, setup.images);
            if (allCards) {
                Logger->Send(TLogLevel::Information, QStringLiteral("Setting all drive button properties"));
                button->setPaths(roots);
                button->setCaption(QStringLiteral("Alla"));
                addAllCardsButton(button);
            } else {
                Logger->Send(TLogLevel::Information, QStringLiteral("Setting drive button properties"), entry);
                button->setCardMenu(setup.cardMenu);
                button->setPath(entry);
                // Without a drive service the size is -1.
                const qint64 size = setup.drives ? setup.drives->totalBytes(entry) : -1;
                button->setCaption(QStringLiteral("%1 (%2)").arg(entry, TUtils::NiceSize(size)));
                addCardButton(button);
            }
            Logger->Send(TLogLevel::Information, QStringLiteral("Assigning drag/drop events"));
            button->onDragOver = setup.dragOver;
            button->onDragDrop = setup.dragDrop;
            // Only the all-cards button copies from the keyboard.
            if (allCards)
                button->onKeyboardCopy = setup.keyboardCopy;
            button->show();
        }
    } catch (const std::exception &e) {
        Logger->Send(QStringLiteral("Failed to populate destinations"), e, false);
    }
    if (focused) {
        // Old buttons are not retired yet, so they are removed to leave only the new ones.
        QList<TDestinationButton *> made = buttons();
        for (TDestinationButton *button : old)
            made.removeOne(button);
        QWidget *heir = focusHeirOf(focused, made, setup.focusAfterLastCard);
        // The book list is hidden while the welcome page shows: then the
        // next control of the window that takes the keyboard.
        for (QWidget *w = heir ? heir : focused->nextInFocusChain(); w && w != focused; w = w->nextInFocusChain()) {
            if (w->isVisibleTo(window()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
                && !old.contains(qobject_cast<TDestinationButton *>(w))) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    // Retired only now, once the focus has left them.
    for (TDestinationButton *button : old)
        button->retire();
}
