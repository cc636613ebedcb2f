#pragma once
// TextExpander settings files (classic, second and third generation forms)
// and bundles of group files, read into sets with their markers translated.
// Script snippets arrive switched off and named in the result. (CSV exports
// are read by the import's own CSV reader, which translates them with the
// user's consent.)
#include <QString>

#include "exchange/ImportedSets.h"

namespace exchange::foreign {

ImportedSets importTextExpanderFile(const QString& path);
// A folder ending in ".textexpandersettings": each "group_….xml" in it is a
// settings file; their sets follow each other.
ImportedSets importTextExpanderBundle(const QString& path);

}  // namespace exchange::foreign
