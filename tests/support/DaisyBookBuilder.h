#pragma once

#include "support/ZipBuilder.h"

#include <QByteArray>
#include <QSet>
#include <QString>

// Writes a DAISY 2.02 book as a zip file, as downloaded books come:
//
//   DaisyBookBuilder("id-1", "Röda rummet")
//       .author("August Strindberg").narrator("Anna Läsare")
//       .description("En roman").revisionDate("2019-03-28")
//       .audioFile("a0001.mp3", 200000)             // stored, incompressible
//       .audioFile("a0002.mp3", 100000, false)      // deflated
//       .write(dir.filePath("book.zip"));
//
// master.smil carries dc:identifier and dc:title; ncc.html (written unless
// withoutNcc()) carries the fields that were set, plus the title. Odd cases:
// masterSmilName("MASTER.SMIL") or ("book/master.smil"), withoutMasterSmil(),
// withoutMeta("dc:identifier"), or whole documents of your own. Files of
// every other kind go through extra(), which is the plain ZipBuilder.
class DaisyBookBuilder
{
public:
    DaisyBookBuilder(const QString &id, const QString &title);

    DaisyBookBuilder &author(const QString &text);
    DaisyBookBuilder &narrator(const QString &text);
    DaisyBookBuilder &description(const QString &text);
    DaisyBookBuilder &revisionDate(const QString &text);

    // Incompressible content of size bytes (ZipBuilder::randomBytes).
    DaisyBookBuilder &audioFile(const QString &name, qint64 size, bool stored = true);
    // Compressible text-like content of size bytes (ZipBuilder::textBytes).
    DaisyBookBuilder &textFile(const QString &name, qint64 size, bool stored = false);
    DaisyBookBuilder &file(const QString &name, const QByteArray &content, bool stored = false);

    DaisyBookBuilder &masterSmilName(const QString &entryName);
    DaisyBookBuilder &withoutMasterSmil();
    DaisyBookBuilder &masterSmil(const QByteArray &document);
    DaisyBookBuilder &withoutNcc();
    DaisyBookBuilder &ncc(const QByteArray &document);
    // Leaves the meta element with this name out of both documents.
    DaisyBookBuilder &withoutMeta(const QString &name);

    QByteArray masterSmilDocument() const;
    QByteArray nccDocument() const;

    ZipBuilder &extra() { return m_extra; }
    void write(const QString &zipPath) const;

private:
    QByteArray meta(const QString &name, const QString &content) const;

    QString m_id, m_title, m_author, m_narrator, m_description, m_revisionDate;
    QString m_masterSmilName = QStringLiteral("master.smil");
    bool m_withMasterSmil = true;
    bool m_withNcc = true;
    QByteArray m_customMasterSmil, m_customNcc;
    QSet<QString> m_omitted;
    ZipBuilder m_extra;
};
