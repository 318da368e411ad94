#include "app/CopyOperation.h"

#include "app/BesideWork.h"
#include "app/BookOnCard.h"
#include "app/BookSource.h"
#include "app/BookTable.h"
#include "app/CardOperations.h"
#include "app/CopyMessages.h"
#include "app/ProgramNames.h"
#include "app/ProgressPanel.h"
#include "app/Questions.h"
#include "app/Settings.h"
#include "app/UserFailure.h"
#include "app/VisibleText.h"
#include "platform/ZipArchive.h"
#include "qcore/Assert.h"
#include "qcore/Log.h"
#include "qcore/MemTable.h"
#include "qcore/TypesHelpers.h"
#include "qcore/Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <limits>
#include <mutex>

KAVRELO_TRACED_METHOD(TMainForm, doExtractBooks, "procedure",
                      {{"ADestinationDrives", "string"}, {"ADeleteSources", "Boolean"}});
KAVRELO_TRACED_METHOD(TMainForm, doExtractToDestination, "procedure",
                      {{"AZipFile", "string"}, {"ADestinationPath", "string"}});

namespace {

const QString EraseQuestion = QStringLiteral("Vill du tömma minneskortet innan kopieringen startar?");
const QString ErasingText = QStringLiteral("Tömmer minneskort");
const QString WritingOutText = QStringLiteral("Skriver till minneskortet \u2026");
const QString DoneText = QStringLiteral("Alla böcker har kopierats");
const QString NoTarget = QStringLiteral("Målet är inte angivet");
const QString NotACard = QStringLiteral("Målet är inte ett minneskort");
const QString NotCopiedText = QStringLiteral(
    "Några böcker kopierades inte. Deras bokfiler finns kvar i nedladdningsmappen.");
const QString StoppedText = QStringLiteral("Kopieringen avbröts. Inga bokfiler har raderats från nedladdningsmappen.");
const QString WholeOnCardText = QStringLiteral("Hela på minneskortet %1: %2.");
const QString NoneWholeOnCardText = QStringLiteral("Ingen bok från den här kopieringen är hel på minneskortet %1.");

// A book failed while it was written to a card: the copy stops.
class EBookFailed : public Exception
{
public:
    using Exception::Exception;
};

constexpr int MaxNameBytes = 255;
// How much the unpacking writes before it waits for the card to hold it:
// the bar leads the card by at most this much (under half a second on a
// card that writes 10 MB/s), and the writing out at the end has little left.
constexpr quint64 WriteThroughBytes = 4 * 1024 * 1024;

bool isForbiddenInName(QChar c)
{
    switch (c.unicode()) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return c.category() == QChar::Other_Control;
    }
}

void chopTrailingDotsAndBlanks(QString &name)
{
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back() == QLatin1Char(' ')))
        name.chop(1);
}

void processPendingEvents()
{
    QCoreApplication::processEvents();
}

// Cuts whole characters off the end until the UTF-8 form takes at most
// `bytes` bytes.
void cutToUtf8Bytes(QString &name, qsizetype bytes)
{
    while (name.toUtf8().size() > bytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
}

QString replaceForbidden(const QString &text)
{
    QString name;
    name.reserve(text.size());
    for (const QChar c : text)
        name.append(isForbiddenInName(c) ? QLatin1Char('_') : c);
    return name;
}

constexpr quint64 Unbounded = std::numeric_limits<quint64>::max();

quint64 addCapped(quint64 a, quint64 b)
{
    return a > Unbounded - b ? Unbounded : a + b;
}

// Whole blocks of blockSize for `bytes` bytes.
quint64 roundedToBlocks(quint64 bytes, quint64 blockSize)
{
    if (blockSize == 0)
        return bytes;
    const quint64 blocks = bytes / blockSize + (bytes % blockSize ? 1 : 0);
    return blocks > Unbounded / blockSize ? Unbounded : blocks * blockSize;
}

// The room the zip file takes once unpacked into folder: each entry in whole
// blocks by its declared size, less what the files it replaces take now.
quint64 roomNeeded(const platform::ZipArchive &archive, const QString &folder, qint64 blockSize)
{
    const quint64 block = quint64(std::max<qint64>(blockSize, 0));
    const bool folderExists = QFileInfo(folder).isDir();
    quint64 need = 0;
    quint64 freed = 0;
    for (const platform::ZipEntry &entry : archive.entries()) {
        if (entry.isDirectory) {
            need = addCapped(need, block);
            continue;
        }
        need = addCapped(need, roundedToBlocks(entry.size, block));
        if (folderExists) {
            const QFileInfo old(folder + QLatin1Char('/') + entry.name);
            if (old.isFile() && !old.isSymLink())
                freed = addCapped(freed, roundedToBlocks(quint64(old.size()), block));
        }
    }
    return need == Unbounded ? need : need - std::min(need, freed);
}

// The lines that tell the books left out after a failure's own lines, or
// none when no book was left out.
QStringList notCopiedLines(const QStringList &notCopied)
{
    if (notCopied.isEmpty())
        return {};
    return QStringList{QString(), NotCopiedText} + notCopied;
}

} // namespace

