#pragma once
// Whether a property list file holds exported text substitutions (an array
// whose first element is a dictionary with both "shortcut" and "phrase"),
// decided from a bounded part of the file: the answer is asked on the main
// thread (drops, opened documents, the import sheet's choice), before any
// import starts, so a large or hostile file must not be read whole to give
// it. Small files are read whole in any of the three forms; larger ones only
// in the XML form (their first part) and the binary form (the few objects
// the answer needs, found through the file's offset table).
#include <QByteArray>
#include <QString>

namespace exchange {

// The most bytes the probe reads of a file: small files whole, others this
// much of their beginning (XML) or a few objects (binary).
inline constexpr qint64 substitutionsProbeBytes = 256 * 1024;

bool looksLikeTextSubstitutions(const QString& path);

}  // namespace exchange
