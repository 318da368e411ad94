#pragma once

#include "qcore/DateTime.h"
#include "qcore/Variant.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QObject;
class ILog;
using ILogPtr = std::shared_ptr<ILog>;

// The object a trace belongs to: a QObject (its class name, without
// namespaces, comes from its meta-object, so the class needs Q_OBJECT),
// nullptr, or any other object with its class name given: {this, "TBookfile"}.
class TTraceCaller
{
public:
    TTraceCaller(std::nullptr_t) {}
    TTraceCaller(const QObject *object);
    TTraceCaller(const void *object, const QString &className)
        : m_object(object), m_className(object ? className : QString())
    {
    }

    bool isNull() const { return m_object == nullptr; }
    const void *object() const { return m_object; }
    const QObject *qobject() const { return m_qobject; }
    // Empty for nullptr.
    const QString &className() const { return m_className; }

private:
    const void *m_object = nullptr;
    const QObject *m_qobject = nullptr;
    QString m_className;
};

// One open trace scope: the class name of the traced object (empty without
// one) and the method text given when the scope was opened.
class ILogCallstackItem
{
public:
    virtual ~ILogCallstackItem() = default;
    virtual QString MethodName() const = 0;
    virtual QString ClassName() const = 0;
    virtual void SetMethodName(const QString &methodName) = 0;
    virtual void SetClassName(const QString &className) = 0;
};
using ILogCallstackItemPtr = std::shared_ptr<ILogCallstackItem>;

class TLogCallstackItem : public ILogCallstackItem
{
public:
    TLogCallstackItem(const QString &className, const QString &methodName)
        : FClassName(className), FMethodName(methodName)
    {
    }
    QString MethodName() const override { return FMethodName; }
    QString ClassName() const override { return FClassName; }
    void SetMethodName(const QString &methodName) override { FMethodName = methodName; }
    void SetClassName(const QString &className) override { FClassName = className; }

private:
    QString FClassName;
    QString FMethodName;
};

// A trace scope. While the last reference lives the method is open;
// releasing it writes the exit line with the elapsed milliseconds.
class ITracer
{
public:
    virtual ~ITracer() = default;
    virtual qint64 getCurrentDuration() const = 0;
    virtual TVariant getResult() const = 0;
    virtual void setResult(const TVariant &result) = 0;
};
using ITracerPtr = std::shared_ptr<ITracer>;

class TTracer : public ITracer
{
public:
    // Bound to the logger that opened the scope; that logger writes the exit line.
    TTracer(const TTraceCaller &caller, const ILogPtr &log);
    // Bound to the global Logger.
    explicit TTracer(const TTraceCaller &caller);
    ~TTracer() override;
    TTracer(const TTracer &) = delete;
    TTracer &operator=(const TTracer &) = delete;

    qint64 getCurrentDuration() const override;
    TVariant getResult() const override { return FResult; }
    void setResult(const TVariant &result) override { FResult = result; }

    TDateTime Started() const { return FStarted; }

private:
    ILogPtr FLogger;
    TDateTime FStarted;
    TTraceCaller FCaller;
    TVariant FResult;
    QElapsedTimer m_elapsed;
};
