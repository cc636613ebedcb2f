#include "foundation/text/CharacterSetExtensions.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

namespace CharacterSetExtensions {

namespace {

icu::UnicodeSet frozenSet(std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
    icu::UnicodeSet set;
    for (const auto& [first, last] : ranges) {
        set.add(static_cast<UChar32>(first), static_cast<UChar32>(last));
    }
    set.freeze();
    return set;
}

}  // namespace

const icu::UnicodeSet& rightToLeftCharacterSet() {
    static const icu::UnicodeSet set = frozenSet({{0x0590, 0x08FF},
                                                  {0xFB1D, 0xFDFF},
                                                  {0xFE70, 0xFEFF},
                                                  {0x10800, 0x10FFF},
                                                  {0x1E800, 0x1EFFF}});
    return set;
}

const icu::UnicodeSet& combiningCharacters() {
    static const icu::UnicodeSet set = frozenSet(
        {{0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}});
    return set;
}

const icu::UnicodeSet& privateUseCharacters() {
    static const icu::UnicodeSet set =
        frozenSet({{0xE000, 0xF8FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}});
    return set;
}

const icu::UnicodeSet& cjkCharacters() {
    static const icu::UnicodeSet set = frozenSet({{0x2E80, 0x2EFF},
                                                  {0x3000, 0x303F},
                                                  {0x31C0, 0x31EF},
                                                  {0x3200, 0x32FF},
                                                  {0x3300, 0x33FF},
                                                  {0x3400, 0x4DBF},
                                                  {0x4E00, 0x9FFF},
                                                  {0xF900, 0xFAFF},
                                                  {0xFE30, 0xFE4F},
                                                  {0x20000, 0x2A6DF},
                                                  {0x2A700, 0x2B73F},
                                                  {0x2B740, 0x2B81F},
                                                  {0x2B820, 0x2CEAF},
                                                  {0x2F800, 0x2FA1F}});
    return set;
}

icu::UnicodeSet mutableEmptySet() {
    return {};
}

void addCharacter(icu::UnicodeSet& set, char32_t character) {
    set.add(static_cast<UChar32>(character));
}

void addCharactersFrom(icu::UnicodeSet& set, char32_t first, char32_t last) {
    if (last >= first) {
        set.add(static_cast<UChar32>(first), static_cast<UChar32>(last));
    }
}

qsizetype numberOfCharacters(const icu::UnicodeSet& set) {
    return set.size();
}

char32_t firstCharacter(const icu::UnicodeSet& set) {
    return set.getRangeCount() == 0 ? 0 : static_cast<char32_t>(set.getRangeStart(0));
}

char32_t lastCharacter(const icu::UnicodeSet& set) {
    const int32_t ranges = set.getRangeCount();
    return ranges == 0 ? 0 : static_cast<char32_t>(set.getRangeEnd(ranges - 1));
}

char32_t nextCharacter(const icu::UnicodeSet& set, char32_t c) {
    if (c >= 0x10FFFF) {
        return 0;
    }
    const int32_t ranges = set.getRangeCount();
    for (int32_t i = 0; i < ranges; ++i) {
        const auto start = static_cast<char32_t>(set.getRangeStart(i));
        const auto end = static_cast<char32_t>(set.getRangeEnd(i));
        if (end <= c) {
            continue;
        }
        return start > c ? start : c + 1;
    }
    return 0;
}

QString stringWithCharacters(const icu::UnicodeSet& set) {
    QString text;
    const int32_t ranges = set.getRangeCount();
    for (int32_t i = 0; i < ranges; ++i) {
        for (UChar32 c = set.getRangeStart(i); c <= set.getRangeEnd(i); ++c) {
            const char32_t point = static_cast<char32_t>(c);
            text += QString::fromUcs4(&point, 1);
        }
    }
    return text;
}

QString stringWithCharacterNumbers(const icu::UnicodeSet& set) {
    QStringList numbers;
    const int32_t ranges = set.getRangeCount();
    for (int32_t i = 0; i < ranges; ++i) {
        for (UChar32 c = set.getRangeStart(i); c <= set.getRangeEnd(i); ++c) {
            numbers.append(QString::asprintf("%X", static_cast<unsigned>(c)));
        }
    }
    return QLatin1Char('(') + numbers.join(QLatin1String(", ")) + QLatin1Char(')');
}

QString stringWithNumberRanges(const icu::UnicodeSet& set) {
    QStringList runs;
    const int32_t ranges = set.getRangeCount();
    for (int32_t i = 0; i < ranges; ++i) {
        UChar32 start = set.getRangeStart(i);
        const UChar32 end = set.getRangeEnd(i);
        if (start == 0) {
            if (end == 0) {
                continue;
            }
            start = 1;
        }
        runs.append(
            QString::asprintf("%X-%X", static_cast<unsigned>(start), static_cast<unsigned>(end)));
    }
    return QLatin1Char('(') + runs.join(QLatin1String(", ")) + QLatin1Char(')');
}

icu::UnicodeSet unionWith(const icu::UnicodeSet& set, const icu::UnicodeSet& other) {
    icu::UnicodeSet result(set);
    result.addAll(other);
    result.freeze();
    return result;
}

icu::UnicodeSet intersectionWith(const icu::UnicodeSet& set, const icu::UnicodeSet& other) {
    icu::UnicodeSet result(set);
    result.retainAll(other);
    result.freeze();
    return result;
}

bool containsAllCharactersInString(const icu::UnicodeSet& set, const QString& text) {
    for (QChar c : text) {
        if (!set.contains(static_cast<UChar32>(c.unicode()))) {
            return false;
        }
    }
    return true;
}

}  // namespace CharacterSetExtensions
