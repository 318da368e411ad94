// What one scan of the download folder costs the main thread: the book timer
// runs it every five seconds. 500 available books: the first scan (every zip
// read), a rescan when nothing changed (the cache answers), a rescan with the
// cache emptied (every zip read again), and the exclusive-open check alone.
#include "app/BookList.h"
#include "app/BookListView.h"
#include "app/BookTable.h"
#include "app/Settings.h"
#include "qcore/IOUtils.h"
#include "support/DaisyBookBuilder.h"
#include "support/ScriptedQuestions.h"
#include "support/TestClock.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int Books = 500;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template<typename F>
void report(const char *what, int rounds, F &&body)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(msSince(start));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-52s median %8.2f ms   max %8.2f ms   (%d runs)\n", what, times[times.size() / 2], times.back(),
                rounds);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(folder);
    for (int i = 0; i < Books; ++i) {
        DaisyBookBuilder(QStringLiteral("MTM-%1").arg(i), QStringLiteral("Bok nummer %1").arg(i))
            .author(QStringLiteral("Författare %1").arg(i % 37))
            .narrator(QStringLiteral("Uppläsare %1").arg(i % 11))
            .description(QStringLiteral("En beskrivning av bok %1 som är lagom lång för en förhandsvisning.").arg(i))
            .revisionDate(QStringLiteral("2020-01-15"))
            .audioFile(QStringLiteral("a0001.mp3"), 2000)
            .textFile(QStringLiteral("a0001.smil"), 2000)
            .write(QDir(folder).filePath(QStringLiteral("bok%1.zip").arg(i, 3, 10, QLatin1Char('0'))));
    }

    TSettings settings;
    settings.setUseWindowsDownloadFolder(false);
    settings.setCustomDownloadFolder(folder);
    ScriptedQuestions questions;
    TestClock clock;
    QWidget host;
    host.resize(1161, 725);
    TBookListServices services;
    services.questions = &questions;
    services.clock = &clock;
    services.isApplicationActive = [] { return true; };
    TBookList list(settings, std::move(services), &host);
    list.viewBooks()->resize(host.size());
    list.openTable();
    host.show();
    QCoreApplication::processEvents();

    std::printf("%d books in the download folder, all available\n", Books);
    report("first scan (every zip read)", 1, [&] {
        list.doPopulateSource();
        QCoreApplication::processEvents(); // the grid's layout and paint
    });
    std::printf("  rows in the table: %d\n", list.recordCount());
    report("rescan, nothing changed", 20, [&] {
        list.doPopulateSource();
        QCoreApplication::processEvents();
    });
    report("rescan with the cache emptied (every zip read)", 5, [&] {
        list.scanCache().Clear();
        list.doPopulateSource();
        QCoreApplication::processEvents();
    });
    const QStringList files = list.doGetBookFiles();
    report("WaitForFile exclusive on every file", 20, [&] {
        for (const QString &file : files)
            WaitForFile(file, true, 500);
    });
    report("listing the folder", 20, [&] { (void)list.doGetBookFiles(); });
    return 0;
}