TCopyOperation::TCopyOperation(TCopyInputs inputs)
    : m_in(inputs), m_reports(std::make_shared<TReports>()), m_mainThread(std::make_unique<QObject>())
{
}

QString TCopyOperation::SafeFolderName(const QString &AName)
{
    QString name = replaceForbidden(AName);
    chopTrailingDotsAndBlanks(name);
    cutToUtf8Bytes(name, MaxNameBytes);
    chopTrailingDotsAndBlanks(name);
    return name.isEmpty() ? QStringLiteral("_") : name;
}

QString TCopyOperation::SafeFolderName(const QString &AHead, const QString &ATail)
{
    QString tail = replaceForbidden(ATail);
    chopTrailingDotsAndBlanks(tail);
    const qsizetype room = MaxNameBytes - tail.toUtf8().size();
    if (tail.isEmpty() || room < 0)
        return SafeFolderName(AHead + ATail);
    QString head = replaceForbidden(AHead);
    cutToUtf8Bytes(head, room);
    return SafeFolderName(head + tail);
}

QString TCopyOperation::BookFolderName(const QString &ACardRoot, const QString &APrefix, const QString &AZipFile,
                                       const QString &AId)
{
    QString name = QFileInfo(AZipFile).fileName();
    const qsizetype zip = name.indexOf(QLatin1String(".zip"), 0, Qt::CaseInsensitive);
    if (zip >= 0)
        name.truncate(zip);
    QString root = ACardRoot;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + NEEDED_FOLDERS.first() + QLatin1Char('/')
           + SafeFolderName(APrefix + name, QStringLiteral(" - ") + AId);
}

QString TCopyOperation::TChosenBook::shownTitle() const
{
    return title.isEmpty() ? QFileInfo(zipFile).fileName() : title;
}

std::vector<TCopyOperation::TChosenBook> TCopyOperation::chooseBooks()
{
    TBookTable &table = m_in.books;
    const bool haveSelection = m_in.window.selectedRecordCount() > 0;
    const QString focusedId = m_in.window.focusedRecordId();
    std::vector<TChosenBook> chosen;
    table.SetIndexFieldNames(QStringLiteral("order"));
    TDatasetHelper::ForEach(table, [&](TMemTable &t) {
        const QString id = t.Fields(TBookTable::FId).AsString();
        const bool isChosen = haveSelection ? t.Fields(TBookTable::FSelected).AsBoolean()
                                            : !focusedId.isEmpty() && TStringHelper::Equals(id, focusedId, true);
        if (isChosen)
            chosen.push_back({id, t.Fields(TBookTable::FFilename).AsString(),
                              std::max<qint64>(0, t.Fields(TBookTable::FContentSize).AsLargeInt()),
                              t.Fields(TBookTable::FTitle).AsString()});
    });
    return chosen;
}

namespace {

// A run stopped by cancel(): it ends quietly.
class TCopyCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The copy was cancelled"; }
};

} // namespace

struct TCopyOperation::TReports
{
    std::mutex mutex;
    platform::ZipProgress latest;
    // A call to the main thread is on its way and will take `latest`.
    bool posted = false;
};

