// Unpacking books of three shapes: our zip layer against bsdtar and 7z on the
// same archive and file system, side by side (each round runs every tool once,
// in turn), with our peak memory and the largest stretch without a progress
// report. The goal is at most 0.8 times the faster of the two tools.
//
//   bench_unzip [folder]                 work in folder (default: a temporary folder)
//   bench_unzip --build shape file.zip   only write the book of shape (audio, text, large), for profiling
//
// Our extraction runs in a child process (unzip_child beside this program), so
// its peak memory is its own and its time includes starting, as for the tools.
#include "platform/ZipArchive.h"
#include "support/DaisyBookBuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

namespace {

// Measurements of one child process; only our extraction child prints the six fields that fill
// inside through longestWaitMs, so for bsdtar and 7z these stay zero.
struct Run
{
    double wall = 0;      // the whole process
    double inside = 0;    // our extraction call alone
    double cpu = 0;       // user and system time of the process (and its children)
    // Peak resident memory in kB as the child reports it, and the same figure taken before its
    // extraction began.
    qint64 rssKb = 0;
    qint64 rssBeforeKb = 0;
    // The largest number of bytes between two progress reports, and how many reports there were.
    quint64 gap = 0;
    quint64 reports = 0;
    double longestWaitMs = 0; // the longest time without a progress report
};

// Times one run by wall clock, and takes processor time as the difference in RUSAGE_CHILDREN
// before and after; runs happen one after another, so only this run's children add to the
// difference.
Run runProcess(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    struct rusage before, after;
    ::getrusage(RUSAGE_CHILDREN, &before);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // -1 waits with no timeout, so a slow tool is never cut short.
    process.waitForFinished(-1);
    Run run;
    run.wall = double(timer.nsecsElapsed()) / 1e9;
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // For example, user time going from 1.20 to 1.50 s and system time from 0.30 to 0.35 s gives
    // 0.35 s.
    run.cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    // Any failed run ends the whole benchmark, so no median is ever built from a partial set of
    // rounds.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        std::exit(1);
    }
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    // The child's output must have exactly six space-separated fields in this order; any other
    // count leaves these fields at zero.
    if (fields.size() == 6) {
        run.inside = fields[0].toDouble();
        run.rssKb = fields[1].toLongLong();
        run.rssBeforeKb = fields[2].toLongLong();
        run.gap = fields[3].toULongLong();
        run.reports = fields[4].toULongLong();
        run.longestWaitMs = fields[5].toDouble();
    }
    return run;
}

// Takes its vector by value and sorts the copy; it needs at least one value, and for an even count
// it picks the upper middle value (7 rounds give index 3).
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Shape
{
    const char *name;
    const char *what;
    void (*build)(DaisyBookBuilder &book);
};

const Shape Shapes[] = {
    {"audio", "audio book: 60 stored 5 MB + 60 deflated 200 kB texts",
     [](DaisyBookBuilder &book) {
         for (int i = 1; i <= 60; ++i) {
             // For example, i = 1 gives "a0001.mp3" of 5,000,997 bytes; adding i * 997 gives every
             // audio file a different size.
             book.audioFile(QStringLiteral("a%1.mp3").arg(i, 4, 10, QLatin1Char('0')), 5 * 1000 * 1000 + i * 997);
             book.textFile(QStringLiteral("a%1.smil").arg(i, 4, 10, QLatin1Char('0')), 200 * 1000);
         }
     }},
    {"text", "text book: 3,000 deflated 20 kB files",
     [](DaisyBookBuilder &book) {
         for (int i = 1; i <= 3000; ++i)
             book.textFile(QStringLiteral("t%1.html").arg(i, 4, 10, QLatin1Char('0')), 20 * 1000);
     }},
    {"large", "40 deflated 5 MB files",
     [](DaisyBookBuilder &book) {
         for (int i = 1; i <= 40; ++i)
             book.textFile(QStringLiteral("d%1.smil").arg(i, 4, 10, QLatin1Char('0')), 5 * 1000 * 1000);
     }},
};

void buildBook(const Shape &shape, const QString &zip)
{
    // The metadata is the same for every shape, so only the files added by shape.build differ
    // between archives.
    DaisyBookBuilder book(QStringLiteral("bench-1"), QStringLiteral("Benchmark"));
    book.author(QStringLiteral("A")).narrator(QStringLiteral("N")).revisionDate(QStringLiteral("2020-01-01"));
    shape.build(book);
    book.write(zip);
}

} // namespace

