#include "platform/DriveFlush.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

class DriveFlushLinux final : public DriveFlush
{
public:
    bool flush(const QString &pathOnCard) override
    {
        // O_PATH is not enough for syncfs; a plain read-only open works for
        // folders and files alike.
        const int fd = ::open(QFile::encodeName(pathOnCard).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool ok = ::syncfs(fd) == 0;
        ::close(fd);
        return ok;
    }
};

} // namespace

std::unique_ptr<DriveFlush> DriveFlush::create()
{
    return std::make_unique<DriveFlushLinux>();
}

} // namespace platform
