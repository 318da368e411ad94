// The extraction side of bench_unzip: unpacks one archive with our zip layer
// and prints "seconds peak-rss-kB rss-before-kB largest-gap reports
// longest-wait-ms", the last being the longest time between two progress
// reports (or the start and the first, or the last and the end). It links
// only the zip layer, so its start and its memory are the layer's own.
#include "platform/ZipArchive.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: unzip_child archive.zip folder\n");
        return 2;
    }
    const qint64 before = statusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    quint64 last = 0, largestGap = 0, reports = 0;
    qint64 lastNs = 0, longestWaitNs = 0;
    QByteArray longestWaitAt;
    try {
        platform::ZipArchive::extract(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                      [&](const platform::ZipProgress &p) {
                                          largestGap = std::max(largestGap, p.bytesWritten - last);
                                          last = p.bytesWritten;
                                          ++reports;
                                          const qint64 now = timer.nsecsElapsed();
                                          if (now - lastNs > longestWaitNs) {
                                              longestWaitNs = now - lastNs;
                                              longestWaitAt = p.filePath.toLocal8Bit();
                                          }
                                          lastNs = now;
                                          return true;
                                      });
    } catch (const std::exception &e) {
        std::fprintf(stderr, "extraction failed: %s\n", e.what());
        return 1;
    }
    const qint64 end = timer.nsecsElapsed();
    longestWaitNs = std::max(longestWaitNs, end - lastNs);
    std::printf("%.6f %lld %lld %llu %llu %.3f\n", double(end) / 1e9, statusKb("VmHWM:"), before,
                static_cast<unsigned long long>(largestGap), static_cast<unsigned long long>(reports),
                double(longestWaitNs) / 1e6);
    if (std::getenv("UNZIP_CHILD_WAIT_AT"))
        std::fprintf(stderr, "longest wait ends at %s\n", longestWaitAt.constData());
    return 0;
}
