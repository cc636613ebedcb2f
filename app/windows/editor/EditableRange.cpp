#include "windows/editor/EditableRange.h"

#include <algorithm>

#include "foundation/QMUtilities.h"

namespace editor {

TextRange EditableRange::limits() const {
    const qsizetype start = std::min(prefixLength, textLength);
    qsizetype end = textLength;
    if (suffixLength <= textLength) {
        end = std::clamp(textLength - suffixLength, start, textLength);
    }
    return {start, end - start};
}

TextRange EditableRange::restricted(TextRange range) const {
    const TextRange bounds = limits();
    const qsizetype start = std::max(bounds.location, std::min(range.location, bounds.end()));
    const qsizetype end = std::max(start, std::min(range.end(), bounds.end()));
    return {start, end - start};
}

bool EditableRange::mayDeleteBackward(TextRange selection) const {
    return (selection.length > 0 && selection.location >= prefixLength) ||
           selection.location > prefixLength;
}

bool EditableRange::mayDeleteForward(TextRange selection) const {
    const qsizetype suffixStart = textLength - suffixLength;
    return selection.location < suffixStart ||
           (selection.length > 0 && selection.end() <= suffixStart);
}

bool EditableRange::mayStepLeft(TextRange selection) const {
    return selection.length > 0 || selection.location > limits().location;
}

bool EditableRange::mayStepRight(TextRange selection) const {
    return selection.length > 0 || selection.location < limits().end();
}

bool isForbiddenInAbbreviation(QChar c) {
    if (c == QChar('\t') || c == QChar('\r') || c == QChar('\n')) {
        return false;
    }
    return c.category() == QChar::Other_Control;
}

bool containsForbiddenInAbbreviation(const QString& text) {
    return std::any_of(text.begin(), text.end(), isForbiddenInAbbreviation);
}

QString normalizedAbbreviationText(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (c == QChar(' ')) {
            result += QMUtilities::visibleSpace();
        } else if (c != QChar('\t') && c != QChar('\r') && c != QChar('\n')) {
            result += c;
        }
    }
    return result;
}

}  // namespace editor
