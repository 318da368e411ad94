/*
 * Maps a caught failure to the Swedish sentence shown to the user, logging the English detail of
 * any failure not worded for the user, and holds the fixed Swedish sentences used outside the
 * copy.
 */
#include "app/UserFailure.h"

#include "app/VisibleText.h"
#include "qcore/Assert.h"
#include "qcore/Log.h"

#include <QDir>

QString FailureTextForUser(const std::exception &AFailure)
{
    // The casts test the dynamic type, so classes derived from either type also count as already
    // worded for the user.
    if (dynamic_cast<const EUserFailure *>(&AFailure) || dynamic_cast<const EAssertionFailed *>(&AFailure))
        return ExceptionMessage(AFailure);
    Logger->Send(QStringLiteral("Unexpected failure"), AFailure, false);
    return TUserFailureTexts::unexpected();
}

namespace TUserFailureTexts {

QString unexpected()
{
    return QStringLiteral("Ett oväntat fel inträffade.");
}

QString startAtLoginNotApplied(bool AOn, bool AEnding)
{
    QString text = AOn ? QStringLiteral("Det gick inte att ställa in att Kavrelo Viziredova ska starta automatiskt "
                                        "när du loggar in.")
                       : QStringLiteral("Det gick inte att stänga av att Kavrelo Viziredova startar automatiskt "
                                        "när du loggar in.");
    if (AEnding)
        text += QStringLiteral(" Programmet avslutas.");
    return text;
}

QString databaseNotOpened(const QString &AFileName)
{
    // The path gets native separators and then passes through VisibleText, so line breaks or
    // direction marks in a file name cannot distort the box.
    return QStringLiteral("Kavrelo Viziredova kan inte starta eftersom databasen %1 inte gick att öppna.")
        .arg(VisibleText(QDir::toNativeSeparators(AFileName)));
}

} // namespace TUserFailureTexts
