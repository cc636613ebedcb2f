// Whether the typed text ends with the rule's abbreviation (literal or
// regular expression), the expansion with the typed case carried over, the
// backspace markers before an expansion, and the pair conflict test.
#include <QRegularExpression>

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"

namespace {

// The expansion processor's marks around a special piece (a named key, a
// delay, a menu...): text between them is never upper-cased.
const QString separatorBeginMark = QStringLiteral("[\u29E8:[");
const QString separatorEndMark = QStringLiteral("]:\u29E9]");

bool isAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isApostrophe(char16_t c) {
    return c == 0x0027 || c == 0x0060 || c == 0x00B4 || c == 0x2018 || c == 0x2019;
}

icu::UnicodeString icuText(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

// Where the text ends with the upper-cased abbreviation when both are
// upper-cased with TextCase::upperCased; -1 when it does not.
qsizetype caseInsensitiveSuffixStart(const QString& typed, const QString& abbreviation,
                                     const QString& upperAbbreviation) {
    if (abbreviation.size() <= typed.size()) {
        const QStringView tail = QStringView(typed).right(abbreviation.size());
        if (isAscii(tail) && isAscii(abbreviation)) {
            return tail.compare(abbreviation, Qt::CaseInsensitive) == 0
                       ? typed.size() - abbreviation.size()
                       : -1;
        }
    }
    // Upper-casing may change lengths (a sharp s becomes two letters): compare
    // the upper-cased forms and map the start back to the typed text.
    const qsizetype window =
        std::min<qsizetype>(typed.size(), 2 * upperAbbreviation.size() + 2);
    const qsizetype windowStart = typed.size() - window;
    const TextCase::MappedText upper = TextCase::upperCasedWithOrigins(QStringView(typed).right(window));
    if (!upper.text.endsWith(upperAbbreviation)) {
        return -1;
    }
    const qsizetype start = upper.text.size() - upperAbbreviation.size();
    if (start > 0 && upper.origin[static_cast<std::size_t>(start)] ==
                         upper.origin[static_cast<std::size_t>(start - 1)]) {
        return -1;  // the match would begin inside one typed character
    }
    return windowStart + upper.sourceStart(start);
}

// The literal text at the end of a pattern that every match must end with:
// trailing letters and digits that no quantifier, escape or alternation can
// make optional. Empty when that is not certain.
QString literalTailOf(const QString& pattern, bool commentsMode) {
    if (commentsMode || pattern.contains(QLatin1Char('|'))) {
        return {};
    }
    qsizetype start = pattern.size();
    while (start > 0) {
        const QChar c = pattern[start - 1];
        if (c.unicode() < 0x80 && c.isLetterOrNumber()) {
            --start;
        } else {
            break;
        }
    }
    QString tail = pattern.mid(start);
    if (tail.isEmpty() || start == 0) {
        return tail;
    }
    // Count the backslashes before the run: an odd number escapes its first
    // character. Escapes without an argument (\d, \w, \s, \b...) take only
    // that character; any other (\x41, \u00E9, \p, \N, \k, \0...) makes the
    // run uncertain.
    qsizetype slashes = 0;
    for (qsizetype i = start - 1; i >= 0 && pattern[i] == QLatin1Char('\\'); --i) {
        ++slashes;
    }
    if (slashes % 2 == 1) {
        static const QString simpleEscapes = QStringLiteral("dDwWsSbBAzZGRXhHvV");
        if (!simpleEscapes.contains(tail[0])) {
            return {};
        }
        tail.remove(0, 1);
    }
    return tail;
}

}  // namespace

RegexPatternHolder::RegexPatternHolder(std::unique_ptr<icu::RegexPattern> pattern,
                                       QString literalTail, bool caseInsensitive)
    : pattern_(std::move(pattern)),
      literalTail_(std::move(literalTail)),
      caseInsensitive_(caseInsensitive) {}

RegexPatternHolder::~RegexPatternHolder() = default;

bool Abbreviation::matchesPattern(const QString& typed) {
    lengthOfMatch_ = 0;
    if (typed.isEmpty() || abbreviation_.isEmpty()) {
        return false;
    }
    qsizetype location = -1;
    if (caseMeaning() == CaseMatch) {
        if (typed.endsWith(abbreviation_)) {
            location = typed.size() - abbreviation_.size();
        }
    } else {
        location = caseInsensitiveSuffixStart(typed, abbreviation_, upperAbbreviation());
    }
    if (location < 0) {
        return false;
    }
    restoreLengthOfMatch(static_cast<std::uint64_t>(typed.size() - location));
    if (location == 0) {
        return true;
    }
    // Only an abbreviation that begins with a word character must begin a word.
    if (!TextCase::isWordCharacter(abbreviation_[0].unicode())) {
        return true;
    }
    const char16_t before = typed[location - 1].unicode();
    if (location >= 2 && isApostrophe(before)) {
        const char16_t beforeApostrophe = typed[location - 2].unicode();
        Logger::logWithLevel(Logger::Trace, "apo, pre=%@", location - 1);
        if (TextCase::isLetter(beforeApostrophe) &&
            !frenchPrefixEndsInPatternBeforeIndex(typed, location - 1)) {
            lengthOfMatch_ = 0;
            return false;
        }
        return true;
    }
    if (TextCase::isWordCharacter(before)) {
        lengthOfMatch_ = 0;
        return false;
    }
    return true;
}

void Abbreviation::restoreLengthOfMatch(std::uint64_t length) {
    lengthOfMatch_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX));
}

