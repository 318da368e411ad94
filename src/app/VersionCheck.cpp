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
    return ok && std::isfinite(value) ? value : 0.0;
}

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
    const nlohmann::json object = nlohmann::json::parse(AContent.constData(),
                                                        AContent.constData() + AContent.size());
    if (!object.is_object())
        throw Exception(QStringLiteral("The PhoneHome result is not a JSON object"));
    const auto it = object.find("currentVersion");
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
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
