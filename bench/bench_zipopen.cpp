// Opening a 100 MB book whose zip comment is filled with end records (some
// 3,000 in its last 64 kB), and small archives holding thousands of end
// records before their directory's, as the download-folder scan opens every
// zip: our zip layer's open against `bsdtar -tf` on the same file, side by
// side (each round runs both once, in turn, warm cache), with the bytes our
// open read. The goal: about one reading of the archive, whatever it holds,
// and no slower than bsdtar.
//
//   bench_zipopen [folder] [--mb N] [--rounds N] [--shapes a,b,..]
//                         work in folder (default: a temporary folder), books of N MB (default 100),
//                         N rounds (default 5), only the shapes named (default all)
//   bench_zipopen --build shape file.zip [--mb N]
//                         only write the archive of shape, for profiling
//
// The shapes: plain (no comment), same (every end record in the comment
// names the book's directory), nowhere (each names the file's start, up to
// itself, which leads nowhere); and, of a fixed size whatever --mb says,
// parts (2,000 small files, the directory's last record's comment holding
// 2,900 end records, each naming the records after one of them up to the
// last; copies of the directory's end record follow it, so that they lie
// beyond the file's last 64 kB) and stored (the same with 60 files, the
// last stored and holding a copy of the other records and 2,900 end records
// naming parts of the copy). A refused archive counts as opened: the time
// is what the scan would wait.
#include "platform/ZipArchive.h"
#include "support/ZipBuilder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char *const Shapes[] = {"plain", "same", "nowhere", "parts", "stored"};

// files small files, an end record flood before the directory's end record
// as shape says (parts, stored: see the top).
void writeFlood(const QString &zipPath, const char *shape)
{
    const bool stored = std::strcmp(shape, "stored") == 0;
    const int files = stored ? 60 : 2000;
    const int flood = 2900;
    RawZip zip;
    std::vector<std::pair<RawZip::Entry, qint64>> entries;
    for (int i = 0; i < files - 1; ++i) {
        const QByteArray name = "a" + QByteArray::number(i).rightJustified(4, '0') + ".mp3";
        RawZip::Entry entry{name, ZipBuilder::randomBytes(name, stored ? 256 : 170)};
        const qint64 at = zip.local(entry);
        entries.emplace_back(std::move(entry), at);
    }
    RawZip::Entry last{"last.mp3", ZipBuilder::randomBytes("last.mp3", 170)};
    RawZip records;
    records.directory(entries);
    if (stored) {
        const qint64 contentAt = zip.size() + 30 + last.name.size();
        last.content = records.data() + RawZip::endRecordsNamingParts(records, contentAt, flood);
    } else {
        const qint64 directoryAt = zip.size() + 30 + last.name.size() + last.content.size();
        last.comment = RawZip::endRecordsNamingParts(records, directoryAt, flood);
    }
    entries.emplace_back(last, zip.local(last));
    const qint64 directoryAt = zip.directory(entries);
    const quint64 directorySize = quint64(zip.size() - directoryAt);
    for (int i = 0; i <= 65535 / 22; ++i)
        zip.endRecord(quint64(files), directorySize, quint64(directoryAt));
    zip.write(zipPath);
}

// A book of mb megabytes of stored audio in 200 files, its comment as shape
// says; or a small archive of a flood shape.
void writeBook(const QString &zipPath, const char *shape, int mb)
{
    if (std::strcmp(shape, "parts") == 0 || std::strcmp(shape, "stored") == 0) {
        writeFlood(zipPath, shape);
        return;
    }
    RawZip zip;
    std::vector<std::pair<RawZip::Entry, qint64>> entries;
    const int files = 200;
    const qint64 each = qint64(mb) * 1024 * 1024 / files;
    for (int i = 0; i < files; ++i) {
        const QByteArray name = "a" + QByteArray::number(i).rightJustified(4, '0') + ".mp3";
        RawZip::Entry entry{name, ZipBuilder::randomBytes(name, each)};
        const qint64 at = zip.local(entry);
        entries.emplace_back(std::move(entry), at);
    }
    const qint64 directoryAt = zip.directory(entries);
    entries.clear();
    const quint64 directorySize = quint64(zip.size() - directoryAt);
    const qint64 endAt = zip.size();
    QByteArray comment;
    if (std::strcmp(shape, "plain") != 0) {
        while (comment.size() + 22 <= 65535) {
            const quint64 at = quint64(endAt + 22 + comment.size());
            comment += std::strcmp(shape, "same") == 0
                           ? RawZip::endRecordBytes(quint64(files), directorySize, quint64(directoryAt))
                           : RawZip::endRecordBytes(1, at, 0);
        }
        comment = comment.leftJustified(65535, '\0');
    }
    zip.endRecord(quint64(files), directorySize, quint64(directoryAt), comment);
    zip.write(zipPath);
}

