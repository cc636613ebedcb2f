#pragma once
// Zipped collections of other programs: Alfred snippets (".alfredsnippets",
// a zip file or a folder) and PhraseExpress phrase files (".pxp"). Archives
// are unpacked with SecureUnpack; their placeholders become markers.
#include <QString>

#include "exchange/ImportedSets.h"

namespace exchange::foreign {

ImportedSets importAlfredSnippets(const QString& path);
ImportedSets importPhraseExpressFile(const QString& path);

// Alfred's placeholders ({cursor}, {clipboard}, {snippet:…}, {date…},
// {time…}, {datetime…}) as markers; every other brace of the text is made
// literal.
QString translateAlfredPlaceholders(const QString& text);
// A Unicode date pattern ("dd.MM.yyyy") as date markers.
QString translateUnicodeDateFormat(const QString& pattern);

}  // namespace exchange::foreign
