#include "app/BookScanCache.h"

#include "app/BesideWork.h"
#include "qcore/Exception.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <atomic>
#include <mutex>
#include <optional>

// One file read on the reading thread. The main thread sets the first part
// before the read begins; the reading thread writes the rest and then sets
// `ended`, after which the main thread may look at it.
struct TBookScanCache::TBookRead
{
    QString fileName;
    platform::FileStamp key;
    TDateTime created;
    bool mayUseCache = false;

    TFileRead::TOutcome outcome = TFileRead::TOutcome::Failed;
    TBookInfo info;
    QString revisionDate; // as written; read as a date on the main thread
    QString error;
    std::atomic<bool> ended{false};
};

namespace {

using TClock = std::chrono::steady_clock;
using TBookRead = TBookScanCache::TBookRead;
using TFileRead = TBookScanCache::TFileRead;
using TOutcome = TFileRead::TOutcome;

// How often, at the most, a scan looks whether the read it waits for has
// begun, when the bound is shorter.
constexpr std::chrono::milliseconds LookAgainAtLeast{10};

// The reads one thread works through in turn. The main thread may stop it
// after the read under way (one over its bound) and give the rest to a new
// thread; the thread owns its share of this, so it may outlive the scan.
struct TReadTurns
{
    std::mutex mutex;
    std::vector<std::shared_ptr<TBookRead>> reads;
    size_t current = 0; // the read under way, or the next one
    // When the current read began: none until the thread has taken it (a
    // thread may wait long for the processor before it takes any).
    std::optional<TClock::time_point> begun;
    // When the thread took its first read.
    std::optional<TClock::time_point> firstBegun;
    bool stop = false;
    platform::FileLocks *locks = nullptr;
};

void readOne(TBookRead &ARead, platform::FileLocks &ALocks)
{
    try {
        ARead.info = readBookfile(ARead.fileName, ALocks, ARead.revisionDate);
        ARead.outcome = TOutcome::Book;
    } catch (const EBookFileMasterSmilNotFoundException &) {
        ARead.outcome = TOutcome::NotABook;
    } catch (const std::exception &e) {
        ARead.outcome = TOutcome::Failed;
        ARead.error = ExceptionMessage(e);
    } catch (...) {
        ARead.outcome = TOutcome::Failed;
        ARead.error = QStringLiteral("Unknown error");
    }
}

void readInTurn(const std::shared_ptr<TReadTurns> &ATurns)
{
    for (;;) {
        std::shared_ptr<TBookRead> read;
        {
            const std::lock_guard lock(ATurns->mutex);
            if (ATurns->stop || ATurns->current >= ATurns->reads.size())
                return;
            read = ATurns->reads[ATurns->current];
            ATurns->begun = TClock::now();
            if (!ATurns->firstBegun)
                ATurns->firstBegun = ATurns->begun;
        }
        readOne(*read, *ATurns->locks);
        const std::lock_guard lock(ATurns->mutex);
        read->ended.store(true, std::memory_order_release);
        ++ATurns->current;
        ATurns->begun.reset();
    }
}

// What an ended read found, as the scan takes it.
TFileRead foundBy(const TBookRead &ARead)
{
    TFileRead found;
    found.outcome = ARead.outcome;
    found.created = ARead.created;
    found.error = ARead.error;
    if (ARead.outcome == TOutcome::Book) {
        found.info = ARead.info;
        found.info.RevisionDate = readShortDate(ARead.revisionDate);
    }
    return found;
}

} // namespace

TBookScanCache::~TBookScanCache() = default;

