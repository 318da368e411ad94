#pragma once

#include <QString>

// The web addresses and the support address the program shows or opens.
// Kept in one place; the program uses the defaults, tests may point them
// at a local server.
struct TAppLinks
{
    QString legimus = QStringLiteral("http://www.legimus.se");
    QString mtm = QStringLiteral("http://www.mtm.se");
    QString kavrelo = QStringLiteral("http://www.kavrelo.se");
    QString kavreloSecure = QStringLiteral("https://www.kavrelo.se");
    QString welcomePage = QStringLiteral("https://www.kavrelo.se/viziredova");
    QString manual = QStringLiteral("https://www.kavrelo.se/viziredova/manual");
    QString instructionVideo = QStringLiteral("https://www.kavrelo.se/viziredova/instruktionsvideo.mp4");
    QString supportEmail = QStringLiteral("support@kavrelo.se");
};
