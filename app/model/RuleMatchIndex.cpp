#include "model/RuleMatchIndex.h"

#include <algorithm>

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

std::shared_ptr<const RuleMatchIndex> RuleMatchIndex::build(
    const QList<AbbreviationPtr>& literalRules, const QList<AbbreviationPtr>& regexRules) {
    auto index = std::make_shared<RuleMatchIndex>();
    index->literal_.assign(literalRules.begin(), literalRules.end());
    std::stable_sort(index->literal_.begin(), index->literal_.end(),
                     [](const AbbreviationPtr& a, const AbbreviationPtr& b) {
                         return a->suffixHash() < b->suffixHash();
                     });
    index->literalTails_.reserve(index->literal_.size());
    for (std::size_t i = 0; i < index->literal_.size(); ++i) {
        const AbbreviationPtr& rule = index->literal_[i];
        const QString& upper = rule->upperAbbreviation();
        LiteralTail tail;
        tail.length = static_cast<std::uint32_t>(upper.size());
        const qsizetype kept = std::min<qsizetype>(tailLength, upper.size());
        for (qsizetype k = 0; k < kept; ++k) {
            tail.units[static_cast<std::size_t>(tailLength - kept + k)] =
                upper[upper.size() - kept + k].unicode();
        }
        const QString& abbreviation = rule->abbreviation();
        const bool ascii = std::all_of(abbreviation.begin(), abbreviation.end(),
                                       [](QChar c) { return c.unicode() < 0x80; });
        if (ascii && !abbreviation.isEmpty() && TextCase::isWordCharacter(abbreviation[0].unicode())) {
            tail.wordStartLength = static_cast<std::uint32_t>(abbreviation.size());
        }
        index->literalTails_.push_back(tail);
        Range& range = index->rangeOfHash_[rule->suffixHash()];
        if (range.count == 0) {
            range.start = static_cast<std::uint32_t>(i);
        }
        ++range.count;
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
    for (std::uint32_t i = range.start; i < range.start + range.count; ++i) {
        const LiteralTail& tail = literalTails_[i];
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
        const AbbreviationPtr& rule = literal_[i];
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
    if (typed.isEmpty() || literal_.empty()) {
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