void TCopyOperation::doExtractBooks(const QStringList &ADestinationDrives, bool ADeleteSources)
{
    auto tracer = Logger->Trace(m_in.traceOwner, QStringLiteral("doExtractBooks"),
                                {ADestinationDrives.join(QStringLiteral(", ")), ADeleteSources});
    // The commands that could start a second copy are unavailable while one
    // runs; a start that slips through (a queued drop) is passed over.
    if (m_running) {
        Logger->Send(TLogLevel::Warning, QStringLiteral("A copy is already running"));
        return;
    }

    const QMessageBox::StandardButton answer = m_in.questions.ask(
        AppTitle, EraseQuestion, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;

    m_running = true;
    m_cancelled = false;
    m_notCopied.clear();
    m_in.window.copyRunningChanged();
    try {
        m_in.bookTimer.stop();
        // Every way out: the panel hidden, then the book timer on again.
        const auto restore = qScopeGuard([this] {
            m_in.panel.hide();
            m_in.bookTimer.start();
            m_running = false;
            m_in.window.copyRunningChanged();
        });
        run(ADestinationDrives, ADeleteSources, answer == QMessageBox::Yes);
    } catch (const TCopyCancelled &) {
        Logger->Send(TLogLevel::Warning, QStringLiteral("The copy was cancelled"));
        return;
    }

    m_in.window.doRemoveNonExistsingBooksFromDataSet();
    // The books left out reach the user through the same error box as any
    // failure, once everything else of the run is done.
    if (!m_notCopied.isEmpty())
        throw EUserFailure(NotCopiedText + QStringLiteral("\n\n") + m_notCopied.join(QLatin1Char('\n')));
    m_in.window.notify(AppTitle, DoneText);
}

struct TCopyOperation::TCardInRun
{
    TCardHold hold;
    // The books written to the card in this run, and their folders
    // case-folded, as FAT compares names.
    QList<TBookWritten> written;
    QSet<QString> folded;
    // The titles of the books that lie whole in their folders.
    QStringList whole;
};

void TCopyOperation::run(const QStringList &destinations, bool deleteSources, bool emptyFirst)
{
    // Read once: the dialogs that change them are unavailable meanwhile, and
    // a copy must not change its mind half-way.
    const bool customSorting = m_in.settings.FUseCustomSorting;
    const bool autoEject = m_in.settings.FAutoEject;
    TProgressPanel &panel = m_in.panel;

    FLastExtractedFile.clear();
    m_position = 0;
    m_maximum = 0;
    m_writtenOut = false;
    panel.setProgress(0, 0);

    // Each card is held from here on: the flush at the end then reports every
    // failure to write to it, and a card swapped or gone is noticed.
    std::vector<TCardInRun> cards(size_t(destinations.size()));
    for (qsizetype i = 0; i < destinations.size(); ++i)
        cards[size_t(i)].hold = m_in.cards.holdCard(destinations.at(i));

    const std::vector<TChosenBook> chosen = chooseBooks();
    qint64 total = 0;
    for (const TChosenBook &book : chosen)
        total += book.contentSize;
    m_maximum = total * destinations.size();
    panel.setProgress(0, m_maximum);

    // A write-protected card is said to be one before anything is tried on it.
    if (emptyFirst || !chosen.empty()) {
        for (const QString &destination : destinations) {
            if (m_in.cards.isOnCard(destination) && platform::BookFiles::instance().isReadOnly(destination))
                throw EUserFailure(TCopyMessages::cardWriteProtected(destination));
        }
    }

    panel.show();
    panel.raise();
    panel.setStep(ErasingText);
    panel.setFileName(QString());
    panel.showPending();
    processPendingEvents();

    if (emptyFirst) {
        for (const QString &destination : destinations)
            m_in.cards.doEraseDestination(destination);
    }

    // What an unfinished copy left on a card goes before its first book.
    for (const QString &destination : destinations) {
        if (!m_in.cards.isOnCard(destination))
            continue;
        try {
            QStringList removed;
            runBeside([&] { removed = TBookOnCard::removeLeftovers(destination); });
            for (const QString &path : std::as_const(removed))
                Logger->Send(TLogLevel::Information, QStringLiteral("Removed %s, left by an unfinished copy"), {path});
        } catch (const Exception &e) {
            Logger->Send(TLogLevel::Error, QStringLiteral("Cannot remove what an unfinished copy left, %s"),
                         {e.Message()});
            throw EUserFailure(TCopyMessages::leftoversNotRemoved(destination));
        }
    }

    QList<TCopiedBook> books;
    int order = 0;
    try {
        for (const TChosenBook &book : chosen) {
            const std::optional<TCopiedBook> copied = copyBook(book, cards, order, customSorting);
            if (copied && std::none_of(books.cbegin(), books.cend(),
                                       [&](const TCopiedBook &b) { return b.zipFile == copied->zipFile; }))
                books.append(*copied);
        }
    } catch (const EBookFailed &failed) {
        stopAfterFailedBook(failed.Message(), cards);
    }

    // Nothing is deleted before every card holds its books durably and is
    // still the card the copy started with.
    flushCards(cards);
    checkCards(cards);
    m_writtenOut = true;
    setPosition(m_maximum);
    // A flush cannot be broken off: a copy cancelled meanwhile stops here,
    // its books whole on the cards and every zip file kept.
    if (m_cancelled)
        throw TCopyCancelled();
    // An open folder keeps a file system busy: no card could be unmounted
    // and ejected while it is held.
    cards.clear();

    if (deleteSources) {
        // Deleting a large file takes a while (over a second for 1.5 GB).
        TZipDeletion deletion;
        runBeside([&books, &deletion] { deletion = deleteCopiedZips(books); });
        for (const TCopiedBook &book : std::as_const(deletion.replaced)) {
            Logger->Send(TLogLevel::Warning, QStringLiteral("Not deleting %s, it was replaced during the copy"),
                         {book.zipFile});
            m_notCopied.append(TCopyMessages::zipReplacedDuringCopy(book.title));
        }
        if (deletion.failed) {
            Logger->Send(TLogLevel::Error, QStringLiteral("Could not delete %s, %s"),
                         {deletion.failed->zipFile, deletion.reason});
            // The books left out, and the zips replaced before it, are told too.
            throw EUserFailure((QStringList{TCopyMessages::zipNotDeleted(deletion.failed->title)}
                             + notCopiedLines(m_notCopied))
                                .join(QLatin1Char('\n')));
        }
        if (autoEject) {
            for (const QString &destination : destinations)
                m_in.cards.doEjectDrive(destination);
        }
    }
}

void TCopyOperation::runBeside(const std::function<void()> &work)
{
    // The window, and a screen reader's questions to it, are served at once
    // while the work goes on, not only between its reports: a screen reader
    // asks several questions for every event it hears and would otherwise
    // fall behind the copy and find the panel gone.
    TBesideWork beside(work);
    // The wait also ends when the program is told to end (the session
    // ends): the copy then stops as if cancelled, and is waited for.
    if (beside.waitUntil() != TBesideWork::TEnd::Done) {
        Logger->Send(TLogLevel::Warning, QStringLiteral("The program is ending, stopping the copy"));
        cancel();
    }
    beside.finish();
}

void TCopyOperation::flushCards(const std::vector<TCardInRun> &cards)
{
    // What the unpacking wrote and the card does not hold yet is written out
    // as a step of its own: the bar stays short of its end until it is done.
    m_in.panel.setStep(WritingOutText);
    m_in.panel.setFileName(QString());
    // Writing a card out can take seconds: each card, in list order, is
    // flushed on a thread of its own while the window goes on.
    for (const TCardInRun &card : cards) {
        const TCardHold &hold = card.hold;
        platform::FlushResult result;
        runBeside([&hold, &result] { result = TCardOperations::doFlushDrive(hold); });
        if (result.ok)
            continue;
        Logger->Send(TLogLevel::Error, QStringLiteral("Failed to flush drive, %s"), {result.reason});
        // What the card holds of this run's books is not what was written:
        // nothing of it may pass for a whole book. Each book goes as one
        // that failed while it was written goes; the rest of the card stays.
        // Only on the card held, never on whatever its path leads to now.
        if (m_in.cards.changedSince(hold).isEmpty()) {
            for (const TBookWritten &book : card.written) {
                Logger->Send(TLogLevel::Warning, QStringLiteral("Removing %s, the card did not take it"),
                             {book.folder});
                takeBookOff(book, hold);
            }
        }
        throw EUserFailure(TCopyMessages::cardNotWrittenOut(hold.root));
    }
}

void TCopyOperation::checkCards(const std::vector<TCardInRun> &cards)
{
    for (const TCardInRun &card : cards) {
        const QString reason = m_in.cards.changedSince(card.hold);
        if (!reason.isEmpty()) {
            Logger->Send(TLogLevel::Error, QStringLiteral("Card changed during the copy, %s"), {reason});
            throw EUserFailure(TCopyMessages::cardChanged(card.hold.root));
        }
    }
}

TCopyOperation::TZipDeletion TCopyOperation::deleteCopiedZips(const QList<TCopiedBook> &copied)
{
    TZipDeletion deletion;
    for (const TCopiedBook &book : copied) {
        QFile file(book.zipFile);
        if (!file.exists())
            continue;
        // Only the file that was copied goes: a newer download renamed into
        // its place meanwhile stays, uncopied.
        if (!TBookSource::stillNames(book.zipFile, book.stamp)) {
            deletion.replaced.append(book);
            continue;
        }
        if (!file.remove()) {
            deletion.failed = book;
            deletion.reason = file.errorString();
            break;
        }
    }
    return deletion;
}

void TCopyOperation::stopAfterFailedBook(const QString &failure, const std::vector<TCardInRun> &cards)
{
    // What the box calls whole must be on the medium.
    flushCards(cards);
    QStringList lines{failure, StoppedText};
    for (const TCardInRun &card : cards) {
        QStringList titles;
        for (const QString &title : card.whole)
            titles.append(QStringLiteral("”%1”").arg(VisibleText(title)));
        const QString root = VisibleText(card.hold.root);
        lines.append(titles.isEmpty() ? NoneWholeOnCardText.arg(root)
                                      : WholeOnCardText.arg(root, titles.join(QStringLiteral(", "))));
    }
    lines += notCopiedLines(m_notCopied);
    throw EUserFailure(lines.join(QLatin1Char('\n')));
}

QString TCopyOperation::refusalOnCard(const TChosenBook &book, const TBookSource &source, const QString &folder,
                                      const TCardInRun &card) const
{
    const TCardHold &hold = card.hold;
    if (card.folded.contains(folder.toCaseFolded()))
        return TCopyMessages::bookFolderTaken(book.shownTitle(), hold.root, QFileInfo(folder).fileName());
    if (!hold.fs)
        return QString();
    const platform::FreeSpace free = hold.fs->freeSpace();
    if (free.bytes < 0)
        return QString();
    const quint64 need = roomNeeded(source.archive(), folder, free.blockSize);
    if (need > quint64(free.bytes)) {
        const QString needText = need == Unbounded ? QStringLiteral("mer än allt") : TUtils::NiceSize(qint64(need));
        return TCopyMessages::bookWithoutRoom(book.shownTitle(), hold.root, needText, TUtils::NiceSize(free.bytes));
    }
    return QString();
}

QString TCopyOperation::writeFailure(TCopyTrouble trouble, const TChosenBook &book, const TBookSource &source,
                                     const QString &folder, const TCardInRun &card)
{
    const QString title = book.shownTitle();
    const TCardHold &hold = card.hold;
    if (trouble != TCopyTrouble::CardRemoved && trouble != TCopyTrouble::WriteProtected
        && trouble != TCopyTrouble::CardFault)
        return TCopyMessages::bookNotCopied(trouble, title, hold.root);
    // The error number alone does not tell: a FUSE card (fusefat) answers a
    // full medium with ENOENT or EPERM. A card still mounted was not
    // removed, and one that is not mounted read-only but is nearly full was
    // refusing for want of room.
    const bool stillThere = m_in.cards.changedSince(hold).isEmpty();
    qint64 nearlyFull = -1; // the room left on a nearly full card
    const platform::FreeSpace free = hold.fs && stillThere ? hold.fs->freeSpace() : platform::FreeSpace();
    if (free.bytes >= 0) {
        // Nearly full: less room than the book takes and a sixteenth more
        // (at least a megabyte) for the card's own bookkeeping.
        const quint64 need = roomNeeded(source.archive(), folder, free.blockSize);
        const quint64 margin = std::max<quint64>(need / 16, 1024 * 1024);
        if (quint64(free.bytes) < addCapped(need, margin))
            nearlyFull = free.bytes;
    }
    if (trouble == TCopyTrouble::CardRemoved && stillThere)
        trouble = TCopyTrouble::CardFault;
    else if (trouble == TCopyTrouble::WriteProtected && nearlyFull >= 0
             && !platform::BookFiles::instance().isReadOnly(hold.root))
        trouble = TCopyTrouble::CardFault;
    if (trouble == TCopyTrouble::CardFault && nearlyFull >= 0)
        return TCopyMessages::bookNotCopied(trouble, title, hold.root, nearlyFull);
    return TCopyMessages::bookNotCopied(trouble, title, hold.root);
}

void TCopyOperation::leaveOut(const TChosenBook &book, const QStringList &cardRoots, const QString &text,
                              int cardCount)
{
    for (const QString &root : cardRoots)
        Logger->Send(TLogLevel::Warning, QStringLiteral("Not expanding zip %s to %s"),
                     {QFileInfo(book.zipFile).fileName(), root});
    m_notCopied.append(text);
    addToPosition(book.contentSize * cardCount);
}

std::optional<TCopyOperation::TCopiedBook> TCopyOperation::copyBook(const TChosenBook &book,
                                                                     std::vector<TCardInRun> &cards, int &order,
                                                                     bool customSorting)
{
    TProgressPanel &panel = m_in.panel;
    panel.setStep(QFileInfo(book.zipFile).fileName());
    panel.setFileName(QString());
    processPendingEvents();

    QString prefix;
    if (customSorting)
        prefix = QString::asprintf("%.2d - ", TIntegerHelper::Inc(order));

    const QString title = book.shownTitle();
    QStringList roots;
    for (const TCardInRun &card : cards)
        roots.append(card.hold.root);
    const QString allCards = roots.join(QStringLiteral(", "));

    // Every card gets the file as it is now, and only this file is deleted
    // later; it must still be the book the list showed.
    std::optional<TBookSource> source;
    try {
        source.emplace(book.zipFile);
    } catch (const platform::ZipError &e) {
        Logger->Send(TLogLevel::Error, QStringLiteral("Cannot read %s, %s"), {book.zipFile, e.message()});
        leaveOut(book, roots, TCopyMessages::bookNotCopied(TCopyMessages::troubleOf(e, false), title, allCards),
                 int(cards.size()));
        return std::nullopt;
    }
    // The list keeps as much of an identifier as its field holds.
    const QString idInFile = source->bookId();
    if (!TStringHelper::Equals(idInFile.left(TBookTable::IdSize), book.id, true)) {
        Logger->Send(TLogLevel::Warning, QStringLiteral("%s now holds the book %s, not %s"),
                     {book.zipFile, idInFile, book.id});
        leaveOut(book, roots, TCopyMessages::bookNotCopied(TCopyTrouble::BookReplaced, title, allCards),
                 int(cards.size()));
        return std::nullopt;
    }

    bool everywhere = true;
    for (TCardInRun &card : cards) {
        if (m_cancelled)
            throw TCopyCancelled();
        const QString folder = BookFolderName(card.hold.root, prefix, book.zipFile, book.id);
        const QString refusal = refusalOnCard(book, *source, folder, card);
        if (!refusal.isEmpty()) {
            leaveOut(book, {folder}, refusal, 1);
            everywhere = false;
            continue;
        }
        if (!copyBookToCard(book, *source, folder, card))
            everywhere = false;
    }
    if (!everywhere)
        return std::nullopt;
    return TCopiedBook{book.zipFile, title, source->stamp()};
}

bool TCopyOperation::copyBookToCard(const TChosenBook &book, const TBookSource &source, const QString &folder,
                                    TCardInRun &card)
{
    Logger->Send(TLogLevel::Information, QStringLiteral("Expanding zip %s to %s"),
                 {QFileInfo(book.zipFile).fileName(), folder});
    const QString title = book.shownTitle();
    const QFileInfo before(folder);
    const bool existed = before.exists() || before.isSymLink();
    // Counted as written from its first file on, so that a failure later on
    // this card takes it away too.
    card.written.append({folder, existed, existed ? source.entryNames() : QStringList()});
    card.folded.insert(folder.toCaseFolded());
    // The bar counts what the card holds: the unpacking hands its data to
    // the card every few megabytes and waits for it, and on a card whose
    // file system flush does not reach the medium (FUSE) it flushes every
    // file before counting it. Such a card also loses a folder's content
    // when the folder is moved: a new book goes into place file by file.
    const bool fuse = card.hold.fs && card.hold.fs->needsFileSync();
    platform::ZipExtractOptions options;
    options.writeThroughBytes = WriteThroughBytes;
    options.syncEachFile = fuse;
    m_shareStart = m_position;
    m_share = book.contentSize;
    const auto takeOff = [&] { takeBookOff(card.written.last(), card.hold); };
    // Failed half-way: nothing of it may pass for a book on the card.
    const auto failed = [&](const QString &reason, TCopyTrouble trouble) {
        Logger->Send(TLogLevel::Error, QStringLiteral("Failed to expand zip %s to %s, %s"),
                     {QFileInfo(book.zipFile).fileName(), folder, reason});
        takeOff();
        card.written.removeLast();
        throw EBookFailed(writeFailure(trouble, book, source, folder, card));
    };
    try {
        placeBook(source, folder, options, !fuse);
    } catch (const platform::ZipAborted &) {
        if (!m_cancelled)
            throw;
        Logger->Send(TLogLevel::Warning, QStringLiteral("Removing %s, its copy was cancelled"), {folder});
        takeOff();
        throw TCopyCancelled();
    } catch (const platform::ZipRefused &e) {
        // Refused before anything was written: left out like a book that
        // does not fit; the other books go on.
        Logger->Send(TLogLevel::Error, QStringLiteral("Not expanding zip %s to %s, %s"),
                     {QFileInfo(book.zipFile).fileName(), folder, e.message()});
        card.written.removeLast();
        card.folded.remove(folder.toCaseFolded());
        m_notCopied.append(TCopyMessages::bookNotCopied(TCopyMessages::troubleOf(e, true), title, card.hold.root));
        setPosition(m_shareStart + m_share);
        m_share = 0;
        return false;
    } catch (const platform::ZipError &e) {
        failed(e.message(), TCopyMessages::troubleOf(e, true));
    } catch (const TBookOnCard::EMoveFailed &e) {
        failed(e.Message(), TCopyMessages::troubleOf(e.systemError(), true));
    }
    card.whole.append(title);
    setPosition(m_shareStart + m_share);
    m_share = 0;
    return true;
}

void TCopyOperation::doExtractToDestination(const QString &AZipFile, const QString &ADestinationPath)
{
    doExtractToDestination(AZipFile, ADestinationPath, platform::ZipExtractOptions());
}

void TCopyOperation::doExtractToDestination(const QString &AZipFile, const QString &ADestinationPath,
                                            const platform::ZipExtractOptions &AOptions)
{
    placeBook(TBookSource(AZipFile), ADestinationPath, AOptions, false);
}

void TCopyOperation::placeBook(const TBookSource &source, const QString &folder,
                               const platform::ZipExtractOptions &options, bool folderMoves)
{
    auto tracer = Logger->Trace(m_in.traceOwner, QStringLiteral("doExtractToDestination"),
                                {source.zipFile(), folder});
    Assert(TStringHelper::IsNotEmpty(folder), NoTarget);
    Assert(m_in.cards.isOnCard(folder), NotACard);
    // The book folder and "$VRDTB" above it are real folders of the card,
    // never links that would lead the books somewhere else.
    const QString bookFolders = QFileInfo(folder).path();
    m_in.cards.doForceRealFolder(bookFolders);
    const QFileInfo existing(folder);
    if (existing.exists() || existing.isSymLink()) {
        // Copied again: its files are overwritten in place, its other
        // files stay.
        m_in.cards.doForceRealFolder(folder);
        runBeside([&] { source.archive().extractTo(folder, reporter(folder, folder), options); });
        return;
    }
    const QString cardRoot = QFileInfo(bookFolders).path();
    const QString stagingRoot = TBookOnCard::stagingRoot(cardRoot);
    m_in.cards.doForceRealFolder(stagingRoot);
    const QString staging = TBookOnCard::stagingFolderFor(cardRoot, folder);
    try {
        runBeside([&] {
            source.archive().extractTo(staging, reporter(staging, folder), options);
            TBookOnCard::moveIntoPlace(staging, folder, folderMoves);
        });
    } catch (...) {
        removeNewBook(folder);
        throw;
    }
}

void TCopyOperation::removeNewBook(const QString &folder)
{
    // Nothing of a book new to the card stays: its folder in "$VRDTB", if
    // the move had begun, is this book's alone.
    const QString cardRoot = QFileInfo(QFileInfo(folder).path()).path();
    QDir(TBookOnCard::stagingFolderFor(cardRoot, folder)).removeRecursively();
    QDir(folder).removeRecursively();
    QDir().rmdir(TBookOnCard::stagingRoot(cardRoot));
}

void TCopyOperation::takeBookOff(const TBookWritten &book, const TCardHold &hold)
{
    // Only on the card held, never on whatever its path leads to now.
    if (!m_in.cards.changedSince(hold).isEmpty())
        return;
    // What a copy over an earlier one wrote goes with the book; the files
    // of the folder that are not the book's stay.
    if (book.existed)
        TBookOnCard::removeBookFiles(book.folder, book.entries);
    else
        removeNewBook(book.folder);
}

platform::ZipProgressCallback TCopyOperation::reporter(const QString &target, const QString &folder)
{
    // The unpacking thread leaves its latest report and calls the main
    // thread only when no call is on its way: the main thread takes the
    // latest report, never a backlog. A book unpacked in the staging folder
    // is shown where it is going.
    const std::shared_ptr<TReports> reports = m_reports;
    QObject *const mainThread = m_mainThread.get();
    const QString from = target + QLatin1Char('/');
    const QString to = folder + QLatin1Char('/');
    return [this, reports, mainThread, from, to](const platform::ZipProgress &progress) {
        bool post = false;
        {
            const std::lock_guard<std::mutex> lock(reports->mutex);
            reports->latest = progress;
            if (from != to && reports->latest.filePath.startsWith(from))
                reports->latest.filePath.replace(0, from.size(), to);
            post = !std::exchange(reports->posted, true);
        }
        if (post)
            QMetaObject::invokeMethod(
                mainThread,
                [this, reports] {
                    platform::ZipProgress latest;
                    {
                        const std::lock_guard<std::mutex> lock(reports->mutex);
                        latest = reports->latest;
                        reports->posted = false;
                    }
                    showReport(latest);
                },
                Qt::QueuedConnection);
        return !m_cancelled.load();
    };
}

void TCopyOperation::showReport(const platform::ZipProgress &report)
{
    OnExtractionProgress(report.filePath);
    // The extraction's part of the bar in the proportion of the bytes the
    // unpacking reports written (through to the card) to all it will write.
    if (m_share > 0 && report.totalBytes > 0) {
        const double done = std::min(1.0, double(report.bytesWritten) / double(report.totalBytes));
        setPosition(m_shareStart + qint64(double(m_share) * done));
    }
}

void TCopyOperation::OnExtractionProgress(const QString &AFileName)
{
    if (!AFileName.isEmpty())
        FLastExtractedFile = AFileName;
    m_in.panel.setFileName(AFileName);
}

void TCopyOperation::addToPosition(qint64 bytes)
{
    setPosition(m_position + bytes);
}

void TCopyOperation::setPosition(qint64 position)
{
    // Full only once the cards hold everything.
    const qint64 end = m_writtenOut ? m_maximum : std::max<qint64>(m_maximum - 1, 0);
    m_position = std::clamp<qint64>(position, 0, end);
    m_in.panel.setProgress(m_position, m_maximum);
}
