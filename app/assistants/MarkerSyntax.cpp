#include "assistants/MarkerSyntax.h"

#include <QStringList>

namespace MarkerSyntax {

namespace {

const QString ellipsis = QStringLiteral(u"\u2026");
const QString threeDots = QStringLiteral("...");

std::optional<QChar> closingQuoteFor(QChar open) {
    for (const QuotePair& pair : quotePairs()) {
        if (pair.open == open) {
            return pair.close;
        }
    }
    return std::nullopt;
}

// A "{" that opens: not escaped by a following "." and not the last character.
bool opensAt(const QString& text, qsizetype i) {
    return text.at(i) == u'{' && i + 1 < text.size() && text.at(i + 1) != u'.';
}

// A "}" that closes: not escaped by a "." before it and not at `notAt`.
bool closesAt(const QString& text, qsizetype i, qsizetype notAt) {
    return text.at(i) == u'}' && i != notAt && i > 0 && text.at(i - 1) != u'.';
}

// Trimmed, control blanks made spaces, runs of spaces shortened by the
// fixed sequence of passes that titles have always gone through.
QString normalisedTitle(const QString& title) {
    QString text = title.trimmed();
    for (QChar& c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\t') {
            c = u' ';
        }
    }
    static const QString one = QStringLiteral(" ");
    for (const qsizetype run : {2, 7, 4, 2, 2}) {
        text.replace(QString(run, u' '), one);
    }
    return text;
}

}  // namespace

const QList<QuotePair>& quotePairs() {
    static const QList<QuotePair> pairs = {
        {QChar(u'"'), QChar(u'"')},     {QChar(u'\''), QChar(u'\'')},
        {QChar(0x201C), QChar(0x201D)}, {QChar(0x00AB), QChar(0x00BB)},
        {QChar(0x2018), QChar(0x2019)}, {QChar(0x2039), QChar(0x203A)}};
    return pairs;
}

QString itemStringStartingAt(qsizetype& index, QChar delimiter, const QString& text) {
    const qsizetype length = text.size();
    if (index >= length) {
        return {};
    }
    if (const std::optional<QChar> close = closingQuoteFor(text.at(index))) {
        const qsizetype open = index;
        if (open + 1 >= length) {
            index = open + 1;
            return {};
        }
        int depth = 0;
        for (qsizetype j = open + 1; j < length; ++j) {
            const QChar c = text.at(j);
            if (opensAt(text, j)) {
                ++depth;
            } else if (closesAt(text, j, open + 1)) {
                depth = depth > 0 ? depth - 1 : 0;
            } else if (depth == 0 && c == *close) {
                if (j == length - 1) {
                    index = length;
                    return text.mid(open + 1, length - open - 2);
                }
                const QChar next = text.at(j + 1);
                if (next == u'|' || next == delimiter) {
                    index = j + 1;
                    return text.mid(open + 1, j - open - 1);
                }
            }
        }
        index = length;
        return text.mid(open + 1);
    }
    const qsizetype start = index;
    int depth = 0;
    for (qsizetype j = start; j < length; ++j) {
        const QChar c = text.at(j);
        if (opensAt(text, j)) {
            ++depth;
        } else if (closesAt(text, j, start)) {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (depth == 0 && (c == u'|' || c == delimiter)) {
            index = j;
            return text.mid(start, j - start);
        }
    }
    index = length;
    QString item = text.mid(start);
    if (item == threeDots || item == ellipsis) {
        return freeTextToken;
    }
    return item;
}

ChoiceList choicesFromString(const QString& text) {
    ChoiceList choices;
    const qsizetype length = text.size();
    qsizetype i = 0;
    while (i < length) {
        while (i < length && text.at(i).unicode() <= 32) {
            ++i;
        }
        const QString item = itemStringStartingAt(i, u':', text);
        if (item == freeTextToken) {
            choices.append(Choice{std::nullopt, std::nullopt, true});
            break;
        }
        const QString title = normalisedTitle(item);
        std::optional<QString> result;
        if (i < length && text.at(i) == u':') {
            ++i;
            result = itemStringStartingAt(i, u'|', text);
        }
        if (i < length) {
            ++i;
        }
        if (!title.isEmpty()) {
            choices.append(Choice{title, result, false});
        }
    }
    return choices;
}

QString stringFromChoices(const ChoiceList& choices) {
    QStringList parts;
    parts.reserve(choices.size());
    for (const Choice& choice : choices) {
        QString part;
        if (choice.other && !choice.result && (!choice.title || *choice.title == ellipsis)) {
            part = ellipsis;
        } else {
            part = quotedString(choice.title.value_or(QString()), QStringLiteral(":"));
        }
        if (choice.result) {
            part += u':' + quotedString(*choice.result, QStringLiteral("|"));
        }
        parts.append(part);
    }
    return parts.join(u'|');
}

QString stringWithoutNestedBraces(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    int depth = 0;
    qsizetype outerStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (opensAt(text, i)) {
            if (depth == 0) {
                outerStart = i;
                out.append(c);
            }
            ++depth;
        } else if (depth > 0 && closesAt(text, i, 0)) {
            if (--depth == 0) {
                out.append(c);
            }
        } else if (depth == 0) {
            out.append(c);
        }
    }
    if (depth > 0) {
        // An outermost pair that never closes keeps its contents.
        out.append(text.mid(outerStart + 1));
    }
    return out;
}

