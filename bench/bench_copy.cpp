// The durable copy of one book to a card through the copy's own path
// (progress reports, label updates, event processing, and the flush that
// writes the card's data to the medium and checks it) against `bsdtar -xf`
// of the same archive followed by `sync -f`, on the same file system, run
// alternately; the largest gap between two passes of the event loop during
// the copy; the copy's peak memory for a small and a large book. Every run
// starts with the file system flushed.
//
// Then, as root, the same copy onto a slow card: an ext2 image on a loop
// device whose writes are held to a given speed (scripts/slow_card.sh: the
// cgroup v1 blkio write limit on the loop device), presented as a card
// through the made-up sysfs tree and mount table. A timer on the GUI thread
// samples every 50 ms what the progress bar shows and what the card's medium
// holds (the loop device's written sectors since the start), giving the
// largest lead of the bar over the medium, the time from the bar's 100 % to
// the end of the copy and the whole copy's time against a plain write of as
// many bytes followed by sync. Last, the real program copies a book to the
// same card in a desktop session of its own, started by keyboard, while a
// screen-reader client asks it over AT-SPI for the progress bar's value and
// the window's children in a loop: scripts/bench_atspi.py does that part and
// prints its figures, which come out here beside the others. The whole run
// goes on in a private mount namespace (the bench starts itself again under
// `unshare --mount`), so nothing stays mounted. Not root: both slow-card
// parts are skipped, with a line saying so.
//
//   bench_copy [--card-mbps N] [--card-book-mb N] [--program PATH] [folder]
//     folder          work in folder (default: a temporary folder)
//     --card-mbps     the slow card's write speed in MB/s (default 10)
//     --card-book-mb  the size of the book copied to it (default 300)
//     --program       the program for the AT-SPI part (default: the build's)
#include "BenchMemory.h"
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
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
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

    // A made-up removable disk whose partition is mounted on
    // cardFolder(label), with the device number of what is really mounted
    // there; returns the card's root.
    QString cardFolder(const QString &label) const { return m_sysfs.cardFolder(label); }
    QString presentCard(const QString &label, const QString &majorMinor)
    {
        return m_sysfs.addCard(label, nullptr, majorMinor);
    }

    // The copy's progress bar as the window shows it, and the copy itself.
    const QProgressBar *bar() const { return m_panel->findChild<QProgressBar *>(); }
    bool panelShown() const { return m_panel->isVisible(); }
    const TCopyOperation &copy() const { return *m_copy; }

    CopyRun copyOnce() { return copyTo(m_card, {}); }

    // One copy to card; sample (if given) is called with the seconds since
    // the start every 50 ms from a timer of the GUI thread, and once at the
    // start and the end.
    CopyRun copyTo(const QString &card, const std::function<void(double)> &sample)
    {
        QDir(card + QStringLiteral("$VRDTB")).removeRecursively();
        settle(card);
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
                run.largestGapAt = m_copy->lastExtractedFile().isEmpty()
                                       ? QStringLiteral("(no file reported yet)")
                                       : QFileInfo(m_copy->lastExtractedFile()).fileName();
            }
            last = now;
        });
        pulse.start();
        resetPeak();
        run.startKb = statusKb("VmRSS:");
        QElapsedTimer timer;
        QTimer sampler;
        sampler.setInterval(50);
        sampler.setTimerType(Qt::PreciseTimer);
        if (sample) {
            QObject::connect(&sampler, &QTimer::timeout, [&] { sample(double(timer.nsecsElapsed()) / 1e9); });
            sampler.start();
        }
        timer.start();
        last = Clock::now();
        if (sample)
            sample(0);
        m_copy->doExtractBooks({card}, false);
        run.seconds = double(timer.nsecsElapsed()) / 1e9;
        if (sample) {
            sampler.stop();
            sample(run.seconds);
        }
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

bool isRoot()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            return ids.size() > 1 && ids.at(1) == "0"; // the effective id
        }
    }
    return false;
}

