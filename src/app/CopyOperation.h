#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/BookFiles.h"

namespace platform {
struct ZipExtractOptions;
struct ZipProgress;
} // namespace platform

class IQuestions;
class QTimer;
class TBookTable;
class TCardOperations;
class TBookSource;
class TProgressPanel;
struct TCardHold;
enum class TCopyTrouble;
struct TSettings;

// What a copy asks of the main window beyond its parts.
class ICopyWindow
{
public:
    virtual ~ICopyWindow() = default;
    // The number of rows selected in the book grid, and the id of the book
    // last pressed on in it (used when none is selected).
    virtual int selectedRecordCount() const = 0;
    virtual QString focusedRecordId() const = 0;
    // A copy began or ended (TCopyOperation::isRunning tells which): every
    // command that changes books, cards or settings is unavailable meanwhile.
    virtual void copyRunningChanged() = 0;
    // Drops the rows whose zip file is gone.
    virtual void doRemoveNonExistsingBooksFromDataSet() = 0;
    // doShowNotification with no action and no repeat.
    virtual void notify(const QString &ATitle, const QString &ABody) = 0;
};

// Everything one copy reads and drives.
struct TCopyInputs
{
    TBookTable &books;          // tblBooks: "id", "filename", "contentSize", "selected", "order"
    TProgressPanel &panel;      // pnlProgress
    TCardOperations &cards;     // emptying, flushing, ejecting, the card checks
    IQuestions &questions;
    QTimer &bookTimer;          // tmrCheckForBooks, off for the whole run
    const TSettings &settings;  // FUseCustomSorting, FAutoEject, read when a run starts
    ICopyWindow &window;
    const QObject *traceOwner = nullptr; // the object the trace lines name (the main window)
};

// The copy: unpacks the chosen books into a folder of their own under every
// card's "$VRDTB", book after book in the user's order, with the progress
// panel; then writes every card's data to the medium and checks that, checks
// that each card is still the one it started with, deletes the copied zip
// files when asked and ejects the cards when asked. Called on the main
// thread; the unpacking and the writing out run on a thread of their own
// while the main thread serves the window (and a screen reader's questions)
// and shows their progress.
class TCopyOperation
{
public:
    explicit TCopyOperation(TCopyInputs inputs);

    // One run (doExtractBooks). ADestinationDrives are card roots. The
    // settings and the chosen rows are read once, after the question. An
    // exception ends the run: the panel is hidden, the book timer runs again,
    // no zip file is deleted, no card ejected, nothing notified; it then goes
    // on to the caller. A card whose data did not reach the medium loses the
    // books written to it in this run, each as a book that failed while it
    // was written (takeBookOff). A book that cannot go to a card
    // (its folder already written in this run, not enough room) is left out
    // on that card and its zip file kept; the run ends normally but, in place
    // of the notification, with an exception that names each such book.
    //
    // A run stopped by cancel() ends without an exception: the book being
    // written is removed from the card, the books written before stay, no
    // zip file is deleted, no card ejected, nothing notified.
    void doExtractBooks(const QStringList &ADestinationDrives, bool ADeleteSources);
    // Unpacks one zip file into one folder, which must lie on a card, inside
    // a real folder. The unpacking runs on a thread of its own; this returns
    // when it has ended and throws what it threw.
    void doExtractToDestination(const QString &AZipFile, const QString &ADestinationPath,
                                const platform::ZipExtractOptions &AOptions);
    void doExtractToDestination(const QString &AZipFile, const QString &ADestinationPath);
    // A report of the zip reader, on the main thread: the file being written.
    void OnExtractionProgress(const QString &AFileName);

    // Asks the running copy to stop as soon as it can: the unpacking stops at
    // its next report (a block), a flush under way is waited for.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    bool isRunning() const { return m_running; }
    const QString &lastExtractedFile() const { return FLastExtractedFile; }
    qint64 position() const { return m_position; }
    qint64 maximum() const { return m_maximum; }

    // The book's folder on a card: <root>$VRDTB/<prefix><name> - <id>, name
    // being the zip file's name up to its first ".zip" (any case). The last
    // part is made safe; when it must be cut, the name gives way and
    // " - <id>" stays whole.
    static QString BookFolderName(const QString &ACardRoot, const QString &APrefix, const QString &AZipFile,
                                  const QString &AId);
    // A single folder name that a FAT or exFAT card can hold and that leads
    // nowhere else: control characters and " * / : < > ? \ | become "_",
    // trailing dots and blanks go, the name is cut to 255 bytes of UTF-8 at a
    // character boundary; an empty result becomes "_".
    static QString SafeFolderName(const QString &AName);
    // The same for AHead followed by ATail, cutting AHead first so that ATail
    // stays whole when it fits on its own.
    static QString SafeFolderName(const QString &AHead, const QString &ATail);

private:
    struct TChosenBook
    {
        QString id;
        QString zipFile;
        qint64 contentSize = 0;
        QString title; // as the book list shows it