bool Abbreviation::frenchPrefixEndsInPatternBeforeIndex(QStringView typed, qsizetype index) {
    static const char* const prefixes[] = {"c",     "d",     "j",      "l",      "m",     "n",
                                           "s",     "t",     "qu",     "entr",   "prud",  "jusqu",
                                           "lorsqu", "presqu", "puisqu", "quelqu", "quoiqu"};
    for (const char* prefix : prefixes) {
        const QLatin1String p(prefix);
        const qsizetype n = p.size();
        if (n > index) {
            return false;
        }
        if (typed.mid(index - n, n).compare(p, Qt::CaseInsensitive) == 0) {
            if (n == index || !TextCase::isAlphanumeric(typed[index - n - 1].unicode())) {
                return true;
            }
        }
    }
    return false;
}

std::shared_ptr<const RegexPatternHolder> Abbreviation::compiledPattern() const {
    const int meaning = caseMeaning();  // runs the deferred adjustment first
    if (const Seldom* held = seldom()) {
        if (std::shared_ptr<const RegexPatternHolder> pattern = held->pattern.load()) {
            return pattern;
        }
    }
    if (containingSet_ == nullptr) {
        return nullptr;
    }
    QString text = abbreviation_;
    const QStringList templates = containingSet_->patternTemplates();
    for (qsizetype i = 0; i + 1 < templates.size(); i += 2) {
        text.replace(templates[i], templates[i + 1]);
    }
    QString withoutEnd = text;
    if (!text.endsWith(QLatin1String("\\z"))) {
        text.append(QLatin1String("\\z"));
    } else {
        withoutEnd.chop(2);
    }
    const bool caseInsensitive = meaning != CaseMatch;
    uint32_t flags = UREGEX_UWORD;
    if (caseInsensitive) {
        flags |= UREGEX_CASE_INSENSITIVE;
    }
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icuText(text), flags, parseError, status));
    const bool tracing = Logger::isEnabled(Logger::Trace);
    if (tracing) {
        Logger::logWithLevel(Logger::Trace, "REGEX of %@ (%@ characters)", uuid(), text.size());
    }
    std::shared_ptr<const RegexPatternHolder> compiled;
    if (U_FAILURE(status) || !pattern) {
        if (tracing) {
            Logger::logWithLevel(Logger::Trace, "REGEX ERROR = %@ in %@", u_errorName(status),
                                 uuid());
        }
        compiled = std::make_shared<const RegexPatternHolder>(nullptr, QString(), caseInsensitive);
    } else {
        static const QRegularExpression commentsFlag(QStringLiteral("\\(\\?[A-Za-z-]*x"));
        const bool commentsMode = commentsFlag.match(withoutEnd).hasMatch();
        compiled = std::make_shared<const RegexPatternHolder>(
            std::move(pattern), literalTailOf(withoutEnd, commentsMode), caseInsensitive);
    }
    // A reader that compiled the same pattern meanwhile wins; both are equal.
    std::shared_ptr<const RegexPatternHolder> expected;
    if (!seldomMade().pattern.compare_exchange_strong(expected, compiled)) {
        return expected;
    }
    return compiled;
}

