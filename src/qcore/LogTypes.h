#pragma once

#include <QString>

#include <array>
#include <initializer_list>
#include <memory>

// The nine log levels, by ordinal.
enum class TLogLevel : quint8 {
    Error = 0,
    Exception = 1,
    Warning = 2,
    Information = 3,
    EnterMethod = 4,
    ExitMethod = 5,
    Separator = 6,
    LogInternalError = 7,
    Debug = 8,
};

// A set of log levels; bit n stands for the level with ordinal n.
class TLogLevels
{
public:
    constexpr TLogLevels() = default;
    constexpr explicit TLogLevels(quint16 bits) : m_bits(bits) {}
    constexpr TLogLevels(std::initializer_list<TLogLevel> levels)
    {
        for (TLogLevel level : levels)
            m_bits |= bit(level);
    }

    constexpr bool contains(TLogLevel level) const { return (m_bits & bit(level)) != 0; }
    constexpr TLogLevels with(TLogLevel level) const { return TLogLevels(quint16(m_bits | bit(level))); }
    constexpr TLogLevels without(TLogLevel level) const { return TLogLevels(quint16(m_bits & ~bit(level))); }
    constexpr quint16 bits() const { return m_bits; }

    friend constexpr bool operator==(TLogLevels a, TLogLevels b) { return a.m_bits == b.m_bits; }

private:
    static constexpr quint16 bit(TLogLevel level) { return quint16(1u << unsigned(level)); }
    quint16 m_bits = 0;
};

// The level names as log lines write them, indexed by the level's ordinal.
inline constexpr std::array<const char *, 9> LogLevels = {
    "ERROR", "EXCEPTION", "WARNING", "INFO", "ENTER", "EXIT", "SEPARATOR", "LOGINTERNAL", "DEBUG",
};

inline QString LogLevelName(TLogLevel level)
{
    return QString::fromLatin1(LogLevels[std::size_t(level)]);
}

// Every level; the enabled set of every new target.
inline constexpr TLogLevels AllLogLevels{quint16(0x01FF)};

// One log line on its way from the logger to a target. Never changes.
class ILogMessage
{
public:
    virtual ~ILogMessage() = default;
    virtual TLogLevel Level() const = 0;
    virtual QString Header() const = 0;
    virtual QString PayLoad() const = 0;
};
using ILogMessagePtr = std::shared_ptr<const ILogMessage>;

class TLogTarget;

// The interface through which the logger drives a target.
class ILogTarget
{
public:
    virtual ~ILogTarget() = default;

    virtual void SetActive(bool active) = 0;
    virtual void SetEnabledLogLevels(TLogLevels levels) = 0;
    virtual void SetSenderName(const QString &name) = 0;
    virtual bool Active() const = 0;
    virtual QString SenderName() const = 0;
    virtual QString Code() const = 0;
    virtual TLogLevels EnabledLogLevels() const = 0;

    // Writes the message (when active) and keeps the trace indent.
    virtual void InternalSend(const ILogMessagePtr &message) = 0;
    // Writes the message as one complete line.
    virtual void InternalWrite(const ILogMessagePtr &message) = 0;
    // The header of a line at this level, stamped now.
    virtual QString BuildLogHeader(TLogLevel level) const = 0;
    // Header, one blank per open trace scope, payload.
    virtual QString BuildCompleteLogMessage(const QString &header, const QString &payload) const = 0;
    virtual void Flush() = 0;
    // The object behind the interface, to ask it for other interfaces.
    virtual TLogTarget *GetObject() = 0;
};
using ILogTargetPtr = std::shared_ptr<ILogTarget>;

// Marks a target that writes to the debug output.
class IDebugStringsLogTarget : public virtual ILogTarget
{
};

// A target that writes a log file; attachments are written beside it.
class IFileLogTarget : public virtual ILogTarget
{
public:
    // The complete path of the log file.
    virtual QString FileName() const = 0;
};
