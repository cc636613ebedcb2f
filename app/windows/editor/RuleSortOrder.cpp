#include "windows/editor/RuleSortOrder.h"

#include <QDateTime>
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>

#include "foundation/text/StringExtensions.h"
#include "model/setlist/RuleUsage.h"

namespace editor {

QString abbreviationSortKey(const QString& abbreviation) {
    // Most abbreviations are folded already: they are shared, not copied.
    const auto unfolded = std::find_if(abbreviation.cbegin(), abbreviation.cend(),
                                       [](QChar c) { return c.toCaseFolded() != c; });
    if (unfolded == abbreviation.cend()) {
        return abbreviation;
    }
    QString key = abbreviation;
    for (qsizetype i = unfolded - abbreviation.cbegin(); i < key.size(); ++i) {
        key[i] = key[i].toCaseFolded();
    }
    return key;
}

bool ordersByTextsAlone(const QList<SortDescriptor>& descriptors) {
    return std::all_of(descriptors.begin(), descriptors.end(), [](const SortDescriptor& d) {
        return d.key == "abbreviation" || d.key == "abbreviationDisplay" || d.key == "expansionDescriptor";
    });
}

namespace {

using Column = RuleSortKeys::Column;

// Where a column's keys come from; nothing for a key the table does not know.
std::optional<RuleSortKeys::Source> sourceOf(const SortDescriptor& d) {
    using Source = RuleSortKeys::Source;
    if (d.key == "abbreviation" || d.key == "abbreviationDisplay") {
        return Source::Abbreviation;
    }
    if (d.key == "expansionDescriptor") {
        return Source::ExpansionDescriptor;
    }
    if (d.key == "optionsSymbol") {
        return Source::Options;
    }
    if (d.key == "lastUsedString") {
        return Source::LastUsed;
    }
    if (d.key == "useCountNumber") {
        return Source::UseCount;
    }
    return std::nullopt;
}

void appendKeys(Column& column, const QList<AbbreviationPtr>& rules, qsizetype from, qsizetype to) {
    using Source = RuleSortKeys::Source;
    for (qsizetype i = from; i < to; ++i) {
        const Abbreviation& rule = *rules[i];
        switch (column.source) {
            case Source::Abbreviation:
                column.texts.push_back(rule.abbreviation());
                break;
            case Source::ExpansionDescriptor:
                column.texts.push_back(rule.expansionDescriptor());
                break;
            case Source::Options:
                column.numbers.push_back(rule.optionsSortKey());
                break;
            case Source::LastUsed: {
                // By the date itself: the shown text ("0:05", "3d") does not sort.
                const std::optional<QDateTime> last = RuleUsage::lastUsedDate(rule);
                column.numbers.push_back(last ? last->toMSecsSinceEpoch()
                                              : std::numeric_limits<std::int64_t>::min());
                break;
            }
            case Source::UseCount: {
                const std::uint64_t count = RuleUsage::useCount(rule);
                column.numbers.push_back(static_cast<std::int64_t>(
                    std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max())));
                break;
            }
        }
    }
}

// Below this many rules one thread compares them; above, the list is cut
// into a part per thread (the keys are plain data by then).
constexpr std::size_t sortAloneBelow = 20000;
constexpr std::size_t maxSortThreads = 4;

std::size_t sortParts(std::size_t count) {
    if (count < sortAloneBelow) {
        return 1;
    }
    return std::min<std::size_t>(maxSortThreads, std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(part) for every part: the first on this thread, the others on
// helpers (on this thread, too, when no helper can be had).
void runInParts(std::size_t parts, const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> helpers;
    std::size_t part = 1;
    for (; part < parts; ++part) {
        try {
            helpers.emplace_back(work, part);
        } catch (const std::system_error&) {
            break;
        }
    }
    for (std::size_t left = part; left < parts; ++left) {
        work(left);
    }
    work(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// Whether no rule comes before its neighbour above.
bool inOrder(std::size_t count, const std::function<bool(std::size_t, std::size_t)>& before) {
    const std::size_t parts = sortParts(count);
    std::vector<char> partInOrder(parts, 1);
    runInParts(parts, [&](std::size_t part) {
        const std::size_t from = std::max<std::size_t>(1, part * count / parts);
        const std::size_t to = (part + 1) * count / parts;
        for (std::size_t i = from; i < to; ++i) {
            if (before(i, i - 1)) {
                partInOrder[part] = 0;
                return;
            }
        }
    });
    return std::all_of(partInOrder.begin(), partInOrder.end(), [](char held) { return held != 0; });
}

// The indexes in a stable order: each part sorted on its own thread, then
// neighbouring parts merged (a merge keeps equal rules in their order).
std::vector<std::size_t> stableOrder(std::size_t count,
                                     const std::function<bool(std::size_t, std::size_t)>& before) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t parts = sortParts(count);
    std::vector<std::size_t> runs;  // where each sorted run begins, and the end
    for (std::size_t part = 0; part <= parts; ++part) {
        runs.push_back(part * count / parts);
    }
    const auto at = [](std::vector<std::size_t>& v, std::size_t i) {
        return v.begin() + static_cast<std::ptrdiff_t>(i);
    };
    runInParts(parts, [&](std::size_t part) {
        std::stable_sort(at(order, runs[part]), at(order, runs[part + 1]), before);
    });
    std::vector<std::size_t> merged(count);
    while (runs.size() > 2) {
        const std::size_t runCount = runs.size() - 1;
        const std::size_t pairs = (runCount + 1) / 2;
        runInParts(pairs, [&](std::size_t pair) {
            const std::size_t begin = runs[2 * pair];
            const std::size_t middle = runs[std::min(2 * pair + 1, runCount)];
            const std::size_t end = runs[std::min(2 * pair + 2, runCount)];
            std::merge(at(order, begin), at(order, middle), at(order, middle), at(order, end),
                       at(merged, begin), before);
        });
        std::vector<std::size_t> fewer{0};
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            fewer.push_back(runs[std::min(2 * pair + 2, runCount)]);
        }
        runs = std::move(fewer);
        order.swap(merged);
    }
    return order;
}

}  // namespace

RuleSortKeys::RuleSortKeys(const QList<AbbreviationPtr>& rules, const QList<SortDescriptor>& descriptors)
    : RuleSortKeys(descriptors, static_cast<std::size_t>(rules.size())) {
    take(rules, 0, rules.size());
}

RuleSortKeys::RuleSortKeys(const QList<SortDescriptor>& descriptors, std::size_t count) : count_(count) {
    for (const SortDescriptor& d : descriptors) {
        if (const std::optional<Source> source = sourceOf(d)) {
            Column column;
            column.source = *source;
            column.ascending = d.ascending;
            const bool text = *source == Source::Abbreviation || *source == Source::ExpansionDescriptor;
            column.kind = text ? Kind::Text : Kind::Number;
            if (text) {
                column.texts.reserve(count);
            } else {
                column.numbers.reserve(count);
            }
            columns_.push_back(std::move(column));
        }
    }
}

void RuleSortKeys::take(const QList<AbbreviationPtr>& rules, qsizetype from, qsizetype to) {
    for (Column& column : columns_) {
        appendKeys(column, rules, from, to);
    }
}

std::optional<std::vector<std::size_t>> RuleSortKeys::sortedOrder() {
    if (columns_.empty() || count_ < 2) {
        return std::nullopt;
    }
    for (Column& column : columns_) {
        for (QString& text : column.texts) {
            text = abbreviationSortKey(text);
        }
    }
    const auto before = [this](std::size_t a, std::size_t b) {
        for (const Column& column : columns_) {
            int c = 0;
            if (column.kind == Kind::Text) {
                c = StringExtensions::numericCompare(column.texts[a], column.texts[b]);
            } else if (column.numbers[a] != column.numbers[b]) {
                c = column.numbers[a] < column.numbers[b] ? -1 : 1;
            }
            if (c != 0) {
                return column.ascending ? c < 0 : c > 0;
            }
        }
        return false;
    };
    // The rules are mostly in order already (the set was sorted when shown
    // before): one pass over neighbours instead of sorting 100,000 rules.
    if (inOrder(count_, before)) {
        return std::nullopt;
    }
    return stableOrder(count_, before);
}

QList<AbbreviationPtr> rulesInOrder(const QList<AbbreviationPtr>& rules, const std::vector<std::size_t>& order) {
    QList<AbbreviationPtr> sorted;
    sorted.reserve(static_cast<qsizetype>(order.size()));
    for (const std::size_t i : order) {
        sorted.append(rules[static_cast<qsizetype>(i)]);
    }
    return sorted;
}

bool sortRulesByDescriptors(QList<AbbreviationPtr>& rules, const QList<SortDescriptor>& descriptors) {
    const std::optional<std::vector<std::size_t>> order = RuleSortKeys(rules, descriptors).sortedOrder();
    if (!order) {
        return false;
    }
    rules = rulesInOrder(rules, *order);
    return true;
}

}  // namespace editor
