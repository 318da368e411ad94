#include "platform/ProcessEnvironment.h"
#include "platform/linux/PlatformLinux.h"

#include <QFile>
#include <QList>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char **environ;

namespace platform {
namespace {

// Where the kernel keeps the environment the process started with: fields
// 50 and 51 of /proc/self/stat (env_start, env_end). What /proc/PID/environ
// shows is read from there, whatever the process later does to `environ`.
bool startEnvironmentBlock(quintptr *start, quintptr *end)
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name in field 2 may hold blanks and parentheses; it ends at the last ")".
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    constexpr int EnvStartField = 50, FirstFieldAfterName = 3;
    if (fields.size() <= EnvStartField + 1 - FirstFieldAfterName)
        return false;
    bool okStart = false, okEnd = false;
    *start = fields.at(EnvStartField - FirstFieldAfterName).toULongLong(&okStart);
    *end = fields.at(EnvStartField + 1 - FirstFieldAfterName).toULongLong(&okEnd);
    return okStart && okEnd && *start < *end;
}

class ProcessEnvironmentLinux final : public ProcessEnvironment
{
public:
    QByteArray take(const char *name) override
    {
        const char *value = std::getenv(name);
        if (!value)
            return {};
        const QByteArray result(value);

        // Every entry of that name, as the environment holds it ("NAME=value").
        const size_t nameLength = std::strlen(name);
        QList<char *> entries;
        for (char **entry = environ; entry && *entry; ++entry)
            if (std::strncmp(*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=')
                entries.append(*entry);

        // Through Qt, which guards the environment for its own readers.
        qunsetenv(name);

        // The strings stay where they were; those in the start-up block are
        // blanked, so that /proc/PID/environ no longer shows them either.
        quintptr start = 0, end = 0;
        if (startEnvironmentBlock(&start, &end)) {
            for (char *entry : entries) {
                const auto address = reinterpret_cast<quintptr>(entry);
                const size_t length = std::strlen(entry);
                if (address >= start && address + length <= end)
                    std::memset(entry, 0, length);
            }
        }
        return result;
    }
};

} // namespace

std::unique_ptr<ProcessEnvironment> makeProcessEnvironmentLinux()
{
    return std::make_unique<ProcessEnvironmentLinux>();
}

} // namespace platform
