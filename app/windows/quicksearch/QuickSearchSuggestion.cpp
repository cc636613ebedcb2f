#include "windows/quicksearch/QuickSearchSuggestion.h"

#include "foundation/text/TextCase.h"
#include "keystroke/TypingBuffer.h"

namespace quicksearch {

namespace {

bool isSuggestionSpecial(QChar c) {
    const char16_t u = c.unicode();
    return u > 32 && u != TypingBuffer::kExpansionMarker && u != TypingBuffer::kEnterMarker &&
           u != TypingBuffer::kTabMarker && u != TypingBuffer::kReturnMarker;
}

bool isSuggestionAlphanumeric(QChar c) { return c.isLetterOrNumber(); }

} // namespace

QString suggestionPatternForTypedText(const QString &typed) {
    if (typed.isEmpty())
        return {};
    const QChar last = typed.back();
    bool (*belongs)(QChar) = nullptr;
    if (isSuggestionAlphanumeric(last))
        belongs = isSuggestionAlphanumeric;
    else if (isSuggestionSpecial(last))
        belongs = [](QChar c) { return isSuggestionSpecial(c) && !isSuggestionAlphanumeric(c); };
    else
        return {};
    qsizetype start = typed.size();
    while (start > 0 && belongs(typed[start - 1]))
        --start;
    return typed.mid(start);
}

QString suggestionMatchForAbbreviation(const QString &typed, const QString &pattern, const QString &abbreviation) {
    if (pattern.isEmpty())
        return {};
    const QString folded = TextCase::folded(abbreviation, true);
    QString best = pattern;
    for (qsizetype length = pattern.size() + 1; length <= typed.size(); ++length) {
        const QString tail = typed.right(length);
        if (folded.startsWith(TextCase::folded(tail, true)))
            best = tail;
    }
    return best;
}

} // namespace quicksearch
