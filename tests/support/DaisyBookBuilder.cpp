/*
 * Builds a small DAISY 2.02 book as a zip archive. The setters record metadata, extra files and
 * whether each of the two book documents is left out or replaced, and each returns the builder so
 * that calls chain. meta renders one metadata line, and masterSmilDocument and nccDocument build
 * the default documents from the stored fields unless a custom one was given. write then puts
 * those documents first and the extra files after them, through a ZipBuilder.
 */
#include "support/DaisyBookBuilder.h"

DaisyBookBuilder::DaisyBookBuilder(const QString &id, const QString &title) : m_id(id), m_title(title) {}

DaisyBookBuilder &DaisyBookBuilder::author(const QString &text)
{
    m_author = text;
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::narrator(const QString &text)
{
    m_narrator = text;
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::description(const QString &text)
{
    m_description = text;
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::revisionDate(const QString &text)
{
    m_revisionDate = text;
    return *this;
}

// Extra files are collected in m_extra under UTF-8 names and reach the archive in call order,
// after the book's documents.
DaisyBookBuilder &DaisyBookBuilder::audioFile(const QString &name, qint64 size, bool stored)
{
    m_extra.randomFile(name.toUtf8(), size, stored);
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::textFile(const QString &name, qint64 size, bool stored)
{
    m_extra.textFile(name.toUtf8(), size, stored);
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::file(const QString &name, const QByteArray &content, bool stored)
{
    m_extra.file(name.toUtf8(), content, stored);
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::masterSmilName(const QString &entryName)
{
    m_masterSmilName = entryName;
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::withoutMasterSmil()
{
    m_withMasterSmil = false;
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::masterSmil(const QByteArray &document)
{
    m_customMasterSmil = document;
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::withoutNcc()
{
    m_withNcc = false;
    return *this;
}

DaisyBookBuilder &DaisyBookBuilder::ncc(const QByteArray &document)
{
    m_customNcc = document;
    return *this;
}

// An omitted name makes meta return nothing, so that element is left out of both generated
// documents.
DaisyBookBuilder &DaisyBookBuilder::withoutMeta(const QString &name)
{
    m_omitted.insert(name);
    return *this;
}

// A null content also yields nothing, but an empty non-null one does not: an author never set
// gives no dc:creator line, while author("") gives one with content="".
QByteArray DaisyBookBuilder::meta(const QString &name, const QString &content) const
{
    if (m_omitted.contains(name) || content.isNull())
        return {};
    // Only the content is HTML-escaped, not the name, so a title of A & B is written as content="A
    // &amp; B".
    return "    <meta name=\"" + name.toUtf8() + "\" content=\"" + content.toHtmlEscaped().toUtf8() + "\"/>\n";
}

QByteArray DaisyBookBuilder::masterSmilDocument() const
{
    // A custom document, once given, is used as it is, so it ignores the stored identifier, title
    // and any omitted names.
    if (!m_customMasterSmil.isNull())
        return m_customMasterSmil;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE smil PUBLIC \"-//W3C//DTD SMIL 1.0//EN\" \"http://www.w3.org/TR/REC-smil/SMIL10.dtd\">\n"
           "<smil>\n  <head>\n"
           + meta(QStringLiteral("dc:format"), QStringLiteral("Daisy 2.02"))
           + meta(QStringLiteral("dc:identifier"), m_id) + meta(QStringLiteral("dc:title"), m_title)
           + "    <layout><region id=\"txtView\"/></layout>\n  </head>\n"
             "  <body>\n    <ref src=\"a0001.smil\" title=\"" + m_title.toHtmlEscaped().toUtf8()
           + "\" id=\"ms_0001\"/>\n  </body>\n</smil>\n";
}

QByteArray DaisyBookBuilder::nccDocument() const
{
    // As with the master SMIL, a custom NCC is used as given and none of the stored metadata
    // reaches it.
    if (!m_customNcc.isNull())
        return m_customNcc;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n  <head>\n    <title>"
           + m_title.toHtmlEscaped().toUtf8() + "</title>\n"
           + "    <meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\"/>\n"
           + meta(QStringLiteral("dc:format"), QStringLiteral("Daisy 2.02"))
           + meta(QStringLiteral("dc:identifier"), m_id) + meta(QStringLiteral("dc:title"), m_title)
           + meta(QStringLiteral("dc:creator"), m_author) + meta(QStringLiteral("dc:description"), m_description)
           + meta(QStringLiteral("ncc:narrator"), m_narrator)
           + meta(QStringLiteral("ncc:revisionDate"), m_revisionDate)
           + "  </head>\n  <body>\n    <h1 class=\"title\" id=\"h1\"><a href=\"a0001.smil#t1\">"
           + m_title.toHtmlEscaped().toUtf8() + "</a></h1>\n  </body>\n</html>\n";
}

void DaisyBookBuilder::write(const QString &zipPath) const
{
    ZipBuilder zip;
    // withoutMasterSmil and withoutNcc drop a document entirely, while masterSmilName only changes
    // the entry name under which the master SMIL is stored.
    if (m_withMasterSmil)
        zip.file(m_masterSmilName.toUtf8(), masterSmilDocument(), false);
    if (m_withNcc)
        zip.file("ncc.html", nccDocument(), false);
    // The book's documents first, then the other files in the order given.
    zip.append(m_extra);
    zip.write(zipPath);
}
