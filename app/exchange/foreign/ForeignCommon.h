#pragma once
// Helpers the readers of foreign files share: new sets and rules, file
// names, the size cap, script rules switched off, first-present keys.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <initializer_list>
#include <optional>

#include "exchange/ImportedSets.h"
#include "foundation/text/AttributedString.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace exchange::foreign::internal {

// Foreign files larger than this are refused before they are read (they are
// read with the import's `readRegularFile`: regular files only).
constexpr qint64 maximumFileBytes = 256LL * 1024 * 1024;
// An exported list of text substitutions takes about 100 bytes an entry, so
// this is some 40,000 of them; read whole and held as property list values,
// a larger file would cost the import several times its size in memory.
constexpr qint64 maximumTextSubstitutionsBytes = 4LL * 1024 * 1024;

AbbreviationSetPtr newSet(const QString& name);
// A rule; without an expansion it has none (a script snippet without text).
AbbreviationPtr newRule(const QString& abbreviation, const std::optional<QString>& expansion);

// The file or folder name without its last extension.
QString baseName(const QString& path);

// The value of the first key present in the dictionary.
QVariant firstValue(const QVariantMap& map, std::initializer_list<const char*> keys);
std::optional<QString> firstString(const QVariantMap& map, std::initializer_list<const char*> keys);
// A number held as an integer or a double (a boolean or a text is no number).
std::optional<qint64> integerValue(const QVariant& value);

// A rule that would run a script is imported switched off and named in the
// result, so the user decides to turn it on.
void switchOffScriptRule(ImportedSets& result, const AbbreviationSet& set, Abbreviation& rule);

// Formatted text with its characters translated by `translate` (text, whether
// it ends the snippet): each run of equal formats keeps its format where a
// run boundary cuts no marker (both sides translate to what the whole text
// does); runs that a marker joins are translated together and take the
// first one's format.
AttributedString translateFormatted(const AttributedString& text,
                                    const std::function<QString(const QString&, bool)>& translate);

}  // namespace exchange::foreign::internal
