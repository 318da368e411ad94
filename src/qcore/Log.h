#pragma once

// The logger: one global `Logger` that every part of the program logs
// through, named targets that write the lines, and method tracing.
//
//   Logger->Send("Books found", count);                  // "Books found=3"
//   Logger->Send(TLogLevel::Warning, "Card %s is full", {root});
//   Logger->Send("Failed to add book ", e, false);       // in a catch handler
//   auto tracer = Logger->Trace(this, "doPopulateSource");  // enter line now,
//                                                        // exit line "(n ms)" at scope end
//   auto tracer = Logger->Trace(this, "doEraseDestination", {ADestination});
//
// The form with argument values renders the method's declared signature with
// the values; declare it with KAVRELO_TRACED_METHOD (qcore/TraceRegistry.h).

#include "qcore/Format.h"
#include "qcore/LogTracer.h"
#include "qcore/LogTypes.h"
#include "qcore/TraceRegistry.h"
#include "qcore/Variant.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class ILog
{
public:
    virtual ~ILog() = default;

    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    // The target registered under code; raises for an unknown code.
    virtual ILogTargetPtr Target(const QString &code) const = 0;
    // Hands one text to every target that accepts the level. The caller has
    // checked Enabled and holds the lock.
    virtual void InternalSend(TLogLevel level, const QString &payload) = 0;
    // Registers the target under its code and returns it; a code that is
    // already registered raises EListError and keeps the earlier target.
    virtual ILogTargetPtr AddLogTarget(const ILogTargetPtr &target) = 0;
    virtual bool TargetExists(const QString &targetCode) const = 0;
    virtual void RemoveLogTarget(const QString &targetCode) = 0;
    virtual int TargetCount() const = 0;
    virtual void FlushAllWrites() = 0;

    // Removes and returns the newest open trace scope; nullptr (after a
    // warning) when none is open.
    virtual ILogCallstackItemPtr CallStackPop() = 0;

    // Opens a trace scope; the returned tracer closes it when released. Keep
    // it in a local variable for the whole method.
    [[nodiscard]] virtual ITracerPtr Trace(const TTraceCaller &caller, const QString &message,
                                           const TVariantList &params) = 0;
    [[nodiscard]] ITracerPtr Trace(const TTraceCaller &caller, const QString &message,
                                   std::initializer_list<TVariant> params)
    {
        return Trace(caller, message, TVariantList(params));
    }
    [[nodiscard]] virtual ITracerPtr Trace(const TTraceCaller &caller, const QString &message) = 0;
    // Runs proc inside a trace scope; a failure of proc passes on unlogged.
    virtual void Trace(const TTraceCaller &caller, const QString &message,
                       const std::function<void()> &proc) = 0;
    virtual void EnterMethod(const TTraceCaller &caller, const QString &message) = 0;
    virtual void EnterMethod(const TTraceCaller &caller) = 0;
    virtual void ExitMethod(const QString &message) = 0;
    virtual void ExitMethod() = 0;
    // Runs proc inside a trace scope under the logger's lock; a failure is
    // logged and raised again.
    virtual void Block(const TTraceCaller &caller, const QString &message,
                       const std::function<void()> &proc) = 0;

    virtual void NotImplemented(const TTraceCaller &caller, const QString &methodName) = 0;
    virtual void NotImplemented(const QString &methodName) = 0;

    // The message, "=" and the value (when not blank), formatted with params.
    virtual void Send(TLogLevel level, const QString &message, const QString &value, TFormatArgs params) = 0;
    // The message formatted with params.
    virtual void Send(TLogLevel level, const QString &message, TFormatArgs params) = 0;
    // The message, "=" and the value's text (when not blank).
    virtual void Send(TLogLevel level, const QString &message, const TVariant &value) = 0;
    virtual void Send(TLogLevel level, const QString &message) = 0;
    virtual void Send(const QString &message, TFormatArgs params) = 0;
    virtual void Send(const QString &message, const TVariant &value) = 0;
    virtual void Send(const QString &message, const QUuid &value) = 0;
    virtual void Send(const QString &message) = 0;
    // "Exception Class: <class> - <message> (<exception's message>)" at level
    // Exception. With reraise true the same exception object is thrown again:
    // from its catch handler by reference; anywhere else by the
    // exception_ptr kept for it (a reference alone cannot throw it again, so
    // outside its handler that form throws an Exception with its message).
    virtual void Send(const QString &message, const std::exception &exception, bool reraise) = 0;
    virtual void Send(const QString &message, const std::exception_ptr &exception, bool reraise) = 0;

    // A line of "-" (120 characters in all) ending in the tag.
    virtual void SendSeparator(const QString &separatorTag) = 0;
    // Writes a large text beside every file target's log file and logs where.
    virtual void SendAttachment(TLogLevel logLevel, const QString &text) = 0;
};

