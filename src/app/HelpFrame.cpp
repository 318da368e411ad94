/*
 * Builds the help panel and the frameless tool window that carries it. THelpFrame lays out
 * word-wrapped plain-text labels and two flat push buttons styled as links, whose clicks hand the
 * manual or video address to the Opener given at construction, plus a contact strip with the
 * support address. THelpCallout reparents a content widget into its own layout and takes the
 * content's accessible name as its own and as its title. It then places itself below an owner
 * rectangle inside the screen and closes on Esc or on losing activation, emitting hidden() on
 * every hide.
 */
#include "app/HelpFrame.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The plain-text format keeps markup in the given text from being taken as HTML. A pixelSize of 0
// keeps the inherited size, and the font is copied and set only when a size or bold is asked for.
QLabel *makeLabel(const QString &name, const QString &text, QWidget *parent, int pixelSize = 0, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (pixelSize > 0 || bold) {
        QFont font = label->font();
        if (pixelSize > 0)
            font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
    }
    return label;
}

// A link the keyboard can reach and a screen reader announces as a button.
QPushButton *makeLink(const QString &name, const QString &text, QWidget *parent)
{
    auto *link = new QPushButton(text, parent);
    link->setObjectName(name);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setAccessibleName(text);
    // The :focus rule draws an outline, so a keyboard user can see which link has the focus on a
    // borderless flat button.
    link->setStyleSheet(QStringLiteral("QPushButton { color: #0645ad; text-decoration: underline; text-align: left;"
                                       " border: none; padding: 2px; }"
                                       "QPushButton:focus { outline: 2px solid #0645ad; }"));
    return link;
}

} // namespace

// open may be empty; the link clicks then do nothing.
THelpFrame::THelpFrame(const QString &manualAddress, const QString &videoAddress, const QString &supportEmail,
                       Opener open, QWidget *parent)
    : QWidget(parent), m_manual(manualAddress), m_video(videoAddress), m_open(std::move(open))
{
    setObjectName(QStringLiteral("THelpFrame"));
    setMinimumSize(350, 500);
    setAccessibleName(QStringLiteral("Kavrelo Viziredova - Hjälp"));
    setAutoFillBackground(true);
    // A white window with near-black text, whatever the system palette; autoFillBackground makes
    // the white actually painted.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, QColor(0x11, 0x11, 0x11));
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 0);
    layout->setSpacing(10);
    lblTitle = makeLabel(QStringLiteral("lblTitle"), QStringLiteral("Kavrelo Viziredova - Hjälp"), this, 23, true);
    cxLabel1 = makeLabel(QStringLiteral("cxLabel1"),
                         QStringLiteral("Med Kavrelo Viziredova skapar du talböcker från MTM på minneskort med ett "
                                        "enkelt knapptryck."),
                         this);
    cxLabel2 = makeLabel(QStringLiteral("cxLabel2"),
                         QStringLiteral("När du laddar ned böcker från MTM till nedladdningsmappen visas Kavrelo "
                                        "Viziredova automatiskt. Böckerna är automatiskt valda. Sätt i ett minneskort "
                                        "och klicka på Go eller tryck Ctrl+G."),
                         this);
    cxLabel3 = makeLabel(QStringLiteral("cxLabel3"), QStringLiteral("Lär dig mer"), this, 21, true);
    lblOpenManual = makeLink(QStringLiteral("lblOpenManual"), QStringLiteral("- Öppna manualen online"), this);
    lblInstructionVideo = makeLink(QStringLiteral("lblInstructionVideo"), QStringLiteral("- Se instruktionsvideon"), this);
    connect(lblOpenManual, &QPushButton::clicked, this, &THelpFrame::lblOpenManualClick);
    connect(lblInstructionVideo, &QPushButton::clicked, this, &THelpFrame::lblInstructionVideoClick);

    // The texts take the focus in their order, so that Tab reads them as
    // well as the links.
    for (QLabel *text : {lblTitle, cxLabel1, cxLabel2, cxLabel3}) {
        // Keyboard selection together with StrongFocus lets each label take the focus by Tab or
        // click, so a screen reader reaches it in layout order.
        text->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
        text->setFocusPolicy(Qt::StrongFocus);
    }
    layout->addWidget(lblTitle);
    layout->addWidget(cxLabel1);
    layout->addWidget(cxLabel2);
    layout->addSpacing(10);
    layout->addWidget(cxLabel3);
    layout->addWidget(lblOpenManual, 0, Qt::AlignLeft);
    layout->addWidget(lblInstructionVideo, 0, Qt::AlignLeft);
    layout->addStretch(1);

    auto *bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("pnlContact"));
    // The ID selector styles only the strip itself, not the labels inside it.
    bottom->setStyleSheet(QStringLiteral("#pnlContact { background: #f6f1e7; border-top: 1px solid #8a7b60; }"));
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 12, 0, 16);
    lblContact = makeLabel(QStringLiteral("lblContact"), QStringLiteral("Behöver du hjälp?"), bottom);
    lblEmail = makeLabel(QStringLiteral("lblEmail"), supportEmail, bottom, 21);
    lblEmail->setStyleSheet(QStringLiteral("color: #0645ad;"));
    // The address can be selected, and so copied, by mouse or keyboard. Its accessible name puts
    // the contact question first, so a screen reader hears both at once.
    lblEmail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lblEmail->setFocusPolicy(Qt::StrongFocus);
    lblEmail->setAccessibleName(QStringLiteral("Behöver du hjälp? %1").arg(supportEmail));
    bottomLayout->addWidget(lblContact);
    bottomLayout->addWidget(lblEmail);
    layout->addWidget(bottom);
    layout->setContentsMargins(20, 20, 20, 0);
}