int main(int argc, char *argv[])
{
    // Build-only mode writes the archive and exits without timing anything; an unknown shape
    // returns 2.
    if (argc == 4 && QByteArray(argv[1]) == "--build") {
        for (const Shape &shape : Shapes) {
            if (QByteArray(argv[2]) == shape.name) {
                buildBook(shape, QString::fromLocal8Bit(argv[3]));
                return 0;
            }
        }
        std::fprintf(stderr, "unknown shape %s\n", argv[2]);
        return 2;
    }

    // With a folder argument, the work folder is made inside it; otherwise it goes in the default
    // temporary location. In both cases QTemporaryDir removes it when main returns.
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/bench_unzip-XXXXXX" : QString());
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const QString work = temporary.path();
    // The child is looked for in the same folder as this program, found from argv[0].
    const QString child = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/unzip_child";
    if (!QFileInfo(child).isExecutable()) {
        std::fprintf(stderr, "%s is missing\n", qPrintable(child));
        return 1;
    }
    // findExecutable gives an empty string for a tool that is not installed; such a tool is
    // skipped in every round and later reported as not installed.
    const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    std::printf("work folder %s; medians of 7 rounds after one warm-up round\n", qPrintable(work));

    for (const Shape &shape : Shapes) {
        const QString zip = work + "/" + shape.name + ".zip";
        QElapsedTimer buildTimer;
        buildTimer.start();
        buildBook(shape, zip);
        std::printf("\n== %s (%.1f MB archive, built in %.1f s)\n", shape.what, double(QFileInfo(zip).size()) / 1e6,
                    double(buildTimer.elapsed()) / 1000);

        struct Tool
        {
            const char *name;
            QString program;
            std::function<QStringList(const QString &)> arguments;
            std::vector<double> times;
            std::vector<Run> runs;
        };
        std::vector<Tool> tools = {
            {"ours", child, [&](const QString &out) { return QStringList{zip, out}; }, {}, {}},
            {"bsdtar -xf", bsdtar, [&](const QString &out) { return QStringList{"-xf", zip, "-C", out}; }, {}, {}},
            {"7z x", sevenZip,
             [&](const QString &out) { return QStringList{"x", "-y", "-bso0", "-bsp0", "-o" + out, zip}; }, {}, {}},
        };
        // Each round starts with another tool, so that none always follows
        // the same one.
        const int rounds = 7;
        for (int round = -1; round < rounds; ++round) {
            for (size_t turn = 0; turn < tools.size(); ++turn) {
                // The offset rotates the order of the tools: round -1 runs ours, bsdtar, 7z; round
                // 0 runs bsdtar, 7z, ours; round 1 runs 7z, ours, bsdtar.
                Tool &tool = tools[(turn + size_t(round + 1)) % tools.size()];
                if (tool.program.isEmpty())
                    continue;
                // Each output folder is named after the first word of the tool's name, giving
                // out-ours, out-bsdtar and out-7z.
                const QString out = work + "/out-" + QString::fromLatin1(tool.name).section(' ', 0, 0);
                // Clearing the folder before and after each run means every tool writes into an
                // empty folder, and the extracted files never pile up on the disk.
                QDir(out).removeRecursively();
                QDir().mkpath(out);
                // Every tool starts with nothing of the one before it still
                // waiting to be written back.
                ::sync();
                const Run run = runProcess(tool.program, tool.arguments(out), work);
                if (round >= 0) {
                    tool.times.push_back(run.wall);
                    tool.runs.push_back(run);
                }
                QDir(out).removeRecursively();
            }
        }

        // Ends up as the lowest median among the installed tools other than ours, or 0 if neither
        // is installed, in which case no ratio is printed.
        double fastestOther = 0;
        for (const Tool &tool : tools) {
            if (tool.program.isEmpty()) {
                std::printf("%-12s not installed\n", tool.name);
                continue;
            }
            const double m = median(tool.times);
            std::vector<double> cpu;
            for (const Run &r : tool.runs)
                cpu.push_back(r.cpu);
            std::printf("%-12s median %.3f s  best %.3f s  (processor time: median %.3f s)\n", tool.name, m,
                        *std::min_element(tool.times.begin(), tool.times.end()), median(cpu));
            // Comparing addresses leaves out the first tool, ours, when picking the fastest other
            // tool.
            if (&tool != &tools.front() && (fastestOther == 0 || m < fastestOther))
                fastestOther = m;
        }
        const Tool &ours = tools.front();
        std::vector<double> inside;
        qint64 rss = 0, rssBefore = 0;
        quint64 gap = 0, reports = 0;
        std::vector<double> waits;
        // Memory and gap figures keep the worst value over all rounds, while reports keeps the
        // count from the last round.
        for (const Run &r : ours.runs) {
            waits.push_back(r.longestWaitMs);
            inside.push_back(r.inside);
            rss = std::max(rss, r.rssKb);
            rssBefore = std::max(rssBefore, r.rssBeforeKb);
            gap = std::max(gap, r.gap);
            reports = r.reports;
        }
        std::printf("ours, extraction call alone: median %.3f s\n", median(inside));
        if (fastestOther > 0)
            std::printf("ratio to the faster tool: %.2f (goal: at most 0.80)\n", median(ours.times) / fastestOther);
        std::printf("peak RSS of our extraction: %.1f MB (%.1f MB before it began)\n", double(rss) / 1024,
                    double(rssBefore) / 1024);
        std::printf("largest gap between progress reports: %llu bytes (%llu reports)\n",
                    static_cast<unsigned long long>(gap), static_cast<unsigned long long>(reports));
        std::printf("longest time without a progress report: median %.1f ms, worst %.1f ms\n", median(waits),
                    *std::max_element(waits.begin(), waits.end()));
        // The archive is removed before the next shape is built, so only one archive takes disk
        // space at a time.
        QFile::remove(zip);
    }
    return 0;
}
