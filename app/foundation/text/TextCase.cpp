#include "foundation/text/TextCase.h"

#include <array>
#include <bitset>
#include <memory>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "foundation/QMUtilities.h"

namespace TextCase {

namespace {

using UnitTable = std::bitset<0x10000>;

std::unique_ptr<UnitTable> tableOf(const icu::UnicodeSet& set) {
    auto table = std::make_unique<UnitTable>();
    const int32_t ranges = set.getRangeCount();
    for (int32_t r = 0; r < ranges; ++r) {
        const UChar32 first = set.getRangeStart(r);
        const UChar32 last = std::min<UChar32>(set.getRangeEnd(r), 0xFFFF);
        for (UChar32 c = first; c <= last; ++c) {
            if (!U16_IS_SURROGATE(c)) {
                table->set(static_cast<std::size_t>(c));
            }
        }
    }
    return table;
}

icu::UnicodeSet setOf(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(pattern), status);
    if (U_FAILURE(status)) {
        set.clear();
    }
    return set;
}

const UnitTable& alphanumericTable() {
    static const std::unique_ptr<UnitTable> table = tableOf(setOf(u"[[:L:][:M:][:N:]]"));
    return *table;
}

const UnitTable& letterTable() {
    static const std::unique_ptr<UnitTable> table = tableOf(setOf(u"[:L:]"));
    return *table;
}

const UnitTable& casedTable() {
    static const std::unique_ptr<UnitTable> table = [] {
        auto built = std::make_unique<UnitTable>();
        for (UChar32 c = 0; c <= 0xFFFF; ++c) {
            if (!U16_IS_SURROGATE(c) && u_toupper(c) != u_tolower(c)) {
                built->set(static_cast<std::size_t>(c));
            }
        }
        return built;
    }();
    return *table;
}

const UnitTable& wordTable() {
    static const std::unique_ptr<UnitTable> table = tableOf(QMUtilities::wordCharacterSet());
    return *table;
}

bool isAscii(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

icu::UnicodeString icuText(QStringView text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString qtText(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Walks the code points of the text; a lone surrogate is a code point of its own.
template <typename Handler>
void forCodePoints(QStringView text, Handler&& handler) {
    const auto* units = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U16_NEXT(units, i, length, c);
        handler(c, start);
    }
}

void appendMapped(MappedText& out, const icu::UnicodeString& piece, int32_t start) {
    out.text.append(reinterpret_cast<const QChar*>(piece.getBuffer()), piece.length());
    out.origin.insert(out.origin.end(), static_cast<std::size_t>(piece.length()), start);
}

}  // namespace

std::int32_t MappedText::sourceStart(qsizetype index) const {
    if (index < 0) {
        return 0;
    }
    if (static_cast<std::size_t>(index) >= origin.size()) {
        return origin.empty() ? 0 : origin.back() + 1;
    }
    return origin[static_cast<std::size_t>(index)];
}

std::int32_t MappedText::sourceEnd(qsizetype index, qsizetype sourceLength) const {
    // The end of a derived range is the start of the next source code point.
    if (index <= 0) {
        return 0;
    }
    const auto last = origin[static_cast<std::size_t>(index - 1)];
    std::size_t next = static_cast<std::size_t>(index);
    while (next < origin.size() && origin[next] == last) {
        ++next;
    }
    return next < origin.size() ? origin[next] : static_cast<std::int32_t>(sourceLength);
}

QString upperCased(QStringView text) {
    if (isAscii(text)) {
        QString out = text.toString();
        for (QChar& c : out) {
            if (c >= u'a' && c <= u'z') {
                c = QChar(c.unicode() - 0x20);
            }
        }
        return out;
    }
    icu::UnicodeString u = icuText(text);
    u.toUpper(icu::Locale::getRoot());
    return qtText(u);
}

QString lowerCased(QStringView text) {
    icu::UnicodeString u = icuText(text);
    u.toLower(icu::Locale::getRoot());
    return qtText(u);
}

MappedText upperCasedWithOrigins(QStringView text) {
    MappedText out;
    out.text.reserve(text.size());
    out.origin.reserve(static_cast<std::size_t>(text.size()));
    forCodePoints(text, [&out](UChar32 c, int32_t start) {
        if (c < 0x80) {
            out.text.append(QChar(c >= u'a' && c <= u'z' ? c - 0x20 : c));
            out.origin.push_back(start);
            return;
        }
        // Upper-casing in the root locale has no context rules, so one code
        // point at a time gives the same text as the whole at once.
        icu::UnicodeString piece(c);
        piece.toUpper(icu::Locale::getRoot());
        appendMapped(out, piece, start);
    });
    return out;
}

MappedText foldedForSearch(QStringView text, bool ignoringDiacritics) {
    MappedText out;
    out.text.reserve(text.size());
    out.origin.reserve(static_cast<std::size_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = ignoringDiacritics ? icu::Normalizer2::getNFDInstance(status)
                                                     : nullptr;
    forCodePoints(text, [&](UChar32 c, int32_t start) {
        if (c < 0x80) {
            out.text.append(QChar(c >= u'A' && c <= u'Z' ? c + 0x20 : c));
            out.origin.push_back(start);
            return;
        }
        icu::UnicodeString piece;
        if (nfd != nullptr && U_SUCCESS(status)) {
            icu::UnicodeString decomposed;
            if (!nfd->getDecomposition(c, decomposed)) {
                decomposed = icu::UnicodeString(c);
            }
            for (int32_t i = 0; i < decomposed.length();) {
                const UChar32 d = decomposed.char32At(i);
                if (u_charType(d) != U_NON_SPACING_MARK) {
                    piece.append(d);
                }
                i += U16_LENGTH(d);
            }
        } else {
            piece = icu::UnicodeString(c);
        }
        piece.foldCase(U_FOLD_CASE_DEFAULT);
        appendMapped(out, piece, start);
    });
    return out;
}

QString folded(QStringView text, bool ignoringDiacritics) {
    return foldedForSearch(text, ignoringDiacritics).text;
}

bool isAlphanumeric(char16_t unit) {
    return alphanumericTable().test(unit);
}

bool isLetter(char16_t unit) {
    return letterTable().test(unit);
}

bool isCasedLetter(char16_t unit) {
    return casedTable().test(unit);
}

bool isWordCharacter(char16_t unit) {
    return wordTable().test(unit);
}

}  // namespace TextCase
