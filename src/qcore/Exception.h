#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The base of the program's own exceptions: an English message as QString.
// Code that must handle every failure catches std::exception; this class
// only adds the QString form of the message.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message) : m_message(message), m_utf8(message.toUtf8()) {}

    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A text could not be formatted or a value could not be converted.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A value did not fit the kind asked of it (for example a text read as a number).
class EVariantTypeCastError : public Exception
{
public:
    using Exception::Exception;
};

// A keyed list refused an operation (for example a duplicate key).
class EListError : public Exception
{
public:
    using Exception::Exception;
};

// The message of any exception as QString.
inline QString ExceptionMessage(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->Message();
    return QString::fromUtf8(e.what());
}

// The class name of an exception object, as it would be written in code
// ("EConvertError", "std::runtime_error").
QString ExceptionClassName(const std::exception &e);
