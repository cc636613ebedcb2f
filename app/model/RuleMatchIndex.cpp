#include "model/RuleMatchIndex.h"

#include <algorithm>

namespace {

char16_t asciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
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
    index->literalHashes_.reserve(index->literal_.size());
    for (const AbbreviationPtr& rule : index->literal_) {
        index->literalHashes_.push_back(rule->suffixHash());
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

AbbreviationPtr RuleMatchIndex::findLiteralWithSuffix(const QString& typed,
                                                      std::uint64_t hash) const {
    const auto range = std::equal_range(literalHashes_.begin(), literalHashes_.end(), hash);
    AbbreviationPtr best;
    std::uint64_t bestLength = 0;
    for (auto it = range.first; it != range.second; ++it) {
        const AbbreviationPtr& rule = literal_[static_cast<std::size_t>(it - literalHashes_.begin())];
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

AbbreviationPtr RuleMatchIndex::findLiteral(const QString& typed) const {
    if (typed.isEmpty() || literal_.empty()) {
        return nullptr;
    }
    // Only the end of the text can hold an abbreviation's last three units.
    const QString upper = TextCase::upperCased(QStringView(typed).right(8));
    if (upper.size() >= 3) {
        if (AbbreviationPtr found = findLiteralWithSuffix(typed, Abbreviation::suffix3HashOfString(upper))) {
            return found;
        }
    }
    if (upper.size() >= 2) {
        if (AbbreviationPtr found = findLiteralWithSuffix(typed, Abbreviation::suffix2HashOfString(upper))) {
            return found;
        }
    }
    return findLiteralWithSuffix(typed, Abbreviation::suffix1HashOfString(upper));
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