std::shared_ptr<const RegexPatternHolder> Abbreviation::regularExpression() const {
    if (regularExpressionTimedOut()) {
        return nullptr;
    }
    std::shared_ptr<const RegexPatternHolder> compiled = compiledPattern();
    if (!compiled || compiled->pattern() == nullptr) {
        return nullptr;
    }
    return compiled;
}

void Abbreviation::clearRegularExpression() {
    if (Seldom* held = seldom_.load(std::memory_order_acquire)) {
        held->pattern.store(nullptr);
    }
    flags_.fetch_and(~patternTimedOutBit, std::memory_order_acq_rel);
}

bool Abbreviation::regularExpressionTimedOut() const {
    return (flags() & patternTimedOutBit) != 0;
}

QString Abbreviation::regularExpressionErrorMessage() const {
    if (!isRegularExpression()) {
        return {};
    }
    if (regularExpressionTimedOut()) {
        return QStringLiteral("Regular Expression Too Slow");
    }
    if (regularExpression() == nullptr) {
        return QStringLiteral("Invalid Regular Expression");
    }
    return {};
}

QString Abbreviation::regularExpressionLiteralTail() const {
    const std::shared_ptr<const RegexPatternHolder> compiled = regularExpression();
    return compiled ? compiled->literalTail() : QString();
}

bool Abbreviation::regExMatchesPattern(const QString& typed) {
    if (!isRegularExpression()) {
        return false;
    }
    lengthOfMatch_ = 0;
    const std::shared_ptr<const RegexPatternHolder> compiled = regularExpression();
    if (!compiled) {
        return false;
    }
    const icu::UnicodeString input = icuText(typed);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->pattern()->matcher(input, status));
    if (U_FAILURE(status)) {
        return false;
    }
    // Patterns come from other hosts and subscriptions: one that backtracks
    // for ever must not hang the keyboard.
    matcher->setTimeLimit(regexTimeLimit, status);
    const bool found = matcher->find(status);
    if (status == U_REGEX_TIME_OUT) {
        const std::uint32_t before = flags_.fetch_or(patternTimedOutBit, std::memory_order_acq_rel);
        if ((before & patternTimedOutBit) == 0) {
            Logger::logWithLevel(Logger::Warning,
                                 "regular expression of rule %@ ran out of time on %@ typed "
                                 "characters; the rule is off until it is edited",
                                 uuid(), typed.size());
        }
        return false;
    }
    if (!found || U_FAILURE(status)) {
        return false;
    }
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status) || end - start == 0 || end != input.length()) {
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "regex start: %@, length: %@", start, end - start);
    const auto& services = RuleModelServices::current();
    QStringList groups;
    const int32_t count = matcher->groupCount();
    for (int32_t g = 0; g <= count; ++g) {
        const int32_t s = matcher->start(g, status);
        const int32_t e = matcher->end(g, status);
        if (U_FAILURE(status) || s < 0) {
            status = U_ZERO_ERROR;
            groups.append(QString(""));
            continue;
        }
        groups.append(services.removeModifierStrings(typed.mid(s, e - s)));
    }
    services.setCaptureGroups(groups);
    restoreLengthOfMatch(static_cast<std::uint64_t>(end - start));
    return true;
}

QString Abbreviation::matchedPattern() const {
    const auto& services = RuleModelServices::current();
    const QString buffer = services.typingBufferText();
    if (!buffer.isEmpty() && static_cast<std::uint64_t>(buffer.size()) >= lengthOfMatch_) {
        return services.removeModifierStrings(buffer.right(static_cast<qsizetype>(lengthOfMatch_)));
    }
    return services.removeModifierStrings(QString(""));
}