// A slow card made by scripts/slow_card.sh, removed again (limit lifted,
// unmounted) when the object goes.
class SlowCard
{
public:
    SlowCard(const QString &folder, int sizeMb, double mbps)
        : m_script(QStringLiteral(KAVRELO_SOURCE_DIR "/scripts/slow_card.sh")), m_folder(folder)
    {
        QProcess make;
        make.start(QStringLiteral("bash"), {m_script, QStringLiteral("make"), folder, QString::number(sizeMb),
                                            QString::number(mbps)});
        make.waitForFinished(-1);
        const QStringList out = QString::fromLocal8Bit(make.readAllStandardOutput()).split(QLatin1Char(' '));
        if (make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0 && out.size() == 2) {
            m_device = out.at(0).trimmed();
            m_majorMinor = out.at(1).trimmed();
        } else {
            m_error = QString::fromLocal8Bit(make.readAllStandardError()).trimmed();
        }
    }
    ~SlowCard() { QProcess::execute(QStringLiteral("bash"), {m_script, QStringLiteral("remove"), m_folder}); }
    SlowCard(const SlowCard &) = delete;
    SlowCard &operator=(const SlowCard &) = delete;

    bool ok() const { return !m_device.isEmpty(); }
    QString error() const { return m_error; }
    QString device() const { return m_device; }
    QString majorMinor() const { return m_majorMinor; }

    // The bytes the loop device has written to its backing file: the
    // "write sectors" field of its block statistics.
    qint64 writtenBytes() const
    {
        QFile stat(QStringLiteral("/sys/block/") + m_device + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
        return fields.size() > 6 ? fields.at(6).toLongLong() * 512 : -1;
    }

private:
    QString m_script;
    QString m_folder;
    QString m_device;
    QString m_majorMinor;
    QString m_error;
};

// A plain write of that many bytes to a file on the card, then `sync -f`:
// the card's own speed. Returns the seconds taken.
double plainWriteAndSync(const QString &card, qint64 bytes)
{
    const QString path = card + QStringLiteral("plain-write");
    settle(card);
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 2654435761u) >> 24);
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    for (qint64 left = bytes; left > 0; left -= chunk.size())
        file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    file.close();
    settle(path);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(path);
    settle(card);
    return seconds;
}

// What the window showed and the medium held at one moment of a copy.
struct Sample
{
    double seconds = 0;
    double bar = -1;      // the progress bar's fraction; -1 while the panel is hidden
    double position = -1; // TCopyOperation::position() / maximum(); -1 likewise
    qint64 medium = 0;    // bytes written to the medium since the start
};

struct Lead
{
    double percent = -100; // of the book; below 0: the bar never ran ahead
    double seconds = 0;    // until the medium held what the bar showed
};

// The largest lead of a fraction shown (the bar or the position) over the
// medium, for a book of bookBytes whose copy ended at end seconds.
Lead largestLead(const std::vector<Sample> &samples, double Sample::*shown, double bookBytes, double end)
{
    Lead lead;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double fraction = samples[i].*shown;
        if (fraction < 0)
            continue;
        const double bytes = fraction * bookBytes;
        lead.percent = std::max(lead.percent, (bytes - double(samples[i].medium)) / bookBytes * 100);
        double held = end;
        for (size_t j = i; j < samples.size(); ++j) {
            if (double(samples[j].medium) >= bytes) {
                held = samples[j].seconds;
                break;
            }
        }
        lead.seconds = std::max(lead.seconds, held - samples[i].seconds);
    }
    return lead;
}

// Seconds from the first sample showing 100 % to the end; -1 when none did.
double tailAfterFull(const std::vector<Sample> &samples, double Sample::*shown, double end)
{
    for (const Sample &sample : samples) {
        if (sample.*shown >= 0.9995)
            return end - sample.seconds;
    }
    return -1;
}

// The bar's last change before the end: how long before the end, and the
// fraction it then showed.
std::pair<double, double> lastChange(const std::vector<Sample> &samples, double end)
{
    double at = 0, fraction = -1;
    for (const Sample &sample : samples) {
        if (sample.bar >= 0 && sample.bar != fraction) {
            at = sample.seconds;
            fraction = sample.bar;
        }
    }
    return {end - at, fraction};
}

