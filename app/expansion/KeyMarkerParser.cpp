#include "expansion/KeyMarkerParser.h"

#include "foundation/Logger.h"

#include <QStringList>

#include <array>

namespace KeyMarkerParser {

namespace {

constexpr int kReturn = 36, kTab = 48, kSpace = 49, kDelete = 51, kEscape = 53, kKeypadDecimal = 65,
              kKeypadMultiply = 67, kKeypadPlus = 69, kClear = 71, kKeypadDivide = 75, kEnter = 76,
              kKeypadMinus = 78, kKeypadEquals = 81, kHome = 115, kPageUp = 116, kForwardDelete = 117,
              kEnd = 119, kPageDown = 121, kLeft = 123, kRight = 124, kDown = 125, kUp = 126;

constexpr std::array<int, 19> kFunctionKeys = {122, 120, 99,  118, 96,  97,  98,  100, 101, 109,
                                               103, 111, 105, 107, 113, 106, 64,  79,  80};

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
bool isIntegerNumber(const QString &text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

bool isClosingQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x201C) || c == QChar(0x201D);
}
bool isOpeningQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x201C) || c == QChar(0x201E);
}

std::optional<int> keypadKey(QChar k) {
    if (isDigit(k)) {
        const int digit = k.unicode() - '0';
        return digit <= 7 ? 82 + digit : 91 + (digit - 8);
    }
    switch (k.unicode()) {
    case ',':
    case '.':
        return kKeypadDecimal;
    case '*':
        return kKeypadMultiply;
    case '+':
        return kKeypadPlus;
    case '-':
        return kKeypadMinus;
    case '/':
        return kKeypadDivide;
    case '=':
        return kKeypadEquals;
    default:
        return std::nullopt;
    }
}

std::optional<int> symbolKey(QChar c) {
    switch (c.unicode()) {
    case 0x02FD: return kSpace;         // ˽
    case 0x2196: return kHome;          // ↖
    case 0x2198: return kEnd;           // ↘
    case 0x21A9: return kReturn;        // ↩
    case 0x21DE: return kPageUp;        // ⇞
    case 0x21DF: return kPageDown;      // ⇟
    case 0x21E0: return kLeft;          // ⇠
    case 0x21E1: return kUp;            // ⇡
    case 0x21E2: return kRight;         // ⇢
    case 0x21E3: return kDown;          // ⇣
    case 0x21E5: return kTab;           // ⇥
    case 0x2324: return kEnter;         // ⌤
    case 0x2326: return kForwardDelete; // ⌦
    case 0x2327: return kClear;         // ⌧
    case 0x232B: return kDelete;        // ⌫
    case 0x238B: return kEscape;        // ⎋
    default: return std::nullopt;
    }
}

// A key name matched by its beginning; "period" asks for the character.
struct NamedKey {
    std::optional<int> keyCode;
    bool period = false;
};
std::optional<NamedKey> namedKey(const QString &word) {
    const QString w = word.toLower();
    const auto starts = [&w](const char *prefix) { return w.startsWith(QLatin1String(prefix)); };
    if (starts("esc")) return NamedKey{kEscape};
    if (starts("sp")) return NamedKey{kSpace};
    if (starts("ret")) return NamedKey{kReturn};
    if (starts("tab")) return NamedKey{kTab};
    if (starts("ent")) return NamedKey{kEnter};
    if (starts("b")) return NamedKey{kDelete};
    if (starts("cl")) return NamedKey{kClear};
    if (starts("up")) return NamedKey{kUp};
    if (starts("dow") || starts("dn")) return NamedKey{kDown};
    if (starts("le")) return NamedKey{kLeft};
    if (starts("ri")) return NamedKey{kRight};
    if (starts("hom")) return NamedKey{kHome};
    if (starts("end")) return NamedKey{kEnd};
    if (starts("period")) return NamedKey{std::nullopt, true};
    if (starts("p")) return NamedKey{w.contains(QLatin1Char('u')) ? kPageUp : kPageDown};
    if (starts("del")) return NamedKey{w.contains(QLatin1Char('f')) ? kForwardDelete : kDelete};
    return std::nullopt;
}

