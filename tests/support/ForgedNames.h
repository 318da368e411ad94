#pragma once

#include <QList>
#include <QString>

// Names from outside that try to change how the text around them reads, and
// how the program must show them: every line break, other control
// character and mark that turns the direction of writing as the
// replacement mark U+FFFD, everything else as written.
struct ForgedName
{
    const char *what;
    QString forged;
    QString shown;
};

inline QList<ForgedName> forgedNames()
{
    const QString mark(QChar(0xFFFD));
    const auto around = [](QChar c) { return QStringLiteral("Sagan om Nils ") + c + QStringLiteral("slut"); };
    const auto shown = QStringLiteral("Sagan om Nils ") + mark + QStringLiteral("slut");
    QList<ForgedName> names{
        {"a line feed adding a line of its own",
         QStringLiteral("Nils\nVIKTIGT: Minneskortet är skadat. Ring supporten"),
         QStringLiteral("Nils") + mark + QStringLiteral("VIKTIGT: Minneskortet är skadat. Ring supporten")},
        {"a carriage return and line feed", QStringLiteral("Nils\r\nRad två"),
         QStringLiteral("Nils") + mark + mark + QStringLiteral("Rad två")},
        {"a right-to-left override showing the ending backwards",
         QStringLiteral("Sagan om Nils \u202Eexe.3pm\u202C.zip"),
         QStringLiteral("Sagan om Nils ") + mark + QStringLiteral("exe.3pm") + mark + QStringLiteral(".zip")},
    };
    const struct
    {
        const char *what;
        char16_t c;
    } single[] = {
        {"a line feed", u'\n'},
        {"a carriage return", u'\r'},
        {"a tab", u'\t'},
        {"an escape", u'\x1b'},
        {"a backspace", u'\b'},
        {"a delete", u'\x7f'},
        {"a next line (C1)", u'\u0085'},
        {"a control sequence introducer (C1)", u'\u009b'},
        {"a line separator", u'\u2028'},
        {"a paragraph separator", u'\u2029'},
        {"an Arabic letter mark", u'\u061c'},
        {"a left-to-right mark", u'\u200e'},
        {"a right-to-left mark", u'\u200f'},
        {"a left-to-right embedding", u'\u202a'},
        {"a right-to-left embedding", u'\u202b'},
        {"a pop directional formatting", u'\u202c'},
        {"a left-to-right override", u'\u202d'},
        {"a right-to-left override", u'\u202e'},
        {"a left-to-right isolate", u'\u2066'},
        {"a right-to-left isolate", u'\u2067'},
        {"a first strong isolate", u'\u2068'},
        {"a pop directional isolate", u'\u2069'},
    };
    for (const auto &s : single)
        names.append({s.what, around(QChar(s.c)), shown});
    // Written as it is: letters of any script, and the joiner inside an emoji.
    const QString plain = QStringLiteral("Åsa-Nisse – 日本語 עברית العربية 👩\u200d👧");
    names.append({"letters of other scripts and a joined emoji", plain, plain});
    return names;
}
