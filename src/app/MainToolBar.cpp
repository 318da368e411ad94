/*
 * Builds the main window's top bar in its constructor from one QHBoxLayout, left to right: tool
 * buttons bound to TMainActions, a menu button, an editable combo, and a help button in its own
 * panel. Every button added through addButton, plus btnURLs, is also kept in m_buttons. The
 * constructor and applyIconSize walk that list to size the buttons, and the constructor uses it to
 * install Enter handling, while btnHelp is handled apart. applyIconSize can be called later to
 * rescale the buttons and the bar's height, and paintEvent draws a bottom border.
 */
#include "app/MainToolBar.h"

#include "app/EnterPresses.h"
#include "app/ImageList.h"
#include "app/MainActions.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QMenu>
#include <QToolButton>

namespace {
// Bar and button height in logical pixels at the designed size; applyIconSize replaces it with a
// scaled value.
constexpr int BarHeight = 44;
constexpr int ButtonWidth = 50;
// Width btnURLs gets on top of the other buttons in both sizings; it is never scaled.
constexpr int DropDownExtra = 50;
constexpr int SpacerWidth = 16;
} // namespace

TMainToolBar::TMainToolBar(TMainActions &actions, QMenu *popURLs, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlTop"));
    setAccessibleName(QStringLiteral("Verktygsfält"));
    // Creating the layout with this as parent installs it on the widget, and addButton reads it
    // back through layout(), so this must come before the first addButton.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    btnGo = addButton(actions.actGo, QStringLiteral("btnGo"));
    btnGo->setToolButtonStyle(Qt::ToolButtonIconOnly);
    btnSelectAll = addButton(actions.actSelectAll, QStringLiteral("btnSelectAll"));
    btnUnselectAll = addButton(actions.actUnselectAll, QStringLiteral("btnUnselectAll"));
    btnOpenDownloadFolder = addButton(actions.actOpenDownloadFolder, QStringLiteral("btnOpenDownloadFolder"));
    btnDelete = addButton(actions.actDeleteBook, QStringLiteral("btnDelete"));
    layout->addSpacing(SpacerWidth);

    // The quick-link button has no action of its own: it only opens its menu.
    btnURLs = new QToolButton(this);
    btnURLs->setObjectName(QStringLiteral("btnURLs"));
    btnURLs->setToolTip(QStringLiteral("Snabblänkar till resurser online"));
    btnURLs->setAccessibleName(QStringLiteral("Snabblänkar"));
    btnURLs->setAccessibleDescription(QStringLiteral("Snabblänkar till resurser online"));
    btnURLs->setMenu(popURLs);
    btnURLs->setPopupMode(QToolButton::InstantPopup);
    btnURLs->setAutoRaise(true);
    btnURLs->setFocusPolicy(Qt::StrongFocus);
    // btnURLs has no default action to supply an icon, so its index into the image list is kept as
    // a property and read back by applyIconSize.
    btnURLs->setProperty("kavreloImageIndex", 7);
    layout->addWidget(btnURLs);
    m_buttons.append(btnURLs);
    layout->addSpacing(SpacerWidth);

    edBucket = new QComboBox(this);
    edBucket->setObjectName(QStringLiteral("edBucket"));
    edBucket->setEditable(true);
    edBucket->setFixedWidth(146);
    edBucket->setToolTip(QStringLiteral("Med hjälp hinkar kan du hålla reda på vilka böcker du kopierat i olika "
                                        "sammanhang, t.ex. för olika låntagare"));
    edBucket->setAccessibleName(QStringLiteral("Hink"));
    edBucket->setAccessibleDescription(edBucket->toolTip());
    layout->addWidget(edBucket);

    layout->addStretch(1);

    btnSettings = addButton(actions.actSettings, QStringLiteral("btnSettings"));

    // The help button is built by hand in its own panel rather than through addButton, so it is
    // not in m_buttons and is sized separately here and in applyIconSize.
    pnlHelpButton = new QWidget(this);
    pnlHelpButton->setObjectName(QStringLiteral("pnlHelpButton"));
    auto *helpLayout = new QHBoxLayout(pnlHelpButton);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    btnHelp = new QToolButton(pnlHelpButton);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setDefaultAction(actions.actHelp);
    btnHelp->setAutoRaise(true);
    btnHelp->setFocusPolicy(Qt::StrongFocus);
    btnHelp->setFixedSize(ButtonWidth, BarHeight);
    describe(btnHelp);
    helpLayout->addWidget(btnHelp);
    layout->addWidget(pnlHelpButton);

    setFixedHeight(BarHeight);
    // At the designed size btnURLs is 100 by 44 pixels and every other listed button 50 by 44.
    for (QToolButton *button : std::as_const(m_buttons))
        button->setFixedSize(button == btnURLs ? ButtonWidth + DropDownExtra : ButtonWidth, BarHeight);
    // Enter presses a focused button as Space does.
    for (QToolButton *button : std::as_const(m_buttons))
        TEnterPresses::install(button);
    TEnterPresses::install(btnHelp);
}

// Adds the button both to the layout and to m_buttons, so the order of calls is the left-to-right
// order.
QToolButton *TMainToolBar::addButton(QAction *action, const QString &name)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Tool buttons take no focus by default; the keyboard must reach them all.
    button->setFocusPolicy(Qt::StrongFocus);
    describe(button);
    static_cast<QHBoxLayout *>(layout())->addWidget(button);
    m_buttons.append(button);
    return button;
}

// The button must already have its default action. Icon-only buttons show no text, so the screen
// reader's name comes from the action's text.
void TMainToolBar::describe(QToolButton *button)
{
    QAction *action = button->defaultAction();
    button->setAccessibleName(action->text());
    button->setAccessibleDescription(TMainActions::spokenDescription(action));
}

void TMainToolBar::applyIconSize(const TImageList &images, qreal devicePixelRatio, int scalePercent)
{
    // The list's size is in device pixels, as the scale table gives it; Qt
    // lays out in logical pixels, which already include the device ratio.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int icon = qRound(images.size().width() / ratio);
    // Example: 48-pixel images, ratio 1, scale 100 give icon 48 and height max(44, 60) = 60;
    // 32-pixel images, ratio 2, scale 200 give icon 16 and height max(44, 28) = 44.
    const int height = std::max(qRound(BarHeight * scalePercent / 100.0 / ratio), icon + 12);
    for (QToolButton *button : std::as_const(m_buttons)) {
        button->setIconSize(QSize(icon, icon));
        button->setFixedSize(button == btnURLs ? height + DropDownExtra : height, height);
    }
    btnURLs->setIcon(images.icon(btnURLs->property("kavreloImageIndex").toInt()));
    // The help button keeps its designed width, scaled like the rest of the bar.
    btnHelp->setIconSize(QSize(icon, icon));
    // Example: scale 150, ratio 1, icon 24 gives a width of max(75, 30) = 75.
    btnHelp->setFixedSize(std::max(qRound(ButtonWidth * scalePercent / 100.0 / ratio), icon + 6), height);
    setFixedHeight(height);
}

void TMainToolBar::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A thin line sets the region off from the book area.
    QPainter painter(this);
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    // Drawn after the base class paints, on the last pixel row, so it stays inside the widget
    // whatever its height.
    painter.drawLine(QLine(0, height() - 1, width(), height() - 1));
}