TBookScanCache::TScanReads TBookScanCache::Read(const QStringList &AFileNames, const QList<bool> &AMayUseCache,
                                                const TReadOptions &AOptions)
{
    platform::FileLocks &locks = *AOptions.locks;
    TScanReads result;
    result.files.resize(size_t(AFileNames.size()));
    // The files to read, with their place in the result.
    std::vector<std::pair<size_t, std::shared_ptr<TBookRead>>> toRead;
    for (qsizetype i = 0; i < AFileNames.size(); ++i) {
        const QString &fileName = AFileNames[i];
        const bool mayUseCache = AMayUseCache.value(i);
        TFileRead &found = result.files[size_t(i)];
        // One look gives the file's identity, size and times.
        const platform::FileStamp key = locks.stamp(fileName);

        // Reads left behind by earlier scans of this path. One of this very
        // file: the file waits for its end, and what it found then counts as
        // read now. One of another file (a download renamed over it) has no
        // say: it is left to end on its own, and this file is read afresh.
        if (const auto taken = takeLeftBehind(fileName, key)) {
            if (!taken->ended.load(std::memory_order_acquire)) {
                found.outcome = TOutcome::Reading;
                continue;
            }
            found = foundBy(*taken);
            if (mayUseCache)
                keep(*taken, found);
            continue;
        }

        if (mayUseCache) {
            const auto entry = m_entries.constFind(fileName);
            if (entry != m_entries.cend() && entry->key == key) {
                found.created = entry->created;
                found.outcome = entry->isBook ? TOutcome::Book : TOutcome::NotABook;
                if (entry->isBook)
                    found.info = entry->info;
                continue;
            }
        }
        m_entries.remove(fileName);

        auto read = std::make_shared<TBookRead>();
        read->fileName = fileName;
        read->key = key;
        read->mayUseCache = mayUseCache;
        // Not every Linux file system keeps a birth time; the modification
        // time is then the nearest to "when it was downloaded".
        const QDateTime born = QFile(fileName).fileTime(QFileDevice::FileBirthTime);
        const QDateTime modified =
            key.exists ? QDateTime::fromMSecsSinceEpoch(key.modifiedNs / 1000000, QTimeZone::utc()) : QDateTime();
        read->created = TDateTime::fromQDateTime(born.isValid() ? born : modified);
        toRead.emplace_back(size_t(i), std::move(read));
    }
    if (toRead.empty())
        return result;

    // One thread reads the books in turn. A read's bound runs from when it
    // begins: one that takes longer is left to that thread, and a new thread
    // reads the rest. The start-up scan, which holds the window back, waits
    // one bound in all, from its first read on; what it has not begun by
    // then is left to a later scan.
    std::vector<std::shared_ptr<TBookRead>> reads;
    reads.reserve(toRead.size());
    for (const auto &place : toRead)
        reads.push_back(place.second);
    const auto serve = AOptions.serveEvents ? TBesideWork::TServe::Events : TBesideWork::TServe::Nothing;
    const bool boundPerRead = AOptions.serveEvents;
    result.servedEvents = AOptions.serveEvents;
    // How soon the scan looks again whether a read has begun.
    const TClock::duration lookAgain = std::max<TClock::duration>(AOptions.bound, LookAgainAtLeast);
    size_t from = 0;
    bool rest = false; // reads[from...] stay unread
    while (from < reads.size() && !rest) {
        auto turns = std::make_shared<TReadTurns>();
        turns->reads.assign(reads.begin() + qsizetype(from), reads.end());
        turns->locks = &locks;
        TBesideWork work([turns] { readInTurn(turns); });
        std::optional<TClock::time_point> deadline = TClock::now() + lookAgain;
        for (;;) {
            const TBesideWork::TEnd end = work.waitUntil(deadline, serve);
            if (end == TBesideWork::TEnd::Done) {
                from = reads.size();
                break;
            }
            if (end == TBesideWork::TEnd::Ending) {
                // The thread goes on with every read not ended; a later scan
                // takes what they find. The reads of earlier threads have
                // ended or been left behind already.
                for (size_t i = from; i < reads.size(); ++i) {
                    if (!reads[i]->ended.load(std::memory_order_acquire))
                        m_leftBehind.insert(reads[i]->fileName, reads[i]);
                }
                m_readerCalls += int(toRead.size());
                result.files.clear();
                result.ending = true;
                return result;
            }
            std::unique_lock lock(turns->mutex);
            if (turns->current >= turns->reads.size()) {
                // All read; the thread's end is on its way.
                deadline.reset();
                continue;
            }
            const std::optional<TClock::time_point> &counted = boundPerRead ? turns->begun : turns->firstBegun;
            if (!counted) {
                // Nothing begun to count from yet: the thread waits for the
                // processor, or is between two reads.
                deadline = TClock::now() + lookAgain;
                continue;
            }
            const TClock::time_point due = *counted + AOptions.bound;
            if (TClock::now() < due) {
                deadline = due;
                continue;
            }
            turns->stop = true;
            size_t unread = from + turns->current;
            if (turns->begun) {
                const std::shared_ptr<TBookRead> overdue = turns->reads[turns->current];
                m_leftBehind.insert(overdue->fileName, overdue);
                ++unread;
            }
            lock.unlock();
            from = unread;
            rest = !boundPerRead;
            break;
        }
    }

    for (size_t i = 0; i < toRead.size(); ++i) {
        const auto &[place, read] = toRead[i];
        TFileRead &found = result.files[place];
        if (rest && i >= from) {
            // Never begun: a later scan reads it.
            found.outcome = TOutcome::Failed;
            found.error = QStringLiteral("Not begun within %1 ms; left to a later scan")
                              .arg(qint64(AOptions.bound.count()));
            continue;
        }
        ++m_readerCalls;
        if (!read->ended.load(std::memory_order_acquire)) {
            found.outcome = TOutcome::Failed;
            found.error = QStringLiteral("Not read within %1 ms; left out until that read has ended")
                              .arg(qint64(AOptions.bound.count()));
            continue;
        }
        // Ended just after it was left behind: taken now.
        m_leftBehind.remove(read->fileName, read);
        found = foundBy(*read);
        keep(*read, found);
    }
    return result;
}

