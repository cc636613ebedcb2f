#pragma once
// Legacy aText documents: a keyed archive of snippet groups, each group a
// set, with aText's bracket markers (【date:…】, 【field:…】, 【key:…】, …)
// translated. Script items arrive switched off and named in the result.
#include <QString>

#include "exchange/ImportedSets.h"

namespace exchange::foreign {

ImportedSets importATextLegacyFile(const QString& path);

// The text with every 【…】 marker translated; the text's own braces are made
// literal first unless `keepBraces` (script text, whose braces are code).
QString translateATextMarkers(const QString& text, bool keepBraces = false);
// One marker's content (without its brackets) in this application's syntax.
QString translateATextMarker(const QString& content);
// The value of "name:" in a marker's content, or nothing.
std::optional<QString> aTextMarkerParameter(const QString& name, const QString& content);

}  // namespace exchange::foreign
