// What one scan of the download folder costs the main thread: the book timer
// runs it every five seconds. For each number of available books: the first
// scan (every zip read), a rescan when nothing changed (the cache answers), a
// rescan with the cache emptied (every zip read again), and the exclusive-open
// check alone; the longest stretch without the event loop during a scan that
// reads every zip; then the same during a scan that meets ten books still
// being written.
//
//   bench_scan [books...]     default: 500 2000
#include "qcore/IOUtils.h"
#include "support/BookListHarness.h"
#include "support/FileHolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int BusyBooks = 10;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median.
template<typename F>
double report(const char *what, int rounds, F &&body)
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
    return times[times.size() / 2];
}

void writeBook(const QString &folder, const QString &file, int i)
{
    DaisyBookBuilder(QStringLiteral("MTM-%1").arg(i), QStringLiteral("Bok nummer %1").arg(i))
        .author(QStringLiteral("Författare %1").arg(i % 37))
        .narrator(QStringLiteral("Uppläsare %1").arg(i % 11))
        .description(QStringLiteral("En beskrivning av bok %1 som är lagom lång för en förhandsvisning.").arg(i))
        .revisionDate(QStringLiteral("2020-01-15"))
        .audioFile(QStringLiteral("a0001.mp3"), 2000)
        .textFile(QStringLiteral("a0001.smil"), 2000)
        .write(QDir(folder).filePath(file));
}

// The book list over its own download folder, with the books in it.
struct Scene : BookListHarness
{
    explicit Scene(int books)
    {
        active = true; // no new-books notification in the measurements
        host.resize(1161, 725);
        list->viewBooks()->resize(host.size());
        for (int i = 0; i < books; ++i)
            writeBook(folder, QStringLiteral("bok%1.zip").arg(i, 4, 10, QLatin1Char('0')), i);
        QCoreApplication::processEvents();
    }

    // One scan, with the grid's layout and paint after it.
    void scan()
    {
        list->doPopulateSource();
        QCoreApplication::processEvents();
    }
};

// The rescan median of an unchanged folder.
double measure(Scene &scene, int books)
{
    std::printf("%d books in the download folder, all available\n", books);
    report("first scan (every zip read)", 1, [&] { scene.scan(); });
    std::printf("  rows in the table: %d\n", scene.list->recordCount());
    const double rescan = report("rescan, nothing changed", 20, [&] { scene.scan(); });
    report("rescan with the cache emptied (every zip read)", 5, [&] {
        scene.list->scanCache().Clear();
        scene.scan();
    });
    const QStringList files = scene.list->doGetBookFiles();
    report("WaitForFile exclusive on every file", 20, [&] {
        for (const QString &file : files)
            WaitForFile(file, true, 500);
    });
    report("listing the folder", 20, [&] { (void)scene.list->doGetBookFiles(); });
    return rescan;
}

// The longest time between two ticks of a 1 ms timer while body runs,
// started from a timer as the book timer starts a scan; body's own time in *ms.
qint64 longestGap(const std::function<void()> &body, double *ms)
{
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    QEventLoop loop;
    QTimer::singleShot(50, [&] {
        const auto start = std::chrono::steady_clock::now();
        body();
        *ms = msSince(start);
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
    });
    sinceTick.start();
    tick.start();
    loop.exec();
    return longest;
}

// A scan that reads every zip, as after a start with many new downloads.
void measureReading(Scene &scene, int books)
{
    double scanMs = 0;
    const qint64 gap = longestGap(
        [&] {
            scene.list->scanCache().Clear();
            scene.list->doPopulateSource();
        },
        &scanMs);
    std::printf("scan reading all %d zips: %.0f ms, longest event-loop gap %lld ms\n", books, scanMs,
                static_cast<long long>(gap));
}

// A scan started from a timer, as the book timer does, while a 1 ms timer
// notes the longest time between two of its ticks.
void measureBusy(Scene &scene)
{
    std::vector<std::unique_ptr<FileHolder>> writers;
    for (int i = 0; i < BusyBooks; ++i) {
        const QString file = QStringLiteral("busy%1.zip").arg(i);
        writeBook(scene.folder, file, 100000 + i);
        writers.push_back(std::make_unique<FileHolder>(QDir(scene.folder).filePath(file), FileHolder::Mode::Write));
        if (!writers.back()->isHolding()) {
            std::fprintf(stderr, "cannot hold %s open\n", qPrintable(file));
            return;
        }
    }
    scene.scan(); // the new files' first look, outside the measurement

    double scanMs = 0;
    const qint64 gap = longestGap([&] { scene.list->doPopulateSource(); }, &scanMs);
    std::printf("scan meeting %d books being written: %.0f ms, longest event-loop gap %lld ms (goal: about 500)\n",
                BusyBooks, scanMs, static_cast<long long>(gap));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, QString::fromLocal8Bit(argv[i]).toInt()));
    if (counts.empty())
        counts = {500, 2000};

    std::vector<double> rescans;
    std::unique_ptr<Scene> scene;
    for (const int books : counts) {
        scene = std::make_unique<Scene>(books);
        rescans.push_back(measure(*scene, books));
        measureReading(*scene, books);
    }
    for (size_t i = 1; i < counts.size(); ++i)
        std::printf("rescan of %d books / rescan of %d books: %.2f (goal for 2000 / 500: at most 4, and under 50 ms)\n",
                    counts[i], counts[0], rescans[i] / rescans[0]);
    measureBusy(*scene);
    return 0;
}
