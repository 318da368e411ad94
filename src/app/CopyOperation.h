#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class IQuestions;
class QTimer;
class TCardOperations;
class TMemTable;
class TProgressPanel;
struct TSettings;

// What one copy works with, handed in by the main window (or a test).
struct TCopyServices
{
    IQuestions *questions = nullptr;
    QTimer *bookTimer = nullptr;        // tmrCheckForBooks, off for the whole run
    TProgressPanel *panel = nullptr;    // pnlProgress
    const TSettings *settings = nullptr; // FUseCustomSorting, FAutoEject
    TCardOperations *cards = nullptr;   // emptying, flushing, ejecting, the card check
    TMemTable *table = nullptr;         // tblBooks
    // Rows selected in the book grid.
    std::function<int()> selectedCount;
    // The id of the book last pressed on in the list (used without a selection).
    std::function<QString()> focusedRecordId;
    // Drops the rows whose zip file is gone (doRemoveNonExistsingBooksFromDataSet).
    std::function<void()> removeVanishedBooks;
    // doShowNotification with no action and no repeat.
    std::function<void(const QString &title, const QString &body)> notify;
    // The object the trace lines name (the main window).
    const QObject *traceOwner = nullptr;
};

// The copy: unpacks the chosen books into a folder of their own under every
// card's "$VRDTB", book after book in the user's order, with the progress
// panel; then deletes the copied zip files when asked, flushes each card and
// ejects it when asked. Runs on the main thread and keeps the window alive by
// processing pending events.
class TCopyOperation
{
public:
    explicit TCopyOperation(TCopyServices services);

    // One run (doExtractBooks). ADestinationDrives are card roots. An
    // exception ends the run: the panel is hidden, the book timer runs again,
    // no zip file is deleted, no card flushed or ejected; it then goes on to
    // the caller.
    void doExtractBooks(const QStringList &ADestinationDrives, bool ADeleteSources);
    // Unpacks one zip file into one folder, which must lie on a card.
    void doExtractToDestination(const QString &AZipFile, const QString &ADestinationPath);
    // A report of the zip reader: the file being written.
    void OnExtractionProgress(const QString &AFileName);

    bool isRunning() const { return m_running; }
    const QString &lastExtractedFile() const { return FLastExtractedFile; }
    qint64 position() const { return m_position; }
    qint64 maximum() const { return m_maximum; }

    // The book's folder on a card: <root>$VRDTB/<prefix><name> - <id>, name
    // being the zip file's name up to its first ".zip" (any case). The last
    // part is made safe with SafeFolderName.
    static QString BookFolderName(const QString &ACardRoot, const QString &APrefix, const QString &AZipFile,
                                  const QString &AId);
    // A single folder name that a FAT or exFAT card can hold and that leads
    // nowhere else: control characters and " * / : < > ? \ | become "_",
    // trailing dots and blanks go, the name is cut to 255 bytes of UTF-8 at a
    // character boundary; an empty result becomes "_".
    static QString SafeFolderName(const QString &AName);

private:
    bool isChosen(TMemTable &table, bool haveSelection, const QString &focusedId) const;
    void copyBook(TMemTable &table, const QStringList &destinations, int &order, QStringList &books);
    void addToPosition(qint64 bytes);

    TCopyServices m_services;
    QString FLastExtractedFile;
    qint64 m_position = 0;
    qint64 m_maximum = 0;
    bool m_running = false;
};
