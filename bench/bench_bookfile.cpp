// Reading the metadata of 500 small books with TBookfile alone, warm cache,
// as the download-folder scan does every five seconds. Goal: under 1 ms a book.
//
//   bench_bookfile [folder]    work in folder (default: a temporary folder)
#include "app/Bookfile.h"
#include "support/DaisyBookBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/bench_bookfile-XXXXXX" : QString());
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const int books = 500;
    QStringList files;
    for (int i = 0; i < books; ++i) {
        DaisyBookBuilder book(QStringLiteral("id-%1").arg(i), QStringLiteral("Bok nummer %1").arg(i));
        book.author(QStringLiteral("Författare %1").arg(i))
            .narrator(QStringLiteral("Uppläsare"))
            .description(QStringLiteral("En beskrivning av boken, några meningar lång. ").repeated(4))
            .revisionDate(QStringLiteral("2021-05-17"));
        // A book's typical shape: a SMIL file per section and its audio.
        for (int s = 1; s <= 20; ++s) {
            book.textFile(QStringLiteral("s%1.smil").arg(s, 4, 10, QLatin1Char('0')), 4000);
            book.audioFile(QStringLiteral("s%1.mp3").arg(s, 4, 10, QLatin1Char('0')), 2000);
        }
        files << temporary.filePath(QStringLiteral("book%1.zip").arg(i));
        book.write(files.last());
    }

    std::vector<double> rounds;
    qint64 checksum = 0;
    for (int round = 0; round < 6; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &file : files) {
            TBookfile::setFileName(file);
            checksum += TBookfile::UncompressedSize() + TBookfile::Title().size() + TBookfile::Author().size();
        }
        if (round > 0) // the first round warms the cache
            rounds.push_back(double(timer.nsecsElapsed()) / 1e6 / books);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("%d books of 42 entries: median %.3f ms a book, best %.3f ms (goal < 1 ms)\n", books,
                rounds[rounds.size() / 2], rounds.front());
    return checksum > 0 ? 0 : 1;
}
