// The main window's memory cards: detection and the card buttons, the card
// menu, emptying, ejecting and flushing, and the copy with its triggers. The
// work itself lives in TCardPanel, TCardOperations and TCopyOperation.
#include "app/MainForm.h"

#include "app/BookList.h"
#include "app/CardOperations.h"
#include "app/CardPanel.h"
#include "app/CopyOperation.h"
#include "app/DestinationButton.h"
#include "app/ImageList.h"
#include "app/MainActions.h"
#include "app/ProgramNames.h"
#include "app/ProgressPanel.h"
#include "app/Questions.h"
#include "app/SlotGuard.h"
#include "app/UserFailure.h"
#include "app/VisibleText.h"
#include "qcore/Assert.h"
#include "qcore/Log.h"
#include "qcore/Utils.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <utility>

namespace {

// The texts with %1 take a drive path, always passed through VisibleText before it is filled in;
// every text here is shown in a notification or a question, or spoken by the announcer.
const QString EjectFailedText = QStringLiteral("Misslyckades mata ut minneskortet");
const QString CopyHereQuestion = QStringLiteral(
    "Vill du kopiera alla böcker hit? Bokfilerna kommer inte raderas från nedladdningsmappen.");
const QString EraseCardQuestion = QStringLiteral(
    "Vill du tömma minneskortet %1? Alla böcker i mappen $VRDTB på kortet raderas.");
const QString CardInsertedText = QStringLiteral("Minneskort isatt: %1");
const QString CardRemovedText = QStringLiteral("Minneskort borttaget: %1");
const QString CardEmptiedText = QStringLiteral("Minneskortet %1 har tömts");
// The message of the assertion in doGo, which starts a copy without the user naming a card, so it
// needs exactly one card in FDestinationDrives.
const QString ImplicitStartNeedsOne = QStringLiteral("Implicit start kräver exakt en destination");

// The main window as the copy sees it.
class TMainFormCopyWindow final : public ICopyWindow
{
public:
    // Only a reference is kept: the form owns this object through m_copyWindow, and m_copy, which
    // uses it, is declared after it and so is destroyed before it.
    explicit TMainFormCopyWindow(TMainForm &form) : m_form(form) {}

    // Both reads go to the book list at the moment of asking, so the copy sees the selection and
    // focus as they are then.
    int selectedRecordCount() const override { return m_form.books->selectedRecordCount(); }
    QString focusedRecordId() const override { return m_form.books->focusedRecordId(); }
    // The idle update does not run inside the copy, which serves events
    // itself: the actions change state here.
    void copyRunningChanged() override { m_form.alMainUpdate(); }
    void doRemoveNonExistsingBooksFromDataSet() override { m_form.books->doRemoveNonExistsingBooksFromDataSet(); }
    // A copy outcome goes two ways: a notification with no alert action and no repeat, and the
    // body alone spoken to the screen reader.
    void notify(const QString &ATitle, const QString &ABody) override
    {
        m_form.doShowNotification(ATitle, ABody, QString(), TRepeatInterval::None);
        m_form.announce(ABody);
    }

private:
    TMainForm &m_form;
};

} // namespace

// The order of steps matters: TCopyOperation is handed references to the book table, pnlProgress,
// *m_cards, the book timer and *m_copyWindow. All of these must exist before it is made, so books,
// pnlProgress, tmrCheckForBooks and alMain must be built before this call.
void TMainForm::buildCardParts()
{
    popDestination = new QMenu(this);
    popDestination->setObjectName(QStringLiteral("popDestination"));
    popDestination->setAccessibleName(QStringLiteral("Minneskortets meny"));
    // The card menu reuses the action list's actions; each handler finds its card through
    // doGetDropDownDestinationButton, by the menu the action sits in.
    popDestination->addAction(alMain->actCopyHere);
    popDestination->addSeparator();
    popDestination->addAction(alMain->actOpenInExplorer);
    popDestination->addAction(alMain->actEject);
    popDestination->addSeparator();
    popDestination->addAction(alMain->actDeleteAll);

    m_cards = std::make_unique<TCardOperations>(
        m_services.drives, m_services.eject, m_services.flush,
        [this](const QString &why) {
            // The reason is appended only when there is one: a reason "busy" gives EjectFailedText
            // followed by ": busy", and an empty one gives EjectFailedText alone.
            const QString text = why.isEmpty() ? EjectFailedText : EjectFailedText + QStringLiteral(": ") + why;
            doShowNotification(AppTitle, text, QString(), TRepeatInterval::None);
            announce(text);
        },
        this);

    m_copyWindow = std::make_unique<TMainFormCopyWindow>(*this);
    m_copy = std::make_unique<TCopyOperation>(TCopyInputs{books->tblBooks(), *pnlProgress, *m_cards,
                                                          *m_services.questions, *tmrCheckForBooks, FSettings,
                                                          *m_copyWindow, this});
}