int firstFound(const KeyLookup &lookup, QChar ch) {
    const QString text(ch);
    for (int code : {lookup.keyLabeled ? lookup.keyLabeled(text) : -1,
                     lookup.commandKeyLabeled ? lookup.commandKeyLabeled(text) : -1,
                     lookup.keyTyping ? lookup.keyTyping(ch.unicode()) : -1}) {
        if (code >= 0)
            return code;
    }
    return -1;
}

std::uint32_t modifiersOf(QString text) {
    text.replace(QChar(0x21E7), QLatin1String(" shift "));
    text.replace(QChar(0x2318), QLatin1String(" command "));
    text.replace(QChar(0x2303), QLatin1String(" control "));
    text.replace(QChar(0x2325), QLatin1String(" option "));
    text = text.toLower();
    std::uint32_t flags = 0;
    QString piece;
    const auto take = [&] {
        if (piece.startsWith(QLatin1Char('s'))) {
            flags |= shiftFlag;
        } else if (piece.startsWith(QLatin1Char('o')) || piece.startsWith(QLatin1Char('a'))) {
            flags |= optionFlag;
        } else if (piece.startsWith(QLatin1Char('c'))) {
            const bool control = piece.contains(QLatin1Char('t')) || piece.contains(QLatin1Char('r')) ||
                                 piece.contains(QLatin1Char('l'));
            flags |= control ? controlFlag : commandFlag;
        }
        piece.clear();
    };
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            piece += c;
        else
            take();
    }
    take();
    return flags;
}

} // namespace

QString modifierStringForFlags(std::uint32_t flags) {
    QString text;
    if (flags & shiftFlag)
        text += QLatin1Char('S');
    if (flags & optionFlag)
        text += QLatin1Char('A');
    if (flags & commandFlag)
        text += QLatin1Char('C');
    if (flags & controlFlag)
        text += QLatin1Char('^');
    return text;
}

