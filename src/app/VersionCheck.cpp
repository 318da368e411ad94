/*
 * Reads the update check's cloud answer and compares versions. ReadCurrentVersion feeds the bytes
 * to nlohmann's SAX parser with CurrentVersionReader, which tracks the nesting depth and whether
 * the next value belongs to the top-level "currentVersion" key. It then turns the reader's state
 * into a string, nothing, or an exception. HandlePhoneHomeResult wraps this and logs failures,
 * while IsNewerVersion rests on MajorMinorValue, which rebuilds major and minor as a comma decimal
 * for readCommaDecimal.
 */
#include "app/VersionCheck.h"

#include "qcore/Exception.h"
#include "qcore/Log.h"

#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>

namespace VersionCheck {

namespace {

// A decimal number with "," as its only decimal separator, blanks allowed
// around it, no group separators.
double readCommaDecimal(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^\s*[+-]?(\d+(,\d*)?|,\d+)([eE][+-]?\d+)?\s*$)"));
    if (!number.match(text).hasMatch())
        return 0.0;
    QString plain = text.trimmed();
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = plain.toDouble(&ok);
    // A text that matches but does not convert to a finite double, such as one with an exponent
    // too large, also gives 0.
    return ok && std::isfinite(value) ? value : 0.0;
}

// Reads "currentVersion" of the top-level object from the parser's events,
// keeping nothing else, and stops the parser at the first nesting beyond
// the limit, so neither the document nor anything that walks it can grow
// with a hostile answer.
class CurrentVersionReader final : public nlohmann::json_sax<nlohmann::json>
{
public:
    // Nothing means the member was not seen; WrongType covers booleans, numbers, binary, objects
    // and arrays.
    enum class Found { Nothing, Null, String, WrongType };

    Found found = Found::Nothing;
    QString version;
    // Why reading stopped; empty when it did not.
    QString failure;

    bool null() override { return value(Found::Null); }
    bool boolean(bool) override { return value(Found::WrongType); }
    bool number_integer(number_integer_t) override { return value(Found::WrongType); }
    bool number_unsigned(number_unsigned_t) override { return value(Found::WrongType); }
    bool number_float(number_float_t, const string_t &) override { return value(Found::WrongType); }
    bool binary(binary_t &) override { return value(Found::WrongType); }

    bool string(string_t &text) override
    {
        // Only a string that is the value of the top-level member is kept; strings elsewhere pass
        // through value() without effect.
        if (m_depth == 1 && m_atMember)
            version = QString::fromStdString(text);
        return value(Found::String);
    }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }

    bool key(string_t &name) override
    {
        // Each key resets the flag, so only the value right after the top-level key is taken; with
        // a repeated key, the last one decides.
        m_atMember = m_depth == 1 && name == "currentVersion";
        return true;
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        failure = QStringLiteral("The PhoneHome result is not JSON: %1").arg(QString::fromUtf8(error.what()));
        return false;
    }

private:
    // A value that is not an object or array, or the start of one.
    bool value(Found kind)
    {
        // A scalar at depth 0 is the whole document, which must be an object.
        if (m_depth == 0)
            return notAnObject();
        if (m_depth == 1 && m_atMember) {
            found = kind;
            m_atMember = false;
        }
        return true;
    }

    bool open(bool object)
    {
        if (m_depth == 0 && !object)
            return notAnObject();
        // An object or array as the member's value marks it WrongType before the depth grows.
        if (m_depth > 0)
            value(Found::WrongType);
        // The top-level object is level 1, so with the limit of 64 the 65th nested opening stops
        // the parse.
        if (++m_depth > MaxAnswerNesting) {
            failure = QStringLiteral("The PhoneHome result nests deeper than %1 levels").arg(MaxAnswerNesting);
            return false;
        }
        return true;
    }

    bool close()
    {
        --m_depth;
        return true;
    }

    bool notAnObject()
    {
        failure = QStringLiteral("The PhoneHome result is not a JSON object");
        return false;
    }

    int m_depth = 0;
    bool m_atMember = false;
};

} // namespace

double MajorMinorValue(const QString &AVersion)
{
    const QStringList tuples = AVersion.split(QLatin1Char('.'));
    const QString major = tuples.value(0);
    const QString minor = tuples.size() > 1 ? tuples.at(1) : QStringLiteral("0");
    return readCommaDecimal(major + QLatin1Char(',') + minor);
}

bool IsNewerVersion(const QString &ACurrentVersion, const QString &AFileVersion)
{
    if (ACurrentVersion.trimmed().isEmpty())
        return false;
    return MajorMinorValue(ACurrentVersion) > MajorMinorValue(AFileVersion);
}

std::optional<QString> ReadCurrentVersion(const QByteArray &AContent)
{
    CurrentVersionReader reader;
    const bool read = nlohmann::json::sax_parse(AContent.constData(), AContent.constData() + AContent.size(),
                                                &reader);
    // sax_parse returns false whenever a handler does, so the reader's own reason is checked first
    // and the generic message covers the rest.
    if (!reader.failure.isEmpty())
        throw Exception(reader.failure);
    if (!read)
        throw Exception(QStringLiteral("The PhoneHome result could not be read"));
    if (reader.found == CurrentVersionReader::Found::WrongType)
        throw Exception(QStringLiteral("\"currentVersion\" in the PhoneHome result is not a string"));
    if (reader.found == CurrentVersionReader::Found::String)
        return reader.version;
    return std::nullopt;
}

void HandlePhoneHomeResult(const QByteArray &AContent,
                           const std::function<void(const QString &ACurrentVersion)> &ACheckForNewVersion)
{
    try {
        if (const std::optional<QString> current = ReadCurrentVersion(AContent))
            ACheckForNewVersion(*current);
    } catch (const std::exception &e) {
        Logger->Send(QStringLiteral("Failed to parse or handle PhoneHome result"), e, false);
    }
}

} // namespace VersionCheck