        // How the user's sentences name the book: its title, or its zip
        // file's name when it has none.
        QString shownTitle() const;
    };
    // A book that went to every card, and its zip file as it was opened.
    struct TCopiedBook
    {
        QString zipFile;
        QString title;
        platform::FileStamp stamp;
    };

    // A book written to a card in this run: its folder, whether the folder
    // was there before (a copy over an earlier one) and then the archive
    // paths of the book's entries.
    struct TBookWritten
    {
        QString folder;
        bool existed = false;
        QStringList entries;
    };
    // One card of a run.
    struct TCardInRun;

    // The latest report of the unpacking thread, waiting for the main thread.
    struct TReports;

    void run(const QStringList &destinations, bool deleteSources, bool emptyFirst);
    std::vector<TChosenBook> chooseBooks();
    std::optional<TCopiedBook> copyBook(const TChosenBook &book, std::vector<TCardInRun> &cards, int &order,
                                        bool customSorting);
    // One book onto one card, into folder. False when it was refused before
    // anything was written (left out); a failure while writing takes it off
    // the card and throws.
    bool copyBookToCard(const TChosenBook &book, const TBookSource &source, const QString &folder,
                        TCardInRun &card);
    QString refusalOnCard(const TChosenBook &book, const TBookSource &source, const QString &folder,
                          const TCardInRun &card) const;
    // What the user is told of a book that failed while written to the card:
    // the card is said to be gone only when it has left the mount table, and
    // write-protected only when it is mounted read-only or has room left (a
    // full FUSE card answers with ENOENT or EPERM); a card nearly full has
    // its free room named.
    QString writeFailure(TCopyTrouble trouble, const TChosenBook &book, const TBookSource &source,
                         const QString &folder, const TCardInRun &card);
    // Unpacks the book into its folder on the card: a folder already there
    // is written over in place; a new one is unpacked in the card's staging
    // folder and moved into place once whole (folderMoves: in one step).
    void placeBook(const TBookSource &source, const QString &folder, const platform::ZipExtractOptions &options,
                   bool folderMoves);
    // Removes a book new to the card: its folder, its staging folder and the
    // card's staging folder when that is left empty.
    static void removeNewBook(const QString &folder);
    // Takes a book that failed on the card, or that the card did not take,
    // off the card held (nothing when the card changed): a new book's folder
    // goes whole; over an earlier copy the archive's files, the files being
    // unpacked and the folders left empty go, the folder's other files stay.
    void takeBookOff(const TBookWritten &book, const TCardHold &hold);
    // The progress callback of an unpacking into target, shown as if into
    // folder (where a book unpacked in the staging folder is going).
    std::function<bool(const platform::ZipProgress &)> reporter(const QString &target, const QString &folder);
    void leaveOut(const TChosenBook &book, const QStringList &cardRoots, const QString &text, int cardCount);
    [[noreturn]] void stopAfterFailedBook(const QString &failure, const std::vector<TCardInRun> &cards);
    void flushCards(const std::vector<TCardInRun> &cards);
    void checkCards(const std::vector<TCardInRun> &cards);
    // What deleting the copied zip files came to.
    struct TZipDeletion
    {
        QList<TCopiedBook> replaced;       // kept: another file has the name now
        std::optional<TCopiedBook> failed; // could not be deleted; the rest was not tried
        QString reason;                    // why, in English
    };
    // Deletes the zip files of the books copied to every card, each only
    // while its name still leads to the file that was copied. Runs on the
    // worker thread: reads nothing but its argument, writes nothing but its
    // result.
    static TZipDeletion deleteCopiedZips(const QList<TCopiedBook> &copied);
    // Runs work on a thread of its own while this thread serves its events.
    void runBeside(const std::function<void()> &work);
    void showReport(const platform::ZipProgress &report);
    void addToPosition(qint64 bytes);
    void setPosition(qint64 position);

    TCopyInputs m_in;
    QString FLastExtractedFile;
    qint64 m_position = 0;
    qint64 m_maximum = 0;
    // The part of the bar of the extraction under way, and where it starts.
    qint64 m_shareStart = 0;
    qint64 m_share = 0;
    // Until the cards are written out, the bar stays short of its end.
    bool m_writtenOut = false;
    bool m_running = false;
    std::atomic<bool> m_cancelled{false};
    QStringList m_notCopied;
    std::shared_ptr<TReports> m_reports;
    // Takes the unpacking thread's reports on the main thread; gone with
    // this object, and with it every report not yet taken.
    std::unique_ptr<QObject> m_mainThread;
};
