#include "app/BookScanCache.h"

#include "app/Bookfile.h"

#include <QFile>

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
    // QFile gives the times in UTC from one look at the file; QFileInfo's
    // local times would ask for the time zone (a system call each) several
    // times per file and scan.
    const QFile file(AFileName);
    const qint64 size = file.size();
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    Key key;
    if (modified.isValid()) {
        key.size = size;
        key.modified = modified.toMSecsSinceEpoch();
        key.changed = file.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch();
    }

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
    const QDateTime born = file.fileTime(QFileDevice::FileBirthTime);
    ACreated = TDateTime::fromQDateTime(born.isValid() ? born : modified);

    ++m_readerCalls;
    try {
        TBookfile::setFileName(AFileName, ALocks);
    } catch (const EBookFileMasterSmilNotFoundException &) {
        if (AMayUseCache && key.size >= 0)
            m_entries.insert(AFileName, Entry{key, ACreated, false, {}});
        throw;
    }
    if (!AMayUseCache || key.size < 0) {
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
