// The durable copy of one book to a card through the copy's own path
// (progress reports, label updates, event processing, and the flush that
// writes the card's data to the medium and checks it) against `bsdtar -xf`
// of the same archive followed by `sync -f`, on the same file system, run
// alternately; the largest gap between two passes of the event loop during
// the copy; the copy's peak memory for a small and a large book. Every run
// starts with the file system flushed.
//
//   bench_copy [folder]     work in folder (default: a temporary folder)
#include "app/BookTable.h"
#include "app/CardOperations.h"
#include "app/CopyOperation.h"
#include "app/ProgressPanel.h"
#include "app/Questions.h"
#include "app/Settings.h"
#include "platform/DriveFlush.h"
#include "platform/RemovableDrives.h"
#include "platform/ZipArchive.h"
#include "qcore/MemTable.h"
#include "qcore/TypesHelpers.h"
#include "support/DaisyBookBuilder.h"
#include "support/FakeSysfs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

class AnswerNo final : public IQuestions
{
public:
    QMessageBox::StandardButton ask(const QString &, const QString &, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton) override
    {
        return QMessageBox::No;
    }
};

// About `megabytes` MB: stored audio in 5 MB files, a few deflated, and
// deflated SMIL text, as downloaded books come.
void buildBook(const QString &zip, int megabytes)
{
    DaisyBookBuilder book(QStringLiteral("bench-1"), QStringLiteral("Benchmark"));
    const int stored = std::max(1, (megabytes - 14) / 5);
    for (int i = 1; i <= stored; ++i)
        book.audioFile(QStringLiteral("a%1.mp3").arg(i, 4, 10, QLatin1Char('0')), 5 * 1000 * 1000 + i * 997);
    for (int i = 1; i <= 4; ++i)
        book.audioFile(QStringLiteral("d%1.mp3").arg(i, 4, 10, QLatin1Char('0')), 3 * 1000 * 1000, false);
    for (int i = 1; i <= 10; ++i)
        book.textFile(QStringLiteral("a%1.smil").arg(i, 4, 10, QLatin1Char('0')), 200 * 1000);
    book.write(zip);
}

qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak RSS to the current RSS (Linux 4.0 and later).
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes the file system's pending data out, untimed, so that a run does not
// pay for the one before it.
void settle(const QString &path)
{
    if (QProcess::execute(QStringLiteral("sync"), {QStringLiteral("-f"), path}) != 0) {
        std::fprintf(stderr, "sync -f %s failed\n", qPrintable(path));
        std::exit(1);
    }
}

struct CopyRun
{
    double seconds = 0;
    double largestGapMs = 0;
    QString largestGapAt; // the file last reported when the largest gap ended
    qint64 peakKb = 0;
    qint64 startKb = 0;
};

class Bench final : public ICopyWindow
{
public:
    explicit Bench(const QString &work) : m_work(work)
    {
        m_card = m_sysfs.addCard(QStringLiteral("KORT"));
        m_drives = platform::RemovableDrives::create(m_sysfs.sysfsRoot(), m_sysfs.mountInfoPath());
        m_window.resize(800, 600);
        m_panel = new TProgressPanel(&m_window);
        m_window.show();
        m_flush = platform::DriveFlush::create();
        m_cards = std::make_unique<TCardOperations>(m_drives.get(), nullptr, m_flush.get(), [] {}, nullptr);
        m_table.Open();
        m_copy = std::make_unique<TCopyOperation>(
            TCopyInputs{m_table, *m_panel, *m_cards, m_questions, m_bookTimer, m_settings, *this, nullptr});
    }

    int selectedRecordCount() const override { return m_table.RecordCount(); }
    QString focusedRecordId() const override { return QString(); }
    void copyRunningChanged() override {}
    void doRemoveNonExistsingBooksFromDataSet() override {}
    void notify(const QString &, const QString &) override {}

    QString card() const { return m_card; }

    void useBook(const QString &zip)
    {
        TDatasetHelper::ForEach(m_table, [](TMemTable &t, bool &next) {
            t.Delete();
            next = false;
        });
        platform::ZipArchive archive;
        archive.open(zip);
        m_table.Append();
        m_table.FieldByName(QStringLiteral("id")).SetAsString(QStringLiteral("bench-1"));
        m_table.FieldByName(QStringLiteral("filename")).SetAsString(zip);
        m_table.FieldByName(QStringLiteral("contentSize")).SetValue(qint64(archive.totalUncompressedSize()));
        m_table.Post();
    }