QString quotedString(const QString& text, const QString& terminator) {
    static const QString straight = QStringLiteral("\"");
    if (text.isEmpty()) {
        return straight + straight;
    }
    if (text == threeDots || text == ellipsis) {
        return straight + text + straight;
    }
    const QString outer = stringWithoutNestedBraces(text);
    if (outer.contains(terminator) || outer.contains(u'|')) {
        for (const QuotePair& pair : quotePairs()) {
            if (!outer.contains(QString(pair.close) + u'|') &&
                !outer.contains(QString(pair.close) + terminator)) {
                return pair.open + text + pair.close;
            }
        }
        return text;
    }
    for (const QuotePair& pair : quotePairs()) {
        if (text.startsWith(pair.open)) {
            return straight + text + straight;
        }
    }
    return text;
}

QString wrappedDefaultValue(const QString& value) {
    if (value.contains(u'<')) {
        for (const QuotePair& pair : quotePairs()) {
            if (!value.contains(QString(u'<') + pair.open)) {
                return u'<' + (pair.open + value + pair.close) + u'>';
            }
        }
        return u'<' + value + u'>';
    }
    if (!value.isEmpty()) {
        for (const QuotePair& pair : quotePairs()) {
            if (value.endsWith(pair.close)) {
                return QStringLiteral("<\"") + value + QStringLiteral("\">");
            }
        }
    }
    return u'<' + value + u'>';
}

std::optional<std::pair<QString, QString>> extractDefaultValueFromString(const QString& text) {
    const qsizetype length = text.size();
    if (length < 2 || !text.endsWith(u'>')) {
        return std::nullopt;
    }
    const QChar beforeClose = text.at(length - 2);
    for (const QuotePair& pair : quotePairs()) {
        if (pair.close != beforeClose) {
            continue;
        }
        const qsizetype at = text.left(length - 2).lastIndexOf(QString(u'<') + pair.open);
        if (at >= 0) {
            return std::pair{text.left(at), text.mid(at + 2, length - at - 4)};
        }
        break;
    }
    const qsizetype at = text.lastIndexOf(u'<');
    if (at < 0) {
        return std::nullopt;
    }
    return std::pair{text.left(at), text.mid(at + 1, length - at - 2)};
}

bool bracesOKInString(const QString& text) {
    qsizetype balance = 0;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = text.at(i);
        if (c == u'}' && (i == 0 || text.at(i - 1) != u'.')) {
            --balance;
        } else if (c == u'{' && (i == length - 1 || text.at(i + 1) != u'.')) {
            ++balance;
        }
    }
    return balance == 0;
}

QString escapedBraces(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'{') {
            out.append(QLatin1String("{."));
        } else if (c == u'}') {
            out.append(QLatin1String(".}"));
        } else {
            out.append(c);
        }
    }
    return out;
}

}  // namespace MarkerSyntax
