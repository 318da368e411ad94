#include "app/MainActions.h"

#include "app/ImageList.h"
#include "qcore/URLAction.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

namespace {
const char *const CategoryProperty = "kavreloCategory";
const char *const ImageProperty = "kavreloImageIndex";
const QString Sources = QStringLiteral("Sources");
const QString Destinations = QStringLiteral("Destinations");
const QString URLs = QStringLiteral("URLs");
} // namespace

TMainActions::TMainActions(QWidget *window) : QObject(window), m_window(window)
{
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

    actHelp->setCheckable(true);
    // A switch: a screen reader says whether the summary shows. The window
    // keeps it in step with the setting.
    actTogglePreview->setCheckable(true);
}

TqcoreURLAction *TMainActions::makeLink(const QString &name, const QString &caption, int image)
{
    auto *action = new TqcoreURLAction(this);
    action->setText(caption);
    return static_cast<TqcoreURLAction *>(setUp(action, name, QString(), QString(), URLs, image));
}

QAction *TMainActions::make(const QString &name, const QString &caption, const QString &hint,
                            const QString &shortcut, const QString &category, int image)
{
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
        action->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
    }
    action->setProperty(CategoryProperty, category);
    action->setProperty(ImageProperty, image);
    // Shortcuts work while the main window has the focus, whether or not a
    // button or menu shows the action.
    m_window->addAction(action);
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
    QString text = action->toolTip();
    if (text == action->text())
        text.clear();
    if (!action->shortcut().isEmpty()) {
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
        action->setIcon(index >= 0 ? images.icon(index) : QIcon());
    }
}
