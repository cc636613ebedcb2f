#pragma once
// Search texts that ask for the most recently expanded rules: a last-word
// ("last", "recent" or its translation) alone asks for one, with a number
// glued to it or standing before or after it for that many; the words after
// the request remain as an ordinary search. The set editor's filter and
// quick search read requests here alike.
#include <QString>
#include <QStringList>

namespace RecentExpansionSearch {

// The words that ask for recent expansions (the translation of
// "LAST_WORDS", blank-separated; English when there is none).
QStringList lastWords();
// Replaces the last-words (tests); an empty list brings back the translation.
void setLastWords(const QStringList& words);

// 0 when the word is exactly a last-word (ignoring case and diacritics); the
// number glued to a last-word when it is an integer above 0; -1 otherwise.
qint64 numberAfterLastWord(const QString& word);

struct Request {
    qint64 count = 0;     // 0: the text asks for no recent expansions
    QString remaining;    // the words after the request, single blanks between
};
Request parse(const QString& text);

// The count the text asks for (0 for none); remembers the remaining words
// for searchStringWithoutLastExpansion. Main thread only.
qint64 lastExpansionSearch(const QString& text);
QString searchStringWithoutLastExpansion();

}  // namespace RecentExpansionSearch
