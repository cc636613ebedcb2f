#pragma once
// Date and time patterns of other programs ("dd.MM.yyyy", "HH:mm") as date
// markers. Each group of the table becomes exactly its marker, whatever
// stands next to it, and letters of an inserted marker are never read again.
#include <QString>

#include <utility>
#include <vector>

namespace exchange::foreign {

// Groups and their markers; for each letter the longer groups come first.
using DatePatternTable = std::vector<std::pair<QString, QString>>;

// One pass from left to right: at each place the first group of the table
// that starts there is taken; other characters stay (braces made literal).
QString translateDatePattern(const QString& pattern, const DatePatternTable& table);

}  // namespace exchange::foreign