std::shared_ptr<TBookScanCache::TBookRead> TBookScanCache::takeLeftBehind(const QString &AFileName,
                                                                         const platform::FileStamp &AKey)
{
    std::shared_ptr<TBookRead> same;
    const QList<std::shared_ptr<TBookRead>> behind = m_leftBehind.values(AFileName);
    for (const std::shared_ptr<TBookRead> &read : behind) {
        // A change of the status-change time alone (a new link, a rename)
        // leaves it the same file, whose read is not begun twice.
        if (!same && read->key.sameFileAs(AKey))
            same = read;
        // Taken now, or of a file no longer there (what it found counts for nothing).
        if (read->ended.load(std::memory_order_acquire))
            m_leftBehind.remove(AFileName, read);
    }
    return same;
}

void TBookScanCache::keep(const TBookRead &ARead, const TFileRead &AFound)
{
    if (!ARead.mayUseCache || !ARead.key.exists)
        return;
    if (AFound.outcome == TOutcome::Book)
        m_entries.insert(ARead.fileName, Entry{ARead.key, AFound.created, true, AFound.info});
    else if (AFound.outcome == TOutcome::NotABook)
        m_entries.insert(ARead.fileName, Entry{ARead.key, AFound.created, false, {}});
}

int TBookScanCache::ReadsUnderWay() const
{
    int count = 0;
    for (const std::shared_ptr<TBookRead> &read : m_leftBehind) {
        if (!read->ended.load(std::memory_order_acquire))
            ++count;
    }
    return count;
}

void TBookScanCache::Retain(const QStringList &AFileNames)
{
    const QSet<QString> listed(AFileNames.cbegin(), AFileNames.cend());
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
    // A read still under way stays known, so that its path is not read by a
    // second thread meanwhile.
    for (auto it = m_leftBehind.begin(); it != m_leftBehind.end();) {
        if (listed.contains(it.key()) || !(*it)->ended.load(std::memory_order_acquire))
            ++it;
        else
            it = m_leftBehind.erase(it);
    }
}
