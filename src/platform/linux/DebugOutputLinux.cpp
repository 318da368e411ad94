#include "platform/DebugOutput.h"
#include "platform/linux/PlatformLinux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

// A syslog client of its own, so the socket can be named: the message is the
// one the C library's syslog(3) sends to the system log's datagram socket,
// "<15>" (user, debug), the time stamp, the program's name and process id,
// then the line.
class DebugOutputLinux final : public DebugOutput
{
public:
    explicit DebugOutputLinux(const QString &socketPath) : m_path(socketPath.toLocal8Bit()) {}

    ~DebugOutputLinux() override { disconnect(); }

    void write(const QString &line) override
    {
        // The time stamp without Qt's locale or zone data, which may already be
        // gone when the logger's last line comes from a static destructor.
        static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const std::time_t seconds = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", Months[local.tm_mon % 12], local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
        const QByteArray message = QByteArray("<15>") + stamp + ' ' + program_invocation_short_name + '['
                                   + QByteArray::number(::getpid()) + "]: " + line.toUtf8();
        std::lock_guard lock(m_mutex);
        // A log daemon that restarted has a new socket: connect once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0 && !connectSocket())
                return; // nothing collects the line
            if (::send(m_fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) >= 0)
                return;
            disconnect();
        }
    }

private:
    bool connectSocket()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_path.size() >= qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return true;
        disconnect();
        return false;
    }

    void disconnect()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    const QByteArray m_path;
    std::mutex m_mutex;
    int m_fd = -1;
};

} // namespace

std::unique_ptr<DebugOutput> makeDebugOutputLinux(const QString &socketPath)
{
    return std::make_unique<DebugOutputLinux>(socketPath);
}

} // namespace platform
