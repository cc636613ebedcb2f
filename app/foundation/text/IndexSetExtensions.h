#pragma once
// A compact printable text form of a set of indexes: blocks of six indexes as
// one character of a 64-character alphabet (the character's position is the
// block's bit mask), digits for runs of the block written last.
#include <QString>

#include <cstdint>
#include <set>

namespace IndexSetExtensions {

using IndexSet = std::set<std::uint64_t>;

QString compactStringRepresentation(const IndexSet& indexes);
IndexSet indexSetFromCompactStringRepresentation(const QString& text);

}  // namespace IndexSetExtensions