struct SlowCardOptions
{
    double mbps = 10;
    int bookMb = 300;
    QString program;
};

// The copy of a book onto a slow card through the copy's own path, the bar
// sampled against the medium; then the AT-SPI part with the real program.
void runSlowCard(Bench &bench, const SlowCardOptions &options, const QString &work, const QString &zip)
{
    const QString label = QStringLiteral("SLOW");
    const QString folder = bench.cardFolder(label);
    SlowCard slow(folder, options.bookMb * 6 / 5 + 64, options.mbps);
    if (!slow.ok()) {
        std::printf("throttled card: could not be made (%s); skipped\n", qPrintable(slow.error()));
        return;
    }
    const QString card = bench.presentCard(label, slow.majorMinor());
    bench.useBook(zip);
    platform::ZipArchive archive;
    archive.open(zip);
    const double bookBytes = double(archive.totalUncompressedSize());

    const double plain = plainWriteAndSync(card, qint64(bookBytes));
    const double speed = bookBytes / plain / 1e6;
    std::printf("throttled card: ext2 image on %s (%s) on a tmpfs, writes limited to %.1f MB/s by the cgroup v1 "
                "blkio.throttle.write_bps_device of the root cgroup; a plain write of %.1f MB + sync -f: %.2f s "
                "(%.2f MB/s)\n",
                qPrintable(slow.device()), qPrintable(slow.majorMinor()), options.mbps, bookBytes / 1e6, plain, speed);

    std::vector<Sample> samples;
    qint64 startBytes = 0;
    const CopyRun run = bench.copyTo(card, [&](double seconds) {
        if (samples.empty())
            startBytes = slow.writtenBytes();
        Sample sample;
        sample.seconds = seconds;
        if (bench.panelShown()) {
            const QProgressBar *bar = bench.bar();
            if (bar && bar->maximum() > bar->minimum())
                sample.bar = double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum());
            if (bench.copy().maximum() > 0)
                sample.position = double(bench.copy().position()) / double(bench.copy().maximum());
        }
        sample.medium = slow.writtenBytes() - startBytes;
        samples.push_back(sample);
    });
    const Lead barLead = largestLead(samples, &Sample::bar, bookBytes, run.seconds);
    const Lead positionLead = largestLead(samples, &Sample::position, bookBytes, run.seconds);
    const double tail = tailAfterFull(samples, &Sample::bar, run.seconds);
    const double allowed = 1.05 * plain + 1;
    std::printf("copy of a %.1f MB book to the throttled card (%zu samples, 50 ms apart; largest gap between "
                "event-loop passes %.0f ms)\n",
                bookBytes / 1e6, samples.size(), run.largestGapMs);
    std::printf("  largest lead of the bar over the medium: %.1f %% of the book, %.2f s "
                "(goal: at most 5 %% or at most 2 s) %s%s\n",
                barLead.percent, barLead.seconds, barLead.percent <= 5 || barLead.seconds <= 2 ? "met" : "NOT MET",
                barLead.percent <= 0 ? "; the bar never ran ahead of the medium" : "");
    std::printf("  (the copy's position() over the medium: %.1f %%, %.2f s)\n", positionLead.percent,
                positionLead.seconds);
    if (tail < 0)
        std::printf("  from the bar's 100 %% to the end of the copy: 0 s, the bar did not show 100 %% while the copy "
                    "ran (goal: at most 2 s) met\n");
    else
        std::printf("  from the bar's 100 %% to the end of the copy: %.2f s (goal: at most 2 s) %s\n", tail,
                    tail <= 2 ? "met" : "NOT MET");
    const std::pair<double, double> still = lastChange(samples, run.seconds);
    std::printf("  the bar's last change: %.2f s before the end, to %.1f %%\n", still.first, still.second * 100);
    std::printf("  whole copy: %.2f s (goal: at most 1.05 x %.2f s + 1 s = %.2f s) %s\n", run.seconds, plain, allowed,
                run.seconds <= allowed ? "met" : "NOT MET");
    std::fflush(stdout);

    // The real program, by keyboard, under a screen reader's questions.
    QDir(card + QStringLiteral("$VRDTB")).removeRecursively();
    settle(card);
    if (!QFileInfo(options.program).isExecutable()) {
        std::printf("AT-SPI latency: no program at %s; skipped\n", qPrintable(options.program));
        return;
    }
    QProcess atspi;
    atspi.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    atspi.start(QStringLiteral("unshare"),
                {QStringLiteral("-pf"), QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"),
                 QStringLiteral("/usr/bin/python3"), QStringLiteral(KAVRELO_SOURCE_DIR "/scripts/bench_atspi.py"),
                 options.program, QStringLiteral("--card"), card, QStringLiteral("--majmin"), slow.majorMinor(),
                 QStringLiteral("--book-mb"),
                 QString::number(options.bookMb), QStringLiteral("--card-mbps"), QString::number(options.mbps),
                 QStringLiteral("--home"), work + QStringLiteral("/atspi-home")});
    atspi.waitForFinished(-1);
    std::fputs(atspi.readAllStandardOutput().constData(), stdout);
    if (atspi.exitStatus() != QProcess::NormalExit || atspi.exitCode() != 0)
        std::printf("AT-SPI latency: scripts/bench_atspi.py failed (exit %d)\n", atspi.exitCode());
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool root = isRoot();
    // As root, the whole run goes on in a mount namespace of its own.
    if (root && qEnvironmentVariableIsEmpty("KAVRELO_BENCH_COPY_NAMESPACE")) {
        qputenv("KAVRELO_BENCH_COPY_NAMESPACE", "1");
        QProcess inside;
        inside.setProcessChannelMode(QProcess::ForwardedChannels);
        inside.start(QStringLiteral("unshare"), QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                                            QStringLiteral("private"), QStringLiteral("--"),
                                                            QCoreApplication::applicationFilePath()}
                                                    + app.arguments().mid(1));
        inside.waitForFinished(-1);
        return inside.exitStatus() == QProcess::NormalExit ? inside.exitCode() : 1;
    }
    SlowCardOptions slowCard;
    slowCard.program = QCoreApplication::applicationDirPath() + QStringLiteral("/../KavreloMinnesKort");
    QString folder;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QStringLiteral("--card-mbps") && hasValue)
            slowCard.mbps = arguments.at(++i).toDouble();
        else if (argument == QStringLiteral("--card-book-mb") && hasValue)
            slowCard.bookMb = arguments.at(++i).toInt();
        else if (argument == QStringLiteral("--program") && hasValue)
            slowCard.program = QFileInfo(arguments.at(++i)).absoluteFilePath();
        else if (!argument.startsWith(QStringLiteral("--")) && folder.isEmpty())
            folder = argument;
        else {
            std::fprintf(stderr, "usage: bench_copy [--card-mbps N] [--card-book-mb N] [--program PATH] [folder]\n");
            return 2;
        }
    }
    if (slowCard.mbps <= 0 || slowCard.bookMb <= 0) {
        std::fprintf(stderr, "--card-mbps and --card-book-mb take positive numbers\n");
        return 2;
    }
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty()) {
        std::fprintf(stderr, "bsdtar is not installed\n");
        return 1;
    }
    QTemporaryDir temporary(!folder.isEmpty() ? folder + QStringLiteral("/bench_copy-XXXXXX") : QString());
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
    std::fflush(stdout);

    if (!root) {
        std::printf("not root: the throttled card (a loop device with a cgroup write limit) and the AT-SPI latency "
                    "during a copy to it are skipped\n");
        return 0;
    }
    QString slowZip = large;
    if (slowCard.bookMb != 300) {
        slowZip = temporary.path() + QStringLiteral("/slow.zip");
        buildBook(slowZip, slowCard.bookMb);
    }
    runSlowCard(bench, slowCard, temporary.path(), slowZip);
    return 0;
}
