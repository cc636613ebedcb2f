#pragma once
// Formatted text that other programs stored as an archived attributed string
// (a keyed archive of a string with runs of attributes: fonts, colours,
// underline, strike-through). Only the classes of such text are decoded; an
// archive naming any other class is refused, and the size, count and depth
// limits of the archive reader hold.
#include <QByteArray>
#include <QVariant>

#include <optional>

#include "foundation/text/AttributedString.h"

namespace exchange::foreign {

// The text of an archive whose root object is an attributed string; nothing
// when the data is no such archive or names classes outside the text's own.
std::optional<AttributedString> attributedStringFromArchive(const QByteArray& data);

// An attributed string already decoded by the archive reader, either as an
// object of an allowed class or, from the tolerant reader, as a dictionary
// naming its class under "$className".
std::optional<AttributedString> attributedStringFromDecoded(const QVariant& value);

}  // namespace exchange::foreign