// ---------------------------------------------------------------- card detection and buttons

void TMainForm::doCheckForCard()
{
    // The drive list is read fresh on each call and compared with FDestinationDrives by order and
    // content.
    const QStringList drives = FindAvailableRemovableDrives(m_services.drives);
    // A rebuild skipped while books were dragged is made up once the drag is over.
    if (m_destinationsStale && !books->isDragging() && drives == FDestinationDrives)
        doPopulateDestination();
    // A changed list rebuilds the buttons inside setDestinationDrives, so the stale rebuild above
    // is needed only for an unchanged list.
    setDestinationDrives(drives);
}

void TMainForm::setDestinationDrives(const QStringList &ADestinationDrives)
{
    // The comparison is order-sensitive: the same drives in another order count as a change and
    // rebuild the buttons, yet neither loop announces anything.
    if (ADestinationDrives != FDestinationDrives) {
        // Example: an old list {A, B} and a new list {B, C} announce C as inserted, then A as
        // removed. Empty entries are kept in the list but never announced.
        for (const QString &drive : ADestinationDrives) {
            if (!drive.isEmpty() && !FDestinationDrives.contains(drive))
                announce(CardInsertedText.arg(VisibleText(drive)));
        }
        for (const QString &drive : std::as_const(FDestinationDrives)) {
            if (!drive.isEmpty() && !ADestinationDrives.contains(drive))
                announce(CardRemovedText.arg(VisibleText(drive)));
        }
        // The list is stored before the rebuild because doPopulateDestination reads
        // FDestinationDrives.
        FDestinationDrives = ADestinationDrives;
        doPopulateDestination();
    }
    // This runs on every check, changed or not, so the caption shows exactly while no card is
    // listed.
    pnlDestination->setCaptionVisible(FDestinationDrives.isEmpty());
}

void TMainForm::doPopulateDestination()
{
    auto tracer = Logger->Trace(this, QStringLiteral("doPopulateDestination"));
    // While books are dragged, the buttons are left as they are and the rebuild is marked stale.
    // doCheckForCard makes it up on a later call, once the drag is over.
    if (books->isDragging()) {
        Logger->Send(QStringLiteral("Mouse is down, skipping out )"));
        m_destinationsStale = true;
        return;
    }
    m_destinationsStale = false;
    TCardButtonSetup setup;
    setup.drives = m_services.drives;
    setup.cardMenu = popDestination;
    setup.images = ilTools;
    // The book grid is handed to the panel as the widget for keyboard focus after the last card
    // button.
    setup.focusAfterLastCard = grdBooks();
    // It is not wrapped in Guarded; it only answers whether a drop is taken, through
    // OnDragOverDestination.
    setup.dragOver = [this](TDestinationButton *sender, QObject *source) {
        return OnDragOverDestination(sender, source);
    };
    // Both run inside the button's event handlers: a failure is reported there.
    setup.dragDrop = Guarded([this](TDestinationButton *sender, QObject *) { OnDragDropDestination(sender); });
    // Without a mouse, "Alla" copies the ticked books as a drop of them does.
    setup.keyboardCopy = Guarded([this](TDestinationButton *sender) {
        // With no ticked books, the key does nothing.
        if (books->selectedRecordCount() > 0)
            OnDragDropDestination(sender);
    });
    pnlDestination->populate(FDestinationDrives, setup);
}

void TMainForm::doClearDestinations()
{
    // FDestinationDrives is left as it is, so a later check with an unchanged list does not bring
    // the buttons back; they return only when the drive list changes.
    pnlDestination->clearButtons();
    pnlDestination->setCaptionVisible(true);
}