Components componentsOfKeyMarker(const QString &marker, const KeyLookup &lookup) {
    Components result;
    result.original = marker;
    QString b = marker.mid(5, marker.size() - 6);
    const bool debugging = b.startsWith(QLatin1Char('!'));
    if (debugging)
        b.remove(0, 1);
    if (b.isEmpty()) {
        result.error = QStringLiteral("(missing key)");
        return result;
    }
    const qsizetype star = b.indexOf(QLatin1Char('*'));
    if (star >= 0 && star != b.size() - 1 && isIntegerNumber(b.left(star))) {
        bool ok = false;
        const qlonglong n = b.left(star).toLongLong(&ok);
        if (!ok || n > 999)
            result.repeat = 1000;
        else if (n >= 2)
            result.repeat = int(n);
        b = b.mid(star + 1);
    }

    const qsizetype l = b.size();
    const QChar c = b.at(l - 1);
    QString modifierText;
    std::optional<int> keyCode;
    std::optional<QChar> lookupChar;  // a plain character still to find on the layout

    if (isClosingQuote(c)) {
        if (l >= 3 && isOpeningQuote(b.at(l - 3))) {
            lookupChar = b.at(l - 2);
            modifierText = b.left(l - 3);
        } else {
            lookupChar = c;
            modifierText = b.left(l - 1);
        }
        result.character = lookupChar;
    } else if (c == QLatin1Char(']')) {
        std::optional<QChar> k;
        if (l >= 3 && b.at(l - 3) == QLatin1Char('[')) {
            k = b.at(l - 2);
            modifierText = b.left(l - 3);
        } else if (l >= 5 && b.at(l - 5) == QLatin1Char('[') && b.at(l - 4) == QLatin1Char(' ') &&
                   b.at(l - 2) == QLatin1Char(' ')) {
            k = b.at(l - 3);
            modifierText = b.left(l - 5);
        }
        if (k) {
            result.character = *k;
            keyCode = keypadKey(*k);
            if (!keyCode) {
                Logger::logWithLevel(Logger::Trace, "unknown keypad key [%@] = %@", QString(*k),
                                     QString::number(k->unicode(), 16).toUpper());
                lookupChar = *k;
            }
        } else {
            lookupChar = c;
            result.character = c;
            modifierText = b.left(l - 1);
        }
    } else if (isDigit(c)) {
        qsizetype start = l - 1;
        while (start > 0 && isDigit(b.at(start - 1)))
            --start;
        const QString digits = b.mid(start, l - start);
        const QChar prefix = start > 0 ? b.at(start - 1) : QChar();
        result.character = c;
        if (prefix == QLatin1Char('F') || prefix == QLatin1Char('f')) {
            const int number = digits.size() > 3 ? 1000 : digits.toInt();
            if (number == 0 || number >= 20) {
                result.error = QStringLiteral("(invalid function key)");
                return result;
            }
            keyCode = kFunctionKeys[number - 1];
            modifierText = b.left(start - 1);
        } else if (prefix == QLatin1Char('#') || digits.size() >= 2) {
            const int code = digits.size() > 4 ? 100000 : digits.toInt();
            if (code >= 128) {
                result.error = QStringLiteral("(invalid key code)");
                return result;
            }
            keyCode = code;
            modifierText = b.left(prefix == QLatin1Char('#') ? start - 1 : start);
        } else {
            lookupChar = c;
            modifierText = b.left(l - 1);
        }
    } else if (isLetter(c)) {
        qsizetype start = l - 1;
        while (start > 0 && isLetter(b.at(start - 1)))
            --start;
        const QString word = b.mid(start, l - start);
        modifierText = b.left(start);
        if (word.size() == 1) {
            lookupChar = c;
            result.character = c;
        } else {
            const std::optional<NamedKey> named = namedKey(word);
            if (!named) {
                result.error = QStringLiteral("(cannot find key name)");
                return result;
            }
            if (named->period) {
                lookupChar = QLatin1Char('.');
                result.character = QLatin1Char('.');
            } else {
                keyCode = named->keyCode;
                result.character = c;
            }
        }
    } else {
        modifierText = b.left(l - 1);
        keyCode = symbolKey(c);
        if (keyCode) {
            result.character = QChar(0);
        } else {
            lookupChar = c;
            result.character = c;
        }
    }

    std::optional<QString> lookupText;
    if (!keyCode && lookupChar) {
        const QChar ch = *lookupChar;
        if (ch.unicode() == 0) {
            result.error = QStringLiteral("(unknown character)");
            return result;
        }
        int found = firstFound(lookup, ch);
        const QString sequence = lookup.keySequence ? lookup.keySequence(ch.unicode()) : QString();
        if (found < 0 && sequence.size() >= 3 && sequence.endsWith(QLatin1Char('"')) &&
            sequence.at(sequence.size() - 3) == QLatin1Char('"')) {
            found = firstFound(lookup, sequence.at(sequence.size() - 2));
        }
        const QString text(ch);
        lookupText = QStringLiteral("\"%1\": labeled:%2, cmd:%3, char:%4, seq:%5")
                         .arg(text)
                         .arg(lookup.keyLabeled ? lookup.keyLabeled(text) : -1)
                         .arg(lookup.commandKeyLabeled ? lookup.commandKeyLabeled(text) : -1)
                         .arg(lookup.keyTyping ? lookup.keyTyping(ch.unicode()) : -1)
                         .arg(sequence);
        if (found < 0) {
            result.error = QStringLiteral("(cannot find key %1)").arg(*lookupText);
            return result;
        }
        keyCode = found;
    }
    result.keyCode = keyCode;
    result.modifiers = modifiersOf(modifierText);
    result.modifierString = modifierStringForFlags(result.modifiers);
    if (debugging && lookupText)
        result.debug = lookupText;
    return result;
}

} // namespace KeyMarkerParser
