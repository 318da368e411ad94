#pragma once

#include <QString>

// Text rules the logger shares. A text is blank when it holds only blanks and
// control characters; trimming takes those off both ends.
bool IsBlankText(const QString &text);
QString TrimText(const QString &text);
