#pragma once

#include <QString>

// Text from outside (a file name, a card's path, a book's data) as it may
// stand in what the user is shown: in the book list, a box, a notice. Every
// character that would change how the text around it reads is shown as the
// replacement mark U+FFFD instead: line breaks (a name cannot add lines of
// its own to a box), the other control characters, and the marks that turn
// the direction of writing (a name cannot show its ending backwards).
QString VisibleText(const QString &AOutside);