    CopyRun copyOnce()
    {
        QDir(m_card + QStringLiteral("$VRDTB")).removeRecursively();
        settle(m_card);
        CopyRun run;
        // A zero timer runs once per pass of the event loop: the gaps between
        // its runs are the stretches in which the window could not react.
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        double largest = 0;
        QTimer pulse;
        pulse.setInterval(0);
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            const double gapMs = std::chrono::duration<double, std::milli>(now - last).count();
            if (gapMs > largest) {
                largest = gapMs;
                run.largestGapAt = QFileInfo(m_copy->lastExtractedFile()).fileName();
            }
            last = now;
        });
        pulse.start();
        resetPeak();
        run.startKb = statusKb("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        last = Clock::now();
        m_copy->doExtractBooks({m_card}, false);
        run.seconds = double(timer.nsecsElapsed()) / 1e9;
        const double lastGapMs = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
        if (lastGapMs > largest) {
            largest = lastGapMs;
            run.largestGapAt = QStringLiteral("(the end of the copy)");
        }
        run.largestGapMs = largest;
        run.peakKb = statusKb("VmHWM:");
        pulse.stop();
        return run;
    }

private:
    QString m_work;
    FakeSysfs m_sysfs;
    QString m_card;
    std::unique_ptr<platform::RemovableDrives> m_drives;
    QWidget m_window;
    TProgressPanel *m_panel = nullptr;
    QTimer m_bookTimer;
    TSettings m_settings;
    TBookTable m_table;
    AnswerNo m_questions;
    std::unique_ptr<platform::DriveFlush> m_flush;
    std::unique_ptr<TCardOperations> m_cards;
    std::unique_ptr<TCopyOperation> m_copy;
};

struct PeerRun
{
    double unpack = 0; // bsdtar -xf
    double total = 0;  // and sync -f
};

PeerRun runBsdtarAndSync(const QString &bsdtar, const QString &zip, const QString &out)
{
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    settle(out);
    PeerRun run;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(bsdtar, {QStringLiteral("-xf"), zip, QStringLiteral("-C"), out});
    process.waitForFinished(-1);
    run.unpack = double(timer.nsecsElapsed()) / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "bsdtar failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    if (QProcess::execute(QStringLiteral("sync"), {QStringLiteral("-f"), out}) != 0) {
        std::fprintf(stderr, "sync -f failed\n");
        std::exit(1);
    }
    run.total = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty()) {
        std::fprintf(stderr, "bsdtar is not installed\n");
        return 1;
    }
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench_copy-XXXXXX")
                                     : QString());
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    // The fake card's folder lies in the same temporary folder as the zip
    // files and bsdtar's output, so all write to one file system.
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    Bench bench(temporary.path());
    const QString bsdtarOut = bench.card() + QStringLiteral("bsdtar-out");

    // Peak memory, small book against large book.
    const QString small = temporary.path() + QStringLiteral("/small.zip");
    buildBook(small, 60);
    bench.useBook(small);
    bench.copyOnce();
    const CopyRun smallRun = bench.copyOnce();

    const QString large = temporary.path() + QStringLiteral("/large.zip");
    buildBook(large, 300);
    std::printf("archive: %.1f MB in %s\n", double(QFileInfo(large).size()) / 1e6, qPrintable(temporary.path()));
    bench.useBook(large);

    // Warm the cache with one run of each, then alternate.
    runBsdtarAndSync(bsdtar, large, bsdtarOut);
    bench.copyOnce();
    std::vector<double> tarUnpack, tarTotal, ours;
    double gap = 0;
    QString gapAt;
    qint64 largePeak = 0, largeStart = 0;
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        const PeerRun peer = runBsdtarAndSync(bsdtar, large, bsdtarOut);
        tarUnpack.push_back(peer.unpack);
        tarTotal.push_back(peer.total);
        QDir(bsdtarOut).removeRecursively();
        const CopyRun run = bench.copyOnce();
        ours.push_back(run.seconds);
        if (run.largestGapMs > gap) {
            gap = run.largestGapMs;
            gapAt = run.largestGapAt;
        }
        largePeak = std::max(largePeak, run.peakKb);
        largeStart = std::max(largeStart, run.startKb);
    }
    const double size = double(QFileInfo(large).size()) / 1e6;
    std::printf("medians of %d alternating runs\n", rounds);
    std::printf("bsdtar -xf               median %.3f s\n", median(tarUnpack));
    std::printf("bsdtar -xf + sync -f     median %.3f s  best %.3f s  (%.0f MB/s)\n", median(tarTotal),
                *std::min_element(tarTotal.begin(), tarTotal.end()), size / median(tarTotal));
    std::printf("durable copy to card     median %.3f s  best %.3f s  (%.0f MB/s)\n", median(ours),
                *std::min_element(ours.begin(), ours.end()), size / median(ours));
    std::printf("ratio durable copy / (bsdtar -xf + sync -f), medians: %.2f (goal: at most 1.20)\n",
                median(ours) / median(tarTotal));
    std::printf("largest gap between event-loop passes during the copy: %.1f ms (goal: at most 100 ms), "
                "ending while %s was written\n",
                gap, qPrintable(gapAt));
    std::printf("peak RSS during the copy: %.1f MB for the 60 MB book (%.1f MB at start), "
                "%.1f MB for the 300 MB book (%.1f MB at start)\n",
                double(smallRun.peakKb) / 1024, double(smallRun.startKb) / 1024, double(largePeak) / 1024,
                double(largeStart) / 1024);
    return 0;
}
