#include "app/BookScanCache.h"

#include "app/Bookfile.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

namespace {

TBookInfo FromReader()
{
    TBookInfo info;
    info.Id = TBookfile::Id();
    info.Title = TBookfile::Title();
    info.UncompressedSize = TBookfile::UncompressedSize();
    info.RevisionDate = TBookfile::RevisionDate();
    info.Description = TBookfile::Description();
    info.Author = TBookfile::Author();
    info.Narrator = TBookfile::Narrator();
    return info;
}

} // namespace

const TBookInfo &TBookScanCache::Read(const QString &AFileName, bool AMayUseCache, TDateTime &ACreated,
                                      platform::FileLocks &ALocks)
{
    // The file is looked at before it is read: should it change in between,
    // the key is older than what was read and the next scan reads it again.
    // One look gives the file's identity, size and times.
    const platform::FileStamp key = ALocks.stamp(AFileName);

    if (AMayUseCache) {
        const auto found = m_entries.constFind(AFileName);
        if (found != m_entries.cend() && found->key == key) {
            ACreated = found->created;
            if (!found->isBook)
                throw EBookFileMasterSmilNotFoundException(
                    QStringLiteral("master.smil not found in %1").arg(AFileName));
            return found->info;
        }
    }
    m_entries.remove(AFileName);

    // Not every Linux file system keeps a birth time; the modification time
    // is then the nearest to "when it was downloaded".
    const QDateTime born = QFile(AFileName).fileTime(QFileDevice::FileBirthTime);
    const QDateTime modified = key.exists
                                   ? QDateTime::fromMSecsSinceEpoch(key.modifiedNs / 1000000, QTimeZone::utc())
                                   : QDateTime();
    ACreated = TDateTime::fromQDateTime(born.isValid() ? born : modified);

    ++m_readerCalls;
    try {
        TBookfile::setFileName(AFileName, ALocks);
    } catch (const EBookFileMasterSmilNotFoundException &) {
        if (AMayUseCache && key.exists)
            m_entries.insert(AFileName, Entry{key, ACreated, false, {}});
        throw;
    }
    if (!AMayUseCache || !key.exists) {
        m_last = FromReader();
        return m_last;
    }
    Entry &entry = m_entries[AFileName];
    entry = Entry{key, ACreated, true, FromReader()};
    return entry.info;
}

void TBookScanCache::Retain(const QStringList &AFileNames)
{
    if (m_entries.isEmpty())
        return;
    const QSet<QString> keep(AFileNames.cbegin(), AFileNames.cend());
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (keep.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
}
