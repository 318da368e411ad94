#include "qcore/IOUtils.h"

#include "platform/FileLocks.h"
#include "platform/FileVersionInfo.h"
#include "qcore/PlatformServices.h"

#include <QFileInfo>
#include <QThread>

namespace {

const QChar kSeparator = QLatin1Char('/');

void checkPathCharacters(const QString &part)
{
    if (part.contains(QChar(u'\0')))
        throw EArgumentException(QStringLiteral("Invalid characters in path"));
}

QString combineTwo(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    if (second.startsWith(kSeparator))
        return second;
    if (first.endsWith(kSeparator))
        return first + second;
    return first + kSeparator + second;
}

QString versionText(const std::optional<platform::FileVersionNumbers> &numbers, bool onlyFirstTuple)
{
    if (!numbers)
        return QString();
    const auto &n = *numbers;
    if (onlyFirstTuple)
        return QString::number(n[0]);
    return QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]);
}

// One try of the wait: the file exists (a folder does not count) and, when
// asked, no other process has it open. The exclusive check opens only
// existing regular files, so it answers the first question too.
bool fileIsReady(const QString &AFileName, bool AExclusive, platform::FileLocks &ALocks)
{
    if (AExclusive)
        return ALocks.canOpenExclusively(AFileName);
    const QFileInfo info(AFileName);
    return info.exists() && !info.isDir();
}

} // namespace

QString TqcoreTPathHelper::Combine(const QString &APath1, const QString &APath2, const QString &APath3)
{
    // Every part is checked, also one that an empty neighbour would let
    // through unjoined: a NUL in a path is never usable.
    checkPathCharacters(APath1);
    checkPathCharacters(APath2);
    checkPathCharacters(APath3);
    return combineTwo(APath1, combineTwo(APath2, APath3));
}

QString FileVersion(const QString &AFileName, bool AOnlyFirstTuple)
{
    return versionText(PlatformServices().versionInfo->versionOf(AFileName), AOnlyFirstTuple);
}

QString FileVersion(bool AOnlyFirstTuple)
{
    return versionText(PlatformServices().versionInfo->versionOfRunningProgram(), AOnlyFirstTuple);
}

bool WaitForFile(const QString &AFileName, bool AExclusive, int ATimeout)
{
    return WaitForFile(AFileName, AExclusive, ATimeout, *PlatformServices().locks);
}

bool WaitForFile(const QString &AFileName, bool AExclusive, int ATimeout, platform::FileLocks &ALocks)
{
    qint64 nTicks = 0;
    do {
        if (fileIsReady(AFileName, AExclusive, ALocks))
            return true;
        QThread::msleep(100);
        nTicks += 105;
    } while (nTicks <= ATimeout);
    return false;
}

QList<bool> WaitForFiles(const QStringList &AFileNames, bool AExclusive, int ATimeout, platform::FileLocks &ALocks)
{
    QList<bool> ready(AFileNames.size(), false);
    qsizetype waiting = AFileNames.size();
    qint64 nTicks = 0;
    while (waiting > 0) {
        for (qsizetype i = 0; i < AFileNames.size(); ++i) {
            if (!ready[i] && fileIsReady(AFileNames[i], AExclusive, ALocks)) {
                ready[i] = true;
                --waiting;
            }
        }
        if (waiting == 0)
            break;
        QThread::msleep(100);
        nTicks += 105;
        if (nTicks > ATimeout)
            break;
    }
    return ready;
}
