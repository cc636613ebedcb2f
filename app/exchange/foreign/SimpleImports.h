#pragma once
// Single-set foreign files: TypeIt4Me settings, SpellCatcher exports, the
// text substitutions a desktop exports as a property list, and Office
// autocorrect lists.
#include <QByteArray>
#include <QString>

#include "exchange/ImportedSets.h"

namespace exchange::foreign {

ImportedSets importTypeIt4MeFile(const QString& path);
ImportedSets importSpellCatcherFile(const QString& path);
ImportedSets importTextSubstitutions(const QString& path);
ImportedSets importMicrosoftACLFile(const QString& path);

// TypeIt4Me's percent markers in this application's syntax (the text's own
// braces made literal first).
QString translateTypeIt4MeText(const QString& text);

// The RTF document inside a flattened RTFD (or RTF data itself): from its
// "{\rtf" to the brace that closes it; empty when there is none.
QByteArray rtfInsideRtfd(const QByteArray& data);

}  // namespace exchange::foreign