int Abbreviation::letterCount(QStringView text) {
    int count = 0;
    for (const QChar c : text) {
        if (TextCase::isCasedLetter(c.unicode()) && ++count == 2) {
            break;
        }
    }
    return count;
}

bool Abbreviation::canMatchCase() const {
    return letterCount(abbreviation_) != 0;
}

bool Abbreviation::canApplyCaseWithAbbreviation(QStringView text) const {
    return expansionType() != PictureType && letterCount(text) != 0 &&
           letterCount(expansionString()) != 0;
}

std::uint64_t Abbreviation::backspacesBeforeExpansion() const {
    static const QString keyMarker = QStringLiteral("{key:");
    std::uint64_t description = 0;
    std::uint64_t count = 0;
    const QString whole = expansionString();
    QStringView rest(whole);
    while (rest.startsWith(keyMarker)) {
        const qsizetype close = rest.indexOf(QLatin1Char('}'));
        if (close < 2 || rest[close - 1].unicode() != 0x232B) {
            break;
        }
        std::uint64_t markerCount = 0;
        const QChar kind = rest[close - 2];
        if (kind == QLatin1Char(':')) {
            markerCount = 1;
        } else if (kind == QLatin1Char('*') && close - 2 >= keyMarker.size()) {
            const QString number = rest.mid(keyMarker.size(), close - 2 - keyMarker.size()).toString();
            // A count that reads as a negative number would wrap around to an
            // endless run of deletions: it counts as 0, which ends the markers.
            const std::int64_t value = StringExtensions::numericValue(number);
            markerCount = value > 0 ? static_cast<std::uint64_t>(value) : 0;
            if (markerCount == 0) {
                break;
            }
        } else {
            break;
        }
        description += static_cast<std::uint64_t>(close + 1);
        count = std::min<std::uint64_t>(count + markerCount, maximumBackspaces);
        rest = rest.mid(close + 1);
    }
    lengthOfBackspaceDescription_.store(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(description, UINT32_MAX)));
    return count;
}

std::uint64_t Abbreviation::lengthOfBackspaceDescription() const {
    backspacesBeforeExpansion();
    return lengthOfBackspaceDescription_.load();
}

void Abbreviation::translateToUppercaseOutsideMarkers(AttributedString& text) {
    qsizetype position = 0;
    const auto upperFrom = [&text](qsizetype start, qsizetype end) {
        AttributedString::Range range{start, end - start};
        if (range.length > 0) {
            text.convertRangeToUpperCase(range);
        }
        return range.location + range.length;  // the end after the change
    };
    while (true) {
        const qsizetype begin = text.string().indexOf(separatorBeginMark, position);
        if (begin < 0) {
            upperFrom(position, text.length());
            return;
        }
        const qsizetype beginAfter = upperFrom(position, begin);
        const qsizetype end =
            text.string().indexOf(separatorEndMark, beginAfter + separatorBeginMark.size());
        if (end < 0) {
            upperFrom(beginAfter + separatorBeginMark.size(), text.length());
            return;
        }
        position = end + separatorEndMark.size();
    }
}

AttributedString Abbreviation::expansionForPattern(const std::optional<QString>& typed) const {
    const auto& services = RuleModelServices::current();
    QString pattern = typed.value_or(QString());
    if (pattern.isEmpty()) {
        pattern = services.quickSearchString();
        Logger::logWithLevel(Logger::Trace, "QuickSearch pattern of %@ characters", pattern.size());
    }
    AttributedString expanded = services.processExpansion(*this, pattern);
    const QString plain = expanded.string();

    const bool ignoreCapsLock =
        LWDefaults::userDefaults().boolForKey(QStringLiteral("ignoreCapsLock"));
    Logger::logWithLevel(Logger::Trace, "Check alpha lock (ignore=%@)", ignoreCapsLock ? 1 : 0);
    if (!ignoreCapsLock && services.capsLockOn()) {
        translateToUppercaseOutsideMarkers(expanded);
        return expanded;
    }
    if (caseMeaning() != CaseApply || pattern.isEmpty()) {
        return expanded;
    }
    if (letterCount(pattern) == 2 && pattern == TextCase::upperCased(pattern)) {
        translateToUppercaseOutsideMarkers(expanded);
        return expanded;
    }
    // The case of the first cased letter typed goes to the expansion's first
    // cased letter.
    const auto firstCased = [](const QString& text) -> qsizetype {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (TextCase::isCasedLetter(text[i].unicode())) {
                return i;
            }
        }
        return -1;
    };
    const qsizetype i = firstCased(pattern);
    if (i < 0) {
        return expanded;
    }
    const qsizetype j = firstCased(plain);
    if (j < 0) {
        return expanded;
    }
    const char16_t typedLetter = pattern[i].unicode();
    const char16_t expansionLetter = plain[j].unicode();
    const bool typedUpper = static_cast<char16_t>(u_toupper(typedLetter)) == typedLetter;
    const bool expansionUpper =
        static_cast<char16_t>(u_toupper(expansionLetter)) == expansionLetter;
    if (typedUpper != expansionUpper) {
        const auto replacement = static_cast<char16_t>(typedUpper ? u_toupper(expansionLetter)
                                                                  : u_tolower(expansionLetter));
        expanded.replaceCharacterAtIndex(j, QChar(replacement));
    }
    return expanded;
}

