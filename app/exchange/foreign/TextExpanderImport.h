#pragma once
// TextExpander settings files (classic, second and third generation forms),
// bundles of group files and CSV exports, read into sets with their markers
// translated. Script snippets arrive switched off and named in the result.
#include <QString>

#include "exchange/ImportedSets.h"

namespace exchange::foreign {

ImportedSets importTextExpanderFile(const QString& path);
// A folder ending in ".textexpandersettings": each "group_….xml" in it is a
// settings file; their sets follow each other.
ImportedSets importTextExpanderBundle(const QString& path);
// A CSV export of one group: abbreviation, content and label per row.
ImportedSets importTextExpanderCSV(const QString& path);

// The rows of CSV text (quoted fields may hold separators, doubled quotes
// and line breaks).
QList<QStringList> csvRows(const QString& text);

}  // namespace exchange::foreign