void THelpFrame::lblOpenManualClick()
{
    // Each link hands its stored address to the opener; with no opener the click is ignored.
    if (m_open)
        m_open(m_manual);
}

void THelpFrame::lblInstructionVideoClick()
{
    if (m_open)
        m_open(m_video);
}

// Qt::Tool with FramelessWindowHint gives a borderless top-level window parented to parent.
THelpCallout::THelpCallout(QWidget *parent) : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("coHelp"));
    // A window of its own (not a pop-up menu), so that a screen reader finds
    // it among the program's windows; it closes as a pop-up does.
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setStyleSheet(QStringLiteral("#coHelp { background: white; border: 1px solid #5f6368; border-radius: 8px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
}

void THelpCallout::setContent(QWidget *content)
{
    // Setting the same content again does nothing.
    if (m_content == content)
        return;
    // The earlier content leaves the layout but is neither deleted nor reparented here.
    if (m_content)
        layout()->removeWidget(m_content);
    m_content = content;
    content->setParent(this);
    layout()->addWidget(content);
    // The name and title are copied now; a later change to the content's accessible name is not
    // followed.
    setAccessibleName(content->accessibleName());
    setWindowTitle(content->accessibleName());
}

void THelpCallout::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // Acts only when the callout loses activation while shown. An activation change that leaves it
    // active, or one that arrives while it is hidden, is ignored.
    if (event->type() != QEvent::ActivationChange || !isVisible() || isActiveWindow())
        return;
    // A click elsewhere closes the callout; a click on the button that
    // opened it is left to the button, which closes it by its own toggle.
    if (m_owner && (QGuiApplication::mouseButtons() & Qt::LeftButton)
        && m_owner->rect().contains(m_owner->mapFromGlobal(QCursor::pos())))
        return;
    close();
}

void THelpCallout::keyPressEvent(QKeyEvent *event)
{
    // Only a bare Esc closes; Esc with modifiers and every other key go to QFrame.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void THelpCallout::popup(const QRect &ownerBounds)
{
    // Sized to the current content first, so width() and height() in the clamping below are
    // correct.
    adjustSize();
    // Starts one pixel below the owner's bottom-left corner.
    QPoint pos(ownerBounds.left(), ownerBounds.bottom() + 1);
    if (const QScreen *screen = QGuiApplication::screenAt(ownerBounds.center())) {
        const QRect area = screen->availableGeometry();
        // std::max keeps the upper bound from falling below the lower one, so a callout larger
        // than the area is pinned to the left or top edge. Example: area 0..1919, width 400, owner
        // at x 1800, so x is clamped to 1519. When no screen holds the owner's center, the
        // position is left as it is.
        pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - width())));
        pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(pos);
    show();
    // Made the active window, so that losing activation later closes it through changeEvent.
    activateWindow();
    // The keyboard starts on the title; Tab goes on through the texts and the links.
    if (m_content) {
        const auto children = m_content->findChildren<QWidget *>();
        for (QWidget *child : children) {
            // Descendants are tried in the order findChildren returns them; one without Tab in its
            // focus policy, or not visible within the callout, is passed over.
            if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(this)) {
                child->setFocus(Qt::PopupFocusReason);
                break;
            }
        }
    }
}

void THelpCallout::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Emitted for every hide, whatever closed the callout.
    emit hidden();
}