struct Opened
{
    double seconds = 0;
    quint64 bytesRead = 0;
    QString outcome;
};

Opened openOurs(const QString &zipPath)
{
    Opened result;
    QElapsedTimer timer;
    timer.start();
    platform::ZipArchive zip;
    try {
        zip.open(zipPath);
        result.outcome = QStringLiteral("%1 entries").arg(zip.entryCount());
    } catch (const platform::ZipError &e) {
        result.outcome = QStringLiteral("refused");
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.bytesRead = zip.bytesReadAtOpen();
    return result;
}

Opened listBsdtar(const QString &zipPath)
{
    Opened result;
    QProcess bsdtar;
    QElapsedTimer timer;
    timer.start();
    bsdtar.start(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), zipPath});
    bsdtar.waitForFinished(-1);
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    const int lines = int(bsdtar.readAllStandardOutput().count('\n'));
    result.outcome = bsdtar.exitCode() == 0 ? QStringLiteral("%1 entries").arg(lines) : QStringLiteral("failed");
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int mb = 100;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--mb")); at >= 0 && at + 1 < arguments.size()) {
        mb = std::max(1, arguments[at + 1].toInt());
        arguments.remove(at, 2);
    }
    int rounds = 5;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rounds")); at >= 0 && at + 1 < arguments.size()) {
        rounds = std::max(1, arguments[at + 1].toInt());
        arguments.remove(at, 2);
    }
    QStringList only;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--shapes")); at >= 0 && at + 1 < arguments.size()) {
        only = arguments[at + 1].split(u',');
        arguments.remove(at, 2);
    }
    if (arguments.value(0) == QStringLiteral("--build") && arguments.size() == 3) {
        writeBook(arguments[2], qPrintable(arguments[1]), mb);
        return 0;
    }
    QTemporaryDir temporary(arguments.isEmpty() ? QString() : arguments[0] + "/bench_zipopen-XXXXXX");
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    std::printf("%-8s %8s | %10s %12s %-12s | %10s %-12s\n", "shape", "MB", "ours s", "ours read", "ours", "bsdtar s",
                "bsdtar");
    for (const char *shape : Shapes) {
        if (!only.isEmpty() && !only.contains(QLatin1String(shape)))
            continue;
        const QString zipPath = temporary.filePath(QStringLiteral("%1.zip").arg(QLatin1String(shape)));
        writeBook(zipPath, shape, mb);
        // Once each to warm the cache, then rounds in turn.
        openOurs(zipPath);
        listBsdtar(zipPath);
        std::vector<double> ours, bsdtar;
        Opened lastOurs, lastBsdtar;
        for (int round = 0; round < rounds; ++round) {
            lastOurs = openOurs(zipPath);
            ours.push_back(lastOurs.seconds);
            lastBsdtar = listBsdtar(zipPath);
            bsdtar.push_back(lastBsdtar.seconds);
        }
        std::printf("%-8s %8.2f | %10.4f %12llu %-12s | %10.4f %-12s\n", shape,
                    double(QFileInfo(zipPath).size()) / (1024 * 1024), median(ours),
                    static_cast<unsigned long long>(lastOurs.bytesRead), qPrintable(lastOurs.outcome), median(bsdtar),
                    qPrintable(lastBsdtar.outcome));
        std::fflush(stdout);
        QFile::remove(zipPath);
    }
    return 0;
}
