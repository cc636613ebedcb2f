#pragma once
// The key history is a diagnostic text that reaches logs and problem reports,
// so it never holds what the user typed: a typed character is written as its
// class. Callers append these tokens in place of characters.
#include <QString>

namespace keystroke {

// "a" letter, "9" digit, "_" white space, "." punctuation or symbol, "^"
// control character, "?" anything else (a lone surrogate, an unassigned code).
QChar keyHistoryClassOf(char32_t character);
// The classes of every character of a text, in order.
QString keyHistoryClassesOf(const QString& text);

}  // namespace keystroke
