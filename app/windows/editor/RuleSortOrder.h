#pragma once
// The rule table's order: the sort keys it knows, and the stable sort of
// rules by them. The keys are taken from the rules on the main thread (the
// rules may change there) and compared anywhere: a set of 100,000 rules is
// sorted beside the main thread, which only takes the keys and puts the
// rules in the order found.
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "model/Abbreviation.h"

namespace editor {

// One sort key of the rule table. Stored in the settings in a small text
// form: "<column> <asc|desc>", keys separated by ";".
struct SortDescriptor {
    QString key = QStringLiteral("abbreviation");
    bool ascending = true;
    bool operator==(const SortDescriptor&) const = default;
};

// The key a rule sorts by under the abbreviation order: case folded once, so
// the sort compares digit runs by value without folding again.
QString abbreviationSortKey(const QString& abbreviation);

// Whether the descriptors order rules by their texts alone (abbreviation or
// expansion): such an order holds until the list or a rule's text changes.
bool ordersByTextsAlone(const QList<SortDescriptor>& descriptors);

// The keys of rules under descriptors (later ones break ties of earlier
// ones): texts case-insensitively with digit runs by value, options by their
// sort key, last use by date and use counts by number (never used first in
// ascending order); unknown keys are skipped.
class RuleSortKeys {
  public:
    RuleSortKeys() = default;
    // Reads the rules: on the main thread. Texts are taken as they are (they
    // share the rules' strings); their folding is left to sortedOrder().
    RuleSortKeys(const QList<AbbreviationPtr>& rules, const QList<SortDescriptor>& descriptors);
    // The same taken a piece at a time (the keys of 100,000 rules hold the
    // main thread for tens of milliseconds): none taken yet of `count`
    // rules; take() each piece in order, from the first rule to the last.
    RuleSortKeys(const QList<SortDescriptor>& descriptors, std::size_t count);
    void take(const QList<AbbreviationPtr>& rules, qsizetype from, qsizetype to);
    // Any thread, once: where each rule goes in the stable order (the rule
    // at position i of the sorted list is the rule at sortedOrder()[i] of
    // the list the keys were taken from); nothing when the rules are in
    // that order already or no key applies.
    std::optional<std::vector<std::size_t>> sortedOrder();
    // Whether both hold the same keys (taken, not yet sorted): an order
    // found from one holds for rules whose keys are the other.
    bool operator==(const RuleSortKeys&) const = default;

    enum class Kind { Text, Number };
    enum class Source { Abbreviation, ExpansionDescriptor, Options, LastUsed, UseCount };
    struct Column {
        Source source = Source::Abbreviation;
        Kind kind = Kind::Text;
        bool ascending = true;
        std::vector<QString> texts;
        std::vector<std::int64_t> numbers;
        bool operator==(const Column&) const = default;
    };

  private:
    std::size_t count_ = 0;
    std::vector<Column> columns_;
};

// The rules in a sorted order found by RuleSortKeys.
QList<AbbreviationPtr> rulesInOrder(const QList<AbbreviationPtr>& rules, const std::vector<std::size_t>& order);

// Sorts rules by every descriptor in turn on this thread (see RuleSortKeys).
// Answers whether the order changed (false: the rules were in order already).
bool sortRulesByDescriptors(QList<AbbreviationPtr>& rules, const QList<SortDescriptor>& descriptors);

}  // namespace editor