// The logger. Always made with std::make_shared (tracers keep it alive).
class TLog final : public ILog, public std::enable_shared_from_this<TLog>
{
public:
    TLog();
    ~TLog() override;
    TLog(const TLog &) = delete;
    TLog &operator=(const TLog &) = delete;

    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return FEnabled.load(); }
    ILogTargetPtr Target(const QString &code) const override;
    void InternalSend(TLogLevel level, const QString &payload) override;
    ILogTargetPtr AddLogTarget(const ILogTargetPtr &target) override;
    bool TargetExists(const QString &targetCode) const override;
    void RemoveLogTarget(const QString &targetCode) override;
    int TargetCount() const override;
    void FlushAllWrites() override;

    ILogCallstackItemPtr CallStackPop() override;
    using ILog::Trace;
    ITracerPtr Trace(const TTraceCaller &caller, const QString &message, const TVariantList &params) override;
    ITracerPtr Trace(const TTraceCaller &caller, const QString &message) override;
    void Trace(const TTraceCaller &caller, const QString &message, const std::function<void()> &proc) override;
    void EnterMethod(const TTraceCaller &caller, const QString &message) override;
    void EnterMethod(const TTraceCaller &caller) override;
    void ExitMethod(const QString &message) override;
    void ExitMethod() override;
    void Block(const TTraceCaller &caller, const QString &message, const std::function<void()> &proc) override;

    void NotImplemented(const TTraceCaller &caller, const QString &methodName) override;
    void NotImplemented(const QString &methodName) override;

    void Send(TLogLevel level, const QString &message, const QString &value, TFormatArgs params) override;
    void Send(TLogLevel level, const QString &message, TFormatArgs params) override;
    void Send(TLogLevel level, const QString &message, const TVariant &value) override;
    void Send(TLogLevel level, const QString &message) override;
    void Send(const QString &message, TFormatArgs params) override;
    void Send(const QString &message, const TVariant &value) override;
    void Send(const QString &message, const QUuid &value) override;
    void Send(const QString &message) override;
    void Send(const QString &message, const std::exception &exception, bool reraise) override;
    void Send(const QString &message, const std::exception_ptr &exception, bool reraise) override;

    void SendSeparator(const QString &separatorTag) override;
    void SendAttachment(TLogLevel logLevel, const QString &text) override;

    void CallStackPush(const ILogCallstackItemPtr &method);
    // The text of a traced call: the declared signatures of the caller's
    // methods named method, with the argument values.
    QString GetTraceLogString(const TTraceCaller &object, const QString &method, const TVariantList &arguments);

    // The number of open trace scopes.
    int CallStackDepth() const;

private:
    std::map<QString, ILogTargetPtr> FLogTargets;
    QList<ILogCallstackItemPtr> FCallStack;
    std::atomic<bool> FEnabled{true};
    mutable std::recursive_mutex FCritSec;
};

// A new logger without targets.
ILogPtr MakeLog();

// The handle of the one global logger. It exists from the first use (at the
// latest during static initialisation of the logging code) until the end of
// the program, where its release sends "Logger has been closed down.".
class TGlobalLogger
{
public:
    ILog *operator->() const;
    ILog &operator*() const;
    ILogPtr get() const;
    operator ILogPtr() const { return get(); }
};

extern TGlobalLogger Logger;
