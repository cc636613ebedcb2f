#include "model/RecentExpansionSearch.h"

#include <QCoreApplication>

#include "foundation/text/StringExtensions.h"
#include "foundation/text/TextCase.h"

namespace RecentExpansionSearch {

namespace {

QStringList& overriddenWords() {
    static QStringList words;
    return words;
}

QString& remainingWords() {
    static QString remaining;
    return remaining;
}

// A positive integer written with digits only; 0 for anything else.
qint64 positiveInteger(const QString& text) {
    if (!StringExtensions::isIntegerNumber(text)) {
        return 0;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

}  // namespace

QStringList lastWords() {
    if (!overriddenWords().isEmpty()) {
        return overriddenWords();
    }
    QString text = QCoreApplication::translate("QuickSearchController", "LAST_WORDS");
    if (text == QLatin1String("LAST_WORDS")) {
        text = QStringLiteral("last recent");
    }
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void setLastWords(const QStringList& words) {
    overriddenWords() = words;
}

qint64 numberAfterLastWord(const QString& word) {
    const QString foldedWord = TextCase::folded(word, true);
    for (const QString& last : lastWords()) {
        const QString foldedLast = TextCase::folded(last, true);
        if (foldedLast.isEmpty() || !foldedWord.startsWith(foldedLast)) {
            continue;
        }
        if (foldedWord.size() == foldedLast.size()) {
            return 0;
        }
        const qint64 number = positiveInteger(foldedWord.mid(foldedLast.size()));
        if (number > 0) {
            return number;
        }
    }
    return -1;
}

Request parse(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return {};
    }
    auto after = [&](qsizetype index) { return parts.mid(index + 1).join(QLatin1Char(' ')); };
    const qint64 x = numberAfterLastWord(parts[0]);
    if (x >= 1) {
        return {x, after(0)};
    }
    if (x == 0) {
        const qint64 number = parts.size() > 1 ? positiveInteger(parts[1]) : 0;
        return number > 0 ? Request{number, after(1)} : Request{1, after(0)};
    }
    if (parts.size() > 1 && numberAfterLastWord(parts[1]) == 0) {
        const qint64 number = positiveInteger(parts[0]);
        if (number > 0) {
            return {number, after(1)};
        }
    }
    return {};
}

qint64 lastExpansionSearch(const QString& text) {
    const Request request = parse(text);
    remainingWords() = request.remaining;
    return request.count;
}

QString searchStringWithoutLastExpansion() {
    return remainingWords();
}

}  // namespace RecentExpansionSearch
