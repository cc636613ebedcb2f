// Virtual characters: values in planes 10 and 11, where Unicode assigns
// nothing, each standing for a whole emoji sequence, so that such an emoji can
// be handled as one character value. A value once given to a sequence never
// changes: settings and stored rules keep these numbers.
#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <initializer_list>

#include "foundation/text/StringExtensions.h"

namespace StringExtensions {

namespace {

constexpr char32_t flagFirst = 0xA0000;
constexpr char32_t flagLast = 0xA02A3;  // 26 × 26 flags
constexpr char32_t sequenceFirst = 0xA0300;
constexpr char32_t keycapFirst = 0xA1000;
constexpr char32_t keycapLast = 0xA100B;
constexpr char32_t ligatureFirst = 0xB0000;
constexpr char32_t ligatureLast = 0xBFFFE;
constexpr char32_t regionalIndicatorA = 0x1F1E6;
constexpr char32_t zwj = 0x200D;
constexpr char32_t vs16 = 0xFE0F;
constexpr char32_t male = 0x2642;
constexpr char32_t female = 0x2640;

using Row = std::array<char32_t, 9>;  // up to eight code points and a zero

constexpr Row row(std::initializer_list<char32_t> points) {
    Row r{};
    std::size_t i = 0;
    for (char32_t p : points) {
        r[i++] = p;
    }
    return r;
}
// Man and woman forms of a gendered activity.
constexpr Row man(char32_t base) {
    return row({base, zwj, male, vs16});
}
constexpr Row woman(char32_t base) {
    return row({base, zwj, female, vs16});
}
// The same for a base written with a variation selector of its own.
constexpr Row manVS(char32_t base) {
    return row({base, vs16, zwj, male, vs16});
}
constexpr Row womanVS(char32_t base) {
    return row({base, vs16, zwj, female, vs16});
}
// Person, man and woman in a role.
constexpr char32_t personBase = 0x1F9D1;
constexpr char32_t manBase = 0x1F468;
constexpr char32_t womanBase = 0x1F469;
constexpr Row role(char32_t who, char32_t object) {
    return row({who, zwj, object});
}
constexpr Row roleVS(char32_t who, char32_t object) {
    return row({who, zwj, object, vs16});
}
constexpr Row family(std::initializer_list<char32_t> members) {
    Row r{};
    std::size_t i = 0;
    for (char32_t m : members) {
        if (i > 0) {
            r[i++] = zwj;
        }
        r[i++] = m;
    }
    return r;
}
constexpr char32_t boy = 0x1F466;
constexpr char32_t girl = 0x1F467;
constexpr char32_t child = 0x1F9D2;

// Faces and hearts, persons (hair, gestures, roles, fantasy, activities),
// couples and families, flags: in this order.
constexpr Row sequenceTable[] = {
    row({0x1F636, zwj, 0x1F32B, vs16}),        // A0300 face in clouds
    row({0x1F62E, zwj, 0x1F4A8}),              // face exhaling
    row({0x1F635, zwj, 0x1F4AB}),              // face with spiral eyes
    row({0x2764, vs16, zwj, 0x1F525}),         // heart on fire
    row({0x2764, vs16, zwj, 0x1FA79}),         // mending heart
    row({0x1F441, vs16, zwj, 0x1F5E8, vs16}),  // eye in speech bubble
    man(0x1F9D4),
    woman(0x1F9D4),  // beards
    role(manBase, 0x1F9B0),
    role(manBase, 0x1F9B1),
    role(manBase, 0x1F9B3),  // A030A white hair
    role(manBase, 0x1F9B2),
    role(womanBase, 0x1F9B0),
    role(personBase, 0x1F9B0),
    role(womanBase, 0x1F9B1),
    role(personBase, 0x1F9B1),
    role(womanBase, 0x1F9B3),
    role(personBase, 0x1F9B3),
    role(womanBase, 0x1F9B2),
    role(personBase, 0x1F9B2),
    woman(0x1F471),
    man(0x1F471),
    man(0x1F64D),
    woman(0x1F64D),
    man(0x1F64E),
    woman(0x1F64E),
    man(0x1F645),
    woman(0x1F645),
    man(0x1F646),
    woman(0x1F646),
    man(0x1F481),
    woman(0x1F481),
    man(0x1F64B),
    woman(0x1F64B),
    man(0x1F9CF),
    woman(0x1F9CF),
    man(0x1F647),
    woman(0x1F647),
    man(0x1F926),
    woman(0x1F926),
    man(0x1F937),
    woman(0x1F937),
    roleVS(personBase, 0x2695),
    roleVS(manBase, 0x2695),
    roleVS(womanBase, 0x2695),
    role(personBase, 0x1F393),
    role(manBase, 0x1F393),
    role(womanBase, 0x1F393),
    role(personBase, 0x1F3EB),
    role(manBase, 0x1F3EB),
    role(womanBase, 0x1F3EB),
    roleVS(personBase, 0x2696),
    roleVS(manBase, 0x2696),
    roleVS(womanBase, 0x2696),
    role(personBase, 0x1F33E),
    role(manBase, 0x1F33E),
    role(womanBase, 0x1F33E),
    role(personBase, 0x1F373),
    role(manBase, 0x1F373),
    role(womanBase, 0x1F373),
    role(personBase, 0x1F527),
    role(manBase, 0x1F527),
    role(womanBase, 0x1F527),
    role(personBase, 0x1F3ED),
    role(manBase, 0x1F3ED),
    role(womanBase, 0x1F3ED),
    role(personBase, 0x1F4BC),
    role(manBase, 0x1F4BC),
    role(womanBase, 0x1F4BC),
    role(personBase, 0x1F52C),
    role(manBase, 0x1F52C),
    role(womanBase, 0x1F52C),
    role(personBase, 0x1F4BB),
    role(manBase, 0x1F4BB),
    role(womanBase, 0x1F4BB),
    role(personBase, 0x1F3A4),
    role(manBase, 0x1F3A4),
    role(womanBase, 0x1F3A4),
    role(personBase, 0x1F3A8),
    role(manBase, 0x1F3A8),
    role(womanBase, 0x1F3A8),
    roleVS(personBase, 0x2708),
    roleVS(manBase, 0x2708),
    roleVS(womanBase, 0x2708),
    role(personBase, 0x1F680),
    role(manBase, 0x1F680),
    role(womanBase, 0x1F680),
    role(personBase, 0x1F692),
    role(manBase, 0x1F692),
    role(womanBase, 0x1F692),
    man(0x1F46E),
    woman(0x1F46E),
    manVS(0x1F575),
    womanVS(0x1F575),
    man(0x1F482),
    woman(0x1F482),
    man(0x1F477),
    woman(0x1F477),
    man(0x1F473),
    woman(0x1F473),
    man(0x1F935),  // A0364 man in tuxedo
    woman(0x1F935),
    man(0x1F470),
    woman(0x1F470),
    role(womanBase, 0x1F37C),
    role(manBase, 0x1F37C),
    role(personBase, 0x1F37C),
    role(personBase, 0x1F384),
    man(0x1F9B8),
    woman(0x1F9B8),
    man(0x1F9B9),
    woman(0x1F9B9),
    man(0x1F9D9),
    woman(0x1F9D9),
    man(0x1F9DA),
    woman(0x1F9DA),
    man(0x1F9DB),
    woman(0x1F9DB),
    man(0x1F9DC),
    woman(0x1F9DC),
    man(0x1F9DD),
    woman(0x1F9DD),
    man(0x1F9DE),
    woman(0x1F9DE),
    man(0x1F9DF),
    woman(0x1F9DF),
    man(0x1F486),
    woman(0x1F486),
    man(0x1F487),
    woman(0x1F487),
    man(0x1F6B6),
    woman(0x1F6B6),
    man(0x1F9CD),
    woman(0x1F9CD),
    man(0x1F9CE),
    woman(0x1F9CE),
    role(personBase, 0x1F9AF),
    role(manBase, 0x1F9AF),
    role(womanBase, 0x1F9AF),
    role(personBase, 0x1F9BC),
    role(manBase, 0x1F9BC),
    role(womanBase, 0x1F9BC),
    role(personBase, 0x1F9BD),
    role(manBase, 0x1F9BD),
    role(womanBase, 0x1F9BD),
    man(0x1F3C3),
    woman(0x1F3C3),
    man(0x1F46F),
    woman(0x1F46F),
    man(0x1F9D6),
    woman(0x1F9D6),
    man(0x1F9D7),
    woman(0x1F9D7),
    manVS(0x1F3CC),
    womanVS(0x1F3CC),
    man(0x1F3C4),
    woman(0x1F3C4),
    man(0x1F6A3),
    woman(0x1F6A3),
    man(0x1F3CA),
    woman(0x1F3CA),
    manVS(0x26F9),
    womanVS(0x26F9),
    manVS(0x1F3CB),
    womanVS(0x1F3CB),
    man(0x1F6B4),
    woman(0x1F6B4),
    man(0x1F6B5),
    woman(0x1F6B5),
    man(0x1F938),
    woman(0x1F938),
    man(0x1F93C),
    woman(0x1F93C),
    man(0x1F93D),
    woman(0x1F93D),
    man(0x1F93E),
    woman(0x1F93E),
    man(0x1F939),
    woman(0x1F939),
    man(0x1F9D8),
    woman(0x1F9D8),
    row({personBase, zwj, 0x1F91D, zwj, personBase}),  // people holding hands
    row({0x1F48F}),                                    // A03B6 kiss
    row({womanBase, zwj, 0x2764, vs16, zwj, 0x1F48B, zwj, manBase}),
    row({manBase, zwj, 0x2764, vs16, zwj, 0x1F48B, zwj, manBase}),
    row({womanBase, zwj, 0x2764, vs16, zwj, 0x1F48B, zwj, womanBase}),
    row({0x1F491}),  // couple with heart
    row({womanBase, zwj, 0x2764, vs16, zwj, manBase}),
    row({manBase, zwj, 0x2764, vs16, zwj, manBase}),
    row({womanBase, zwj, 0x2764, vs16, zwj, womanBase}),
    row({0x1F46A}),  // family
    family({manBase, womanBase, boy}),
    family({manBase, womanBase, girl}),
    family({manBase, womanBase, girl, boy}),
    family({manBase, womanBase, boy, boy}),
    family({manBase, womanBase, girl, girl}),
    family({manBase, manBase, boy}),
    family({manBase, manBase, girl}),
    family({manBase, manBase, girl, boy}),
    family({manBase, manBase, boy, boy}),
    family({manBase, manBase, girl, girl}),  // A03C8
    family({womanBase, womanBase, boy}),
    family({womanBase, womanBase, girl}),
    family({womanBase, womanBase, girl, boy}),
    family({womanBase, womanBase, boy, boy}),
    family({womanBase, womanBase, girl, girl}),
    family({manBase, boy}),
    family({manBase, boy, boy}),
    family({manBase, girl}),
    family({manBase, girl, boy}),
    family({manBase, girl, girl}),
    family({womanBase, boy}),
    family({womanBase, boy, boy}),
    family({womanBase, girl}),
    family({womanBase, girl, boy}),
    family({womanBase, girl, girl}),
    family({personBase, personBase, child}),
    family({personBase, personBase, child, child}),
    family({personBase, child}),
    family({personBase, child, child}),
    row({0x1F3F3, vs16, zwj, 0x1F308}),       // rainbow flag
    row({0x1F3F3, vs16, zwj, 0x26A7, vs16}),  // transgender flag
    row({0x1F3F4, zwj, 0x2620, vs16}),        // A03DE pirate flag
};
constexpr std::size_t sequenceCount = std::size(sequenceTable);
static_assert(sequenceCount == 223, "the sequence values are fixed: rows are only ever appended");
constexpr char32_t sequenceLast = sequenceFirst + sequenceCount - 1;

constexpr char keycapCharacters[] = "#*0123456789";

// Set once at start-up; read afterwards. The lock only keeps a late
// redefinition from tearing a concurrent read.
QMutex ligatureMutex;
QStringList ligatureList;

void appendCodePoint(QString& text, char32_t point) {
    if (point <= 0xFFFF) {
        text += QChar(static_cast<char16_t>(point));
    } else {
        text += QChar(QChar::highSurrogate(point));
        text += QChar(QChar::lowSurrogate(point));
    }
}

}  // namespace

bool isVirtualCharacter(char32_t value) {
    return (value >= flagFirst && value <= flagLast) ||
           (value >= sequenceFirst && value <= sequenceLast) ||
           (value >= keycapFirst && value <= keycapLast) ||
           (value >= ligatureFirst && value <= ligatureLast);
}

QList<char32_t> utf32CharactersForVirtualCharacter(char32_t value) {
    if (value >= flagFirst && value <= flagLast) {
        const char32_t offset = value - flagFirst;
        return {regionalIndicatorA + offset / 26, regionalIndicatorA + offset % 26};
    }
    if (value >= sequenceFirst && value <= sequenceLast) {
        QList<char32_t> points;
        for (char32_t p : sequenceTable[value - sequenceFirst]) {
            if (p == 0) {
                break;
            }
            points.append(p);
        }
        return points;
    }
    if (value >= keycapFirst && value <= keycapLast) {
        return {static_cast<char32_t>(keycapCharacters[value - keycapFirst]), 0x20E3};
    }
    return {};
}

void defineLigatures(const QStringList& ligatures) {
    QMutexLocker lock(&ligatureMutex);
    ligatureList = ligatures;
}

QString stringWithUTF32Character(char32_t value) {
    QString text;
    if (value <= 0xFFFF) {
        appendCodePoint(text, value);
        return text;
    }
    const QList<char32_t> points = utf32CharactersForVirtualCharacter(value);
    if (!points.isEmpty()) {
        for (char32_t p : points) {
            appendCodePoint(text, p);
        }
        return text;
    }
    if (value >= ligatureFirst && value <= ligatureLast) {
        QMutexLocker lock(&ligatureMutex);
        const qsizetype index = static_cast<qsizetype>(value - ligatureFirst);
        if (index < ligatureList.size()) {
            return ligatureList.at(index);
        }
    }
    // Everything else, including unused virtual values and ligatures beyond the
    // list, as an ordinary supplementary code point.
    text += QChar(static_cast<char16_t>((value - 0x10000) / 1024 + 0xD800));
    text += QChar(static_cast<char16_t>(value % 1024 + 0xDC00));
    return text;
}

QString emojiStringWithSkinColor(const QString& emoji, int color) {
    if (emoji.isEmpty()) {
        return emoji;
    }
    static constexpr char16_t modifiers[] = {0xDFFB, 0xDFFB, 0xDFFC, 0xDFFD, 0xDFFE, 0xDFFF};
    const char16_t wanted = (color >= 1 && color <= 6) ? modifiers[color - 1] : 0;

    qsizetype found = -1;
    for (qsizetype i = 1; i + 1 < emoji.size(); ++i) {
        if (emoji[i].unicode() == 0xD83C && emoji[i + 1].unicode() >= 0xDFFB &&
            emoji[i + 1].unicode() <= 0xDFFF) {
            found = i;
            break;
        }
    }
    const char16_t present = found >= 0 ? emoji[found + 1].unicode() : 0;
    if (present == wanted) {
        return emoji;
    }
    QString modifier;
    if (wanted != 0) {
        modifier += QChar(char16_t(0xD83C));
        modifier += QChar(wanted);
    }
    QString before;
    QString after;
    if (found >= 0) {
        before = emoji.left(found);
        after = emoji.mid(found + 2);
    } else {
        const qsizetype baseLength =
            (emoji.size() > 1 && emoji[0].isHighSurrogate() && emoji[1].isLowSurrogate()) ? 2 : 1;
        before = emoji.left(baseLength);
        after = emoji.mid(baseLength);
        if (after.startsWith(QStringView(u"\uFE0F\u200D"))) {
            after.remove(0, 1);
        }
    }
    return before + modifier + after;
}

}  // namespace StringExtensions
