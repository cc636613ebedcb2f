#pragma once
// A rule's usage: counting an expansion in the application's counters and
// in its set's counts, and the usage figures the set editor shows.
//
// The counters ("Expansion Count", "Expansion Input", "Expansion Output",
// "Correction Count", "Correction Output") are 64-bit and add with
// saturation; a value written by older versions as a wrapped 32-bit number
// reads as the unsigned number it stood for.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

class Abbreviation;
class LWDefaults;

namespace RuleUsage {

void countExpansion(const Abbreviation& rule, std::uint64_t outputLength);

// A counter's value in the user defaults, or in the given store.
std::uint64_t counterValue(const QString& key);
std::uint64_t counterValue(LWDefaults& defaults, const QString& key);
void addToCounter(const QString& key, std::uint64_t amount);
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);

std::optional<QDateTime> lastUsedDate(const Abbreviation& rule);
// "<0:01", "h:mm", days with one decimal (".0" dropped) or whole days, each
// followed by the localised day suffix.
std::optional<QString> lastUsedString(const Abbreviation& rule, const QDateTime& now);
std::optional<QString> lastUsedStringForDate(const std::optional<QDateTime>& last,
                                             const QDateTime& now);
std::uint64_t useCount(const Abbreviation& rule);
QString useCountString(const Abbreviation& rule);
std::optional<std::uint64_t> useCountNumber(const Abbreviation& rule);

}  // namespace RuleUsage
