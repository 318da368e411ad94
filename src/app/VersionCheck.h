#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The application's side of the update check: reading the cloud answer and
// comparing the announced version with the program's own.
namespace VersionCheck {

// Major and minor of a version text ("1.7.1.0") as one decimal number (1.7):
// the minor digits become the fraction, so "1.10" reads as 1.1. Release and
// build never count. A missing minor reads as 0; a text that does not read
// as a number gives 0.
double MajorMinorValue(const QString &AVersion);

// True when the announced version is strictly newer than the file version by
// the rule above; an empty or blank announcement is never newer.
bool IsNewerVersion(const QString &ACurrentVersion, const QString &AFileVersion);

// Arrays and objects in a cloud answer may nest this deep, no deeper.
constexpr int MaxAnswerNesting = 64;

// "currentVersion" of the cloud answer as text; nothing when the member is
// missing or null. The answer is foreign input: it is read as a stream of
// tokens without building a document, and the member is taken only as a
// string. Throws std::exception, naming the reason, when the content is not
// a JSON object, nests deeper than MaxAnswerNesting, or holds
// "currentVersion" of another type.
std::optional<QString> ReadCurrentVersion(const QByteArray &AContent);

// The main window's handling of one cloud answer: reads "currentVersion"
// and, when it is there, hands it to ACheckForNewVersion (which compares and
// raises the notice). A failure of either, reading or checking, is logged as
// "Failed to parse or handle PhoneHome result" and goes no further.
void HandlePhoneHomeResult(const QByteArray &AContent,
                           const std::function<void(const QString &ACurrentVersion)> &ACheckForNewVersion);

} // namespace VersionCheck
