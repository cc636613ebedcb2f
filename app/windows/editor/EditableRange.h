#pragma once
// The part of an abbreviation the user may edit when the set gives every
// abbreviation a fixed prefix and suffix: the text is prefix + editable part
// + suffix, and caret, selection and edits stay inside the editable part.
// Pure functions over lengths and ranges, so the field that uses them
// (PreSuffixTextView) only applies their answers.
#include <QString>
#include <QtGlobal>

namespace editor {

struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

struct EditableRange {
    qsizetype textLength = 0;
    qsizetype prefixLength = 0;
    qsizetype suffixLength = 0;

    // [min(P, L), L−S clamped into [start, L]); open to L when S > L.
    TextRange limits() const;
    // The range clamped into the limits; a range wholly outside them becomes
    // an empty range at the nearer edge.
    TextRange restricted(TextRange range) const;
    // Backspace may delete: a selection starting at or after the prefix's end,
    // or a caret after it.
    bool mayDeleteBackward(TextRange selection) const;
    // Delete may delete: a caret before the suffix, or a selection ending at
    // or before it.
    bool mayDeleteForward(TextRange selection) const;
    // A single step left or right is taken only when it stays inside.
    bool mayStepLeft(TextRange selection) const;
    bool mayStepRight(TextRange selection) const;
};

// Tab, CR and LF may arrive in pasted text (they are removed afterwards);
// every other control character is refused.
bool isForbiddenInAbbreviation(QChar c);
bool containsForbiddenInAbbreviation(const QString& text);
// The field's normal form: blanks as "˽", no tabs or line breaks.
QString normalizedAbbreviationText(const QString& text);

}  // namespace editor
