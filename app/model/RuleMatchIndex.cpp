#include "model/RuleMatchIndex.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

char16_t asciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

bool isApostropheChar(char16_t c) {
    return c == 0x0027 || c == 0x0060 || c == 0x00B4 || c == 0x2018 || c == 0x2019;
}

// Whether an ASCII abbreviation of that length that must begin a word would
// begin inside one at the end of the typed text: then it cannot match there.
// Only an ASCII ending is judged (there each typed unit is one upper-cased
// unit, so the match would start exactly length units from the end); an
// apostrophe before it is left to the matcher's elision rules.
bool startsInsideAWord(const QString& typed, std::uint32_t length) {
    const qsizetype start = typed.size() - static_cast<qsizetype>(length);
    if (start < 1) {
        return false;
    }
    for (qsizetype i = start; i < typed.size(); ++i) {
        if (typed[i].unicode() >= 0x80) {
            return false;
        }
    }
    const char16_t before = typed[start - 1].unicode();
    return !isApostropheChar(before) && TextCase::isWordCharacter(before);
}

bool isAsciiAlphanumeric(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

RuleMatchIndex::LiteralTail RuleMatchIndex::tailOf(const Abbreviation& rule) {
    const QString& abbreviation = rule.abbreviation();
    const bool ascii = std::all_of(abbreviation.begin(), abbreviation.end(),
                                   [](QChar c) { return c.unicode() < 0x80; });
    // An ASCII abbreviation upper-cases unit by unit, to as many units: its
    // tail is read from it without making the upper-cased text.
    const QString upper = ascii ? QString() : rule.upperAbbreviation();
    const QString& cased = ascii ? abbreviation : upper;
    LiteralTail tail;
    tail.length = static_cast<std::uint32_t>(cased.size());
    const qsizetype kept = std::min<qsizetype>(tailLength, cased.size());
    for (qsizetype k = 0; k < kept; ++k) {
        const char16_t unit = cased[cased.size() - kept + k].unicode();
        tail.units[static_cast<std::size_t>(tailLength - kept + k)] = ascii ? asciiUpper(unit) : unit;
    }
    if (ascii && !abbreviation.isEmpty() && TextCase::isWordCharacter(abbreviation[0].unicode())) {
        tail.wordStartLength = static_cast<std::uint32_t>(abbreviation.size());
    }
    return tail;
}

std::shared_ptr<const RuleMatchIndex> RuleMatchIndex::build(
    const QList<AbbreviationPtr>& literalRules, const QList<AbbreviationPtr>& regexRules) {
    auto index = std::make_shared<RuleMatchIndex>();
    // Ordered by hash, rules of one hash in the order given. The first key
    // after a large base's start waits for this build: the rules are read
    // once, in their own order (the order they were made in, mostly their
    // order in memory), and the hashes are sorted beside their positions,
    // not through the rules. The index keeps the rules' list as it was given
    // (shared, not copied) and their positions in the order of the hashes: a
    // copy of each rule's handle in that order touched every rule again, out
    // of order, for as long as the reading itself.
    const auto count = static_cast<std::size_t>(literalRules.size());
    index->literal_ = literalRules;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    order.reserve(count);
    index->literalTails_.reserve(count);
    for (qsizetype i = 0; i < literalRules.size(); ++i) {
        order.emplace_back(literalRules[i]->suffixHash(), static_cast<std::uint32_t>(i));
        index->literalTails_.push_back(tailOf(*literalRules[i]));
    }
    std::sort(order.begin(), order.end());
    index->hashOrder_.reserve(count);
    for (const auto& entry : order) {
        index->hashOrder_.push_back(entry.second);
    }
    // Each hash's rules are one run of the order.
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && order[end].first == order[start].first) {
            ++end;
        }
        index->rangeOfHash_.emplace(order[start].first, Range{static_cast<std::uint32_t>(start),
                                                              static_cast<std::uint32_t>(end - start)});
        start = end;
    }
    for (const AbbreviationPtr& rule : regexRules) {
        const auto position = static_cast<std::uint32_t>(index->regex_.size());
        QString tail = rule->regularExpressionLiteralTail();
        for (QChar& c : tail) {
            c = QChar(asciiUpper(c.unicode()));
        }
        if (tail.isEmpty() || !isAsciiAlphanumeric(tail.back().unicode())) {
            tail.clear();
            index->alwaysTried_.push_back(position);
        } else {
            index->byLastUnit_[tail.back().unicode()].push_back(position);
        }
        index->regex_.push_back(RegexCandidate{rule, tail});
    }
    return index;
}