bool Abbreviation::conflictsWith(const Abbreviation& other) const {
    const std::uint32_t common = conflictMap_ & other.conflictMap_;
    if (common != conflictMap_ && common != other.conflictMap_) {
        return false;
    }
    return conflictsWithConsideringCaseWholeWord(other.abbreviation(),
                                                 other.caseMeaning() == CaseMatch,
                                                 other.wholeWord());
}

bool Abbreviation::canConflict() const {
    return !abbreviation_.isEmpty() && !abbreviation_.contains(QLatin1Char('\t')) &&
           !isStrikeThrough() && !isRegularExpression();
}

bool Abbreviation::yieldsInConflictTo(const Abbreviation& other) const {
    // The same measure as the conflict test's: the longer text is the one
    // searched, the shorter the one found in it.
    const qsizetype mine = abbreviation_.size();
    const qsizetype theirs = other.abbreviation().size();
    if (mine != theirs) {
        return mine > theirs;
    }
    const int order = uuid().compare(other.uuid());
    return order != 0 ? order > 0 : this > &other;
}

bool Abbreviation::conflictsWithConsideringCaseWholeWord(const QString& other,
                                                         bool consideringCase,
                                                         bool wholeWordOption) const {
    if (isRegularExpression()) {
        return false;
    }
    const bool caseSensitive = caseMeaning() == CaseMatch && consideringCase;
    const bool otherIsLonger = other.size() > abbreviation_.size();
    const QString& needle = otherIsLonger ? abbreviation_ : other;
    const QString& haystack = otherIsLonger ? other : abbreviation_;
    const bool flag = otherIsLonger ? wholeWord() : wholeWordOption;
    if (needle.isEmpty()) {
        return false;
    }
    // Occurrences as (start, end) in the haystack. Case-insensitive search
    // compares the upper-cased forms, as the matcher does.
    const bool plain = caseSensitive || (isAscii(needle) && isAscii(haystack));
    const TextCase::MappedText upperHaystack =
        plain ? TextCase::MappedText() : TextCase::upperCasedWithOrigins(haystack);
    const QString upperNeedle = plain ? QString() : TextCase::upperCased(needle);
    const auto next = [&](qsizetype from, qsizetype& start, qsizetype& end) {
        if (plain) {
            start = haystack.indexOf(needle, from,
                                     caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
            end = start + needle.size();
            return start;
        }
        const qsizetype found = upperHaystack.text.indexOf(upperNeedle, from);
        if (found < 0) {
            return found;
        }
        start = upperHaystack.sourceStart(found);
        end = upperHaystack.sourceEnd(found + upperNeedle.size(), haystack.size());
        return found;
    };
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype found = next(0, start, end);
    while (found >= 0) {
        if (start == 0 || !TextCase::isWordCharacter(haystack[start - 1].unicode())) {
            if (!flag || end >= haystack.size() ||
                !TextCase::isWordCharacter(haystack[end].unicode())) {
                return true;
            }
        }
        found = next(found + 1, start, end);
    }
    return false;
}
