#include "app/BookSource.h"

#include "app/Bookfile.h"

TBookSource::TBookSource(const QString &AZipFile) : m_zipFile(AZipFile)
{
    const platform::OpenedFile opened = platform::BookFiles::instance().openForReading(AZipFile);
    if (opened.fd < 0)
        throw platform::ZipError(QStringLiteral("Cannot open %1: %2")
                                     .arg(AZipFile, platform::BookFiles::errorText(opened.error)),
                                 opened.error);
    m_stamp = opened.stamp;
    // The archive owns the descriptor from here on. Its local headers are
    // compared with the directory by the extraction itself, before anything
    // is written: libzip's check at the open would read them all once more.
    m_archive.openFd(opened.fd, AZipFile);
}

QString TBookSource::bookId() const
{
    const std::optional<TBookIdentity> identity = readBookIdentity(m_archive);
    return identity ? identity->id : QString();
}

QStringList TBookSource::entryNames() const
{
    QStringList names;
    for (const platform::ZipEntry &entry : m_archive.entries())
        names.append(entry.name);
    return names;
}

bool TBookSource::stillNames(const QString &APath, const platform::FileStamp &AStamp)
{
    return AStamp.sameFileAs(platform::BookFiles::instance().stampOf(APath));
}
