#pragma once

#include "qcore/Exception.h"

#include <QString>

#include <exception>

// A failure worded for the user: its message is the Swedish sentence that the
// error box shows, naming the book, card or file as the user knows it. The
// English detail went to the log where the failure was found.
class EUserFailure : public Exception
{
public:
    using Exception::Exception;
};

// What the user is told of a failure that ended a piece of work: the message
// of an EUserFailure, or of a failed guard (EAssertionFailed, whose messages
// are written for the user). Any other failure carries English meant for the
// log: it is logged here and a general Swedish sentence stands in.
QString FailureTextForUser(const std::exception &AFailure);

// The Swedish sentences of failures outside the copy (those are in
// TCopyMessages).
namespace TUserFailureTexts {

// The sentence that stands in for a failure the program has no words for.
QString unexpected();

// The entry that starts the program when the user logs in could not be
// written (AOn) or removed. AEnding: the program ends after the box.
QString startAtLoginNotApplied(bool AOn, bool AEnding);

// The bucket database could not be opened or made; the program ends.
QString databaseNotOpened(const QString &AFileName);

} // namespace TUserFailureTexts