AbbreviationPtr RuleMatchIndex::findWithHash(const QString& typed, const QString& upperTail,
                                             std::uint64_t hash) const {
    const auto found = rangeOfHash_.find(hash);
    if (found == rangeOfHash_.end()) {
        return nullptr;
    }
    const Range range = found->second;
    AbbreviationPtr best;
    std::uint64_t bestLength = 0;
    for (std::uint32_t k = range.start; k < range.start + range.count; ++k) {
        const std::uint32_t position = hashOrder_[k];
        const LiteralTail& tail = literalTails_[position];
        const qsizetype compared = std::min<qsizetype>(tailLength, tail.length);
        if (compared <= upperTail.size()) {
            bool endsAlike = true;
            for (qsizetype k = 1; k <= compared && endsAlike; ++k) {
                endsAlike = tail.units[static_cast<std::size_t>(tailLength - k)] ==
                            upperTail[upperTail.size() - k].unicode();
            }
            if (!endsAlike) {
                continue;
            }
        }
        if (tail.wordStartLength != 0 && startsInsideAWord(typed, tail.wordStartLength)) {
            continue;
        }
        const AbbreviationPtr& rule = literal_[position];
        if (rule->matchesPattern(typed) && rule->lengthOfMatch() > bestLength) {
            best = rule;
            bestLength = rule->lengthOfMatch();
        }
    }
    if (best) {
        best->restoreLengthOfMatch(bestLength);
    }
    return best;
}

AbbreviationPtr RuleMatchIndex::findLiteralWithSuffix(const QString& typed,
                                                      std::uint64_t hash) const {
    return findWithHash(typed, TextCase::upperCased(QStringView(typed).right(2 * tailLength)), hash);
}

AbbreviationPtr RuleMatchIndex::findLiteral(const QString& typed) const {
    if (typed.isEmpty() || literal_.isEmpty()) {
        return nullptr;
    }
    // Upper-casing is the same one code point at a time, so the end of the
    // text gives the end of its upper-cased form.
    const QString upper = TextCase::upperCased(QStringView(typed).right(2 * tailLength));
    if (upper.size() >= 3) {
        if (AbbreviationPtr found = findWithHash(typed, upper, Abbreviation::suffix3HashOfString(upper))) {
            return found;
        }
    }
    if (upper.size() >= 2) {
        if (AbbreviationPtr found = findWithHash(typed, upper, Abbreviation::suffix2HashOfString(upper))) {
            return found;
        }
    }
    return findWithHash(typed, upper, Abbreviation::suffix1HashOfString(upper));
}

AbbreviationPtr RuleMatchIndex::findRegex(const QString& typed) const {
    if (typed.isEmpty() || regex_.empty()) {
        return nullptr;
    }
    const char16_t last = typed.back().unicode();
    const auto tryRule = [&typed](const AbbreviationPtr& rule) { return rule->regExMatchesPattern(typed); };
    if (last >= 0x80) {
        // Case-insensitive patterns match some non-ASCII letters with ASCII
        // ones (the Kelvin sign with k): no shortcut.
        for (const RegexCandidate& candidate : regex_) {
            if (tryRule(candidate.rule)) {
                return candidate.rule;
            }
        }
        return nullptr;
    }
    const auto endsWithTail = [&typed](const QString& tail) {
        if (tail.size() > typed.size()) {
            return false;
        }
        const qsizetype start = typed.size() - tail.size();
        for (qsizetype i = 0; i < tail.size(); ++i) {
            const char16_t c = typed[start + i].unicode();
            if (c >= 0x80) {
                return true;  // see above: the pattern decides
            }
            if (asciiUpper(c) != tail[i].unicode()) {
                return false;
            }
        }
        return true;
    };
    // The two candidate lists merged back into the rules' order.
    const std::vector<std::uint32_t>& always = alwaysTried_;
    const std::vector<std::uint32_t>& bucket = byLastUnit_[asciiUpper(last)];
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < always.size() || b < bucket.size()) {
        std::uint32_t next = 0;
        if (b >= bucket.size() || (a < always.size() && always[a] < bucket[b])) {
            next = always[a++];
        } else {
            next = bucket[b++];
            if (!endsWithTail(regex_[next].upperTail)) {
                continue;
            }
        }
        if (tryRule(regex_[next].rule)) {
            return regex_[next].rule;
        }
    }
    return nullptr;
}

AbbreviationPtr RuleMatchIndex::find(const QString& typed) const {
    if (AbbreviationPtr literal = findLiteral(typed)) {
        return literal;
    }
    return findRegex(typed);
}
