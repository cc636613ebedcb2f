#include "expansion/functions/IncludeRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "foundation/Logger.h"

namespace IncludeRegex {

namespace {

icu::UnicodeString icuText(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString qtText(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

std::unique_ptr<icu::RegexPattern> compile(const QString& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icuText(pattern), UREGEX_UWORD, parseError, status));
    if (U_FAILURE(status)) {
        Logger::logWithLevel(Logger::Trace, "Regular expression error: %@ (pattern of length %@)",
                             u_errorName(status), pattern.size());
        return nullptr;
    }
    return compiled;
}

void logTimeOut(const QString& pattern, const QString& text) {
    Logger::logWithLevel(Logger::Warning,
                         "regular expression of length %@ ran out of time on a text of length %@",
                         pattern.size(), text.size());
}

}  // namespace

QList<Range> matchRanges(const QString& pattern, const QString& text, bool* timedOut) {
    if (timedOut) {
        *timedOut = false;
    }
    QList<Range> ranges;
    const std::unique_ptr<icu::RegexPattern> compiled = compile(pattern);
    if (!compiled) {
        return ranges;
    }
    const icu::UnicodeString input = icuText(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) {
        return ranges;
    }
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    matcher->setTimeLimit(timeLimit, status);
    int32_t from = 0;
    while (from <= input.length()) {
        status = U_ZERO_ERROR;
        matcher->region(from, input.length(), status);
        if (U_FAILURE(status) || !matcher->find(status)) {
            if (status == U_REGEX_TIME_OUT) {
                logTimeOut(pattern, text);
                if (timedOut) {
                    *timedOut = true;
                }
            }
            break;
        }
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status) || end <= start) {
            break;
        }
        ranges.append({start, end - start});
        from = end;
    }
    return ranges;
}

QList<Replacement> replacements(const QString& text, const QString& pattern,
                                const QString& replacementTemplate) {
    QList<Replacement> edits;
    const std::unique_ptr<icu::RegexPattern> compiled = compile(pattern);
    if (!compiled) {
        return edits;
    }
    const icu::UnicodeString input = icuText(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status)) {
        return edits;
    }
    matcher->setTimeLimit(timeLimit, status);
    const icu::UnicodeString replacement = icuText(replacementTemplate);
    // appendReplacement writes the text since the last match, then the
    // expanded template: the template's part is what follows the former.
    icu::UnicodeString written;
    int32_t lastEnd = 0;
    while (matcher->find(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        const int32_t before = written.length() + (start - lastEnd);
        matcher->appendReplacement(written, replacement, status);
        if (U_FAILURE(status)) {
            break;
        }
        edits.append({{start, end - start}, qtText(written.tempSubString(before))});
        lastEnd = end;
    }
    if (status == U_REGEX_TIME_OUT) {
        logTimeOut(pattern, text);
        return {};
    }
    if (U_FAILURE(status)) {
        Logger::logWithLevel(Logger::Trace, "Regular expression error: %@", u_errorName(status));
        return {};
    }
    return edits;
}

}  // namespace IncludeRegex