// The action's associated objects include the menus it was added to. The first menu owned by a
// card button gives the card, and the result is null when there is none.
TDestinationButton *TMainForm::doGetDropDownDestinationButton(QAction *AAction)
{
    auto tracer = Logger->Trace(this, QStringLiteral("doGetDropDownDestinationButton"));
    if (!AAction)
        return nullptr;
    for (QObject *item : AAction->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(item)) {
            if (TDestinationButton *button = TDestinationButton::menuOwner(menu))
                return button;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- the card menu, emptying, ejecting

void TMainForm::doEraseDestination(const QString &ADestination)
{
    m_cards->doEraseDestination(ADestination);
}

void TMainForm::doEjectDrive(const QString &ADrive)
{
    m_cards->doEjectDrive(ADrive);
}

platform::FlushResult TMainForm::doFlushDrive(const QString &ADrive)
{
    return m_cards->doFlushDrive(ADrive);
}

void TMainForm::actOpenInExplorerExecute()
{
    auto tracer = Logger->Trace(this, QStringLiteral("actOpenInExplorerExecute"));
    // Nothing happens when the action was not run from a card's menu.
    if (TDestinationButton *button = doGetDropDownDestinationButton(alMain->actOpenInExplorer))
        TUtils::Execute(button->Path(), QString());
}

void TMainForm::actEjectExecute()
{
    auto tracer = Logger->Trace(this, QStringLiteral("actEjectExecute"));
    TDestinationButton *button = doGetDropDownDestinationButton(alMain->actEject);
    // A card being written to is not taken away under the copy.
    if (!button || m_copy->isRunning())
        return;
    // A failed eject is reported through the callback given to TCardOperations in buildCardParts,
    // not here.
    doEjectDrive(button->Path());
}

void TMainForm::actDeleteAllExecute()
{
    auto tracer = Logger->Trace(this, QStringLiteral("actDeleteAllExecute"));
    TDestinationButton *button = doGetDropDownDestinationButton(alMain->actDeleteAll);
    if (!button || m_copy->isRunning())
        return;
    const QString path = button->Path();
    // No is the default answer, so only an explicit Yes empties the card.
    const auto answer = m_services.questions->ask(AppTitle, EraseCardQuestion.arg(VisibleText(path)),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    doEraseDestination(path);
    // This is spoken only after doEraseDestination returns; if it throws, nothing is announced.
    announce(CardEmptiedText.arg(VisibleText(path)));
}

// ---------------------------------------------------------------- the copy and its triggers

void TMainForm::actGoExecute()
{
    auto tracer = Logger->Trace(this, QStringLiteral("actGoExecute"));
    doGo();
}

void TMainForm::doGo()
{
    auto tracer = Logger->Trace(this, QStringLiteral("doGo"));
    // The books are moved to the only card: ADeleteSources is true.
    Assert(FDestinationDrives.size() == 1, ImplicitStartNeedsOne);
    doExtractBooks({FDestinationDrives.first()}, true);
}

void TMainForm::actCopyHereExecute()
{
    auto tracer = Logger->Trace(this, QStringLiteral("actCopyHereExecute"));
    TDestinationButton *button = doGetDropDownDestinationButton(alMain->actCopyHere);
    if (!button)
        return;
    // All of the button's roots are taken. The copy keeps the download folder's files
    // (ADeleteSources is false), as the question says.
    const QStringList paths = button->Paths();
    const auto answer = m_services.questions->ask(AppTitle, CopyHereQuestion, QMessageBox::Yes | QMessageBox::No,
                                                  QMessageBox::No);
    if (answer == QMessageBox::Yes)
        doExtractBooks(paths, false);
}

bool TMainForm::OnDragOverDestination(TDestinationButton *Sender, QObject *Source)
{
    Q_UNUSED(Sender);
    auto tracer = Logger->Trace(this, QStringLiteral("OnDragOverDestination"));
    // No drop is taken while a copy runs.
    if (m_copy->isRunning())
        return false;
    // Only a drag from the book grid or a widget inside it is accepted; a source that is not a
    // widget is refused.
    const auto *widget = qobject_cast<const QWidget *>(Source);
    return widget && (widget == grdBooks() || grdBooks()->isAncestorOf(widget));
}

void TMainForm::OnDragDropDestination(TDestinationButton *Sender)
{
    auto tracer = Logger->Trace(this, QStringLiteral("OnDragDropDestination"));
    const QStringList paths = Sender->Paths();
    // The drop returns first, so that the drag has ended (and released the
    // mouse) before the copy runs; the roots are copied now, since the
    // button may be rebuilt meanwhile.
    QMetaObject::invokeMethod(
        this, Guarded([this, paths] { doExtractBooks(paths, true); }), Qt::QueuedConnection);
}

void TMainForm::doExtractBooks(const QStringList &ADestinationDrives, bool ADeleteSources)
{
    // A quit asked for during the copy (quitAfterCopy) happens once the copy
    // has stopped; should it have failed meanwhile, the user reads why first.
    const auto quitIfAsked = [this] {
        // std::exchange reads and clears the flag in one step, so each quitAfterCopy leads to at
        // most one quit request.
        if (!std::exchange(m_quitWhenCopyEnds, false))
            return;
        Logger->Send(TLogLevel::Information, QStringLiteral("The copy has ended, quitting as asked"));
        m_services.requestQuit();
    };
    try {
        m_copy->doExtractBooks(ADestinationDrives, ADeleteSources);
    } catch (const std::exception &e) {
        // With no quit pending, the failure goes on to the caller. With one pending, it is
        // reported here so that the quit still follows.
        if (!m_quitWhenCopyEnds)
            throw;
        TApplication::reportError(FailureTextForUser(e));
        quitIfAsked();
        return;
    }
    // A copy that ends without an exception also quits when a quit was asked for.
    quitIfAsked();
}
