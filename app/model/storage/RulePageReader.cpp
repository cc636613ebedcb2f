#include "model/storage/RulePageReader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/storage/RuleJSON.h"

namespace {

// Nesting this reader follows inside a member it does not use; deeper text
// is left to the general parser.
constexpr int maxSkippedDepth = 64;

// The members of a rule's record this reader fills, one bit each, so that a
// member given twice is noticed.
enum RecordMember : std::uint32_t {
    MemberUuid = 1u << 0,
    MemberHostUuid = 1u << 1,
    MemberEnabled = 1u << 2,
    MemberDeleted = 1u << 3,
    MemberAbbreviationType = 1u << 4,
    MemberAbbreviation = 1u << 5,
    MemberRank = 1u << 6,
    MemberExpansionType = 1u << 7,
    MemberExpansionEncoding = 1u << 8,
    MemberExpansion = 1u << 9,
    MemberExpansionSha = 1u << 10,
    MemberOptions = 1u << 11,
    MemberDescription = 1u << 12,
    MemberTimestamp = 1u << 13,
    MemberBaseTimestamp = 1u << 14,
};

// The length of the well-formed UTF-8 sequence at `p` (before `end`), or 0:
// overlong forms, surrogates, code points beyond U+10FFFF and noncharacters
// are left to the general parser.
int utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    int length = 0;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (end - p < length) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) {
            return 0;
        }
        point = (point << 6) | (p[i] & 0x3Fu);
    }
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    const bool nonCharacter = (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFEu) == 0xFFFEu;
    if (overlong || surrogate || point > 0x10FFFF || nonCharacter) {
        return 0;
    }
    return length;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

class PageText {
  public:
    explicit PageText(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() {
        skipSpace();
        return at_ == end_;
    }

    // Takes `c` (after any white space) when it comes next.
    bool take(char c) {
        skipSpace();
        if (at_ != end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }

    char peek() {
        skipSpace();
        return at_ != end_ ? *at_ : '\0';
    }

    // A member name without escapes, as its bytes; none for anything else.
    std::optional<std::string_view> plainName() {
        if (!take('"')) {
            return std::nullopt;
        }
        const char* begin = at_;
        while (at_ != end_ && *at_ != '"') {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                return std::nullopt;
            }
            ++at_;
        }
        if (at_ == end_) {
            return std::nullopt;
        }
        const std::string_view name(begin, static_cast<std::size_t>(at_ - begin));
        ++at_;
        return name;
    }

    // A text value whose opening quote is next.
    std::optional<QString> text() {
        if (!take('"')) {
            return std::nullopt;
        }
        const char* begin = at_;
        bool ascii = true;
        while (at_ != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                const QString value = ascii ? QString::fromLatin1(begin, at_ - begin)
                                            : QString::fromUtf8(begin, at_ - begin);
                ++at_;
                return value;
            }
            if (c == '\\') {
                return escapedText(begin);
            }
            if (c < 0x20) {
                return std::nullopt;
            }
            if (c >= 0x80) {
                const int length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(at_),
                                                      reinterpret_cast<const unsigned char*>(end_));
                if (length == 0) {
                    return std::nullopt;
                }
                ascii = false;
                at_ += length;
                continue;
            }
            ++at_;
        }
        return std::nullopt;
    }

    // A number value, as a JSON number's grammar has it.
    std::optional<double> number() {
        skipSpace();
        const char* begin = at_;
        if (at_ != end_ && *at_ == '-') {
            ++at_;
        }
        if (at_ == end_ || !isDigit(*at_)) {
            return std::nullopt;
        }
        if (*at_ == '0') {
            ++at_;
        } else {
            skipDigits();
        }
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) {
                return std::nullopt;
            }
            skipDigits();
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
                ++at_;
            }
            if (at_ == end_ || !isDigit(*at_)) {
                return std::nullopt;
            }
            skipDigits();
        }
        double value = 0.0;
        const auto [last, error] = std::from_chars(begin, at_, value);
        if (error != std::errc() || last != at_ || !std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    }

    // true, false or null when that word comes next.
    bool word(std::string_view expected) {
        skipSpace();
        if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
            std::string_view(at_, expected.size()) != expected) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    // Passes over any value; false for text that is no JSON value.
    bool skipValue(int depth = 0) {
        if (depth > maxSkippedDepth) {
            return false;
        }
        switch (peek()) {
            case '"':
                return text().has_value();
            case '{':
                take('{');
                if (take('}')) {
                    return true;
                }
                do {
                    if (peek() != '"' || !text() || !take(':') || !skipValue(depth + 1)) {
                        return false;
                    }
                } while (take(','));
                return take('}');
            case '[':
                take('[');
                if (take(']')) {
                    return true;
                }
                do {
                    if (!skipValue(depth + 1)) {
                        return false;
                    }
                } while (take(','));
                return take(']');
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number().has_value();
        }
    }

  private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipDigits() {
        while (at_ != end_ && isDigit(*at_)) {
            ++at_;
        }
    }

    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) {
            ++at_;
        }
    }

    // The rest of a text from its first escape; `begin` is the text's first byte.
    std::optional<QString> escapedText(const char* begin) {
        QString value;
        const char* run = begin;
        const auto appendRun = [&value, &run, this] {
            value.append(QString::fromUtf8(run, at_ - run));
        };
        while (at_ != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                appendRun();
                ++at_;
                return value;
            }
            if (c < 0x20) {
                return std::nullopt;
            }
            if (c >= 0x80) {
                const int length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(at_),
                                                      reinterpret_cast<const unsigned char*>(end_));
                if (length == 0) {
                    return std::nullopt;
                }
                at_ += length;
                continue;
            }
            if (c != '\\') {
                ++at_;
                continue;
            }
            appendRun();
            ++at_;
            if (at_ == end_) {
                return std::nullopt;
            }
            const char escape = *at_++;
            switch (escape) {
                case '"':
                    value.append(u'"');
                    break;
                case '\\':
                    value.append(u'\\');
                    break;
                case '/':
                    value.append(u'/');
                    break;
                case 'b':
                    value.append(u'\b');
                    break;
                case 'f':
                    value.append(u'\f');
                    break;
                case 'n':
                    value.append(u'\n');
                    break;
                case 'r':
                    value.append(u'\r');
                    break;
                case 't':
                    value.append(u'\t');
                    break;
                case 'u': {
                    const std::optional<char16_t> unit = hexUnit();
                    if (!unit) {
                        return std::nullopt;
                    }
                    if (QChar::isLowSurrogate(*unit)) {
                        return std::nullopt;
                    }
                    if (QChar::isHighSurrogate(*unit)) {
                        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') {
                            return std::nullopt;
                        }
                        at_ += 2;
                        const std::optional<char16_t> low = hexUnit();
                        if (!low || !QChar::isLowSurrogate(*low)) {
                            return std::nullopt;
                        }
                        value.append(QChar(*unit));
                        value.append(QChar(*low));
                    } else {
                        value.append(QChar(*unit));
                    }
                    break;
                }
                default:
                    return std::nullopt;
            }
            run = at_;
        }
        return std::nullopt;
    }

    std::optional<char16_t> hexUnit() {
        if (end_ - at_ < 4) {
            return std::nullopt;
        }
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(at_[i]);
            if (digit < 0) {
                return std::nullopt;
            }
            unit = unit * 16 + digit;
        }
        at_ += 4;
        return static_cast<char16_t>(unit);
    }

    const char* at_;
    const char* end_;
};

// A member that holds a text: an empty text when the value is of another kind.
bool readTextMember(PageText& page, QString& into) {
    if (page.peek() == '"') {
        std::optional<QString> value = page.text();
        if (!value) {
            return false;
        }
        into = *std::move(value);
        return true;
    }
    return page.skipValue();
}

// A member kept only when it holds a text.
bool readOptionalTextMember(PageText& page, std::optional<QString>& into) {
    if (page.peek() == '"') {
        into = page.text();
        return into.has_value();
    }
    return page.skipValue();
}

// A flag: false when the value is no true or false.
bool readFlagMember(PageText& page, bool& into) {
    if (page.word("true")) {
        into = true;
        return true;
    }
    if (page.word("false")) {
        into = false;
        return true;
    }
    return page.skipValue();
}

bool readNumberMember(PageText& page, double& into) {
    const char next = page.peek();
    if (next == '-' || (next >= '0' && next <= '9')) {
        const std::optional<double> value = page.number();
        if (!value) {
            return false;
        }
        into = *value;
        return true;
    }
    return page.skipValue();
}

// The options: each element that is no text an empty text, as an array of
// JSON values gives them.
bool readOptionsMember(PageText& page, QStringList& into) {
    if (page.peek() != '[') {
        return page.skipValue();
    }
    page.take('[');
    if (page.take(']')) {
        return true;
    }
    do {
        QString option;
        if (!readTextMember(page, option)) {
            return false;
        }
        into.append(option);
    } while (page.take(','));
    return page.take(']');
}

// One member of a rule's record into the record; false when the reading
// gives up.
bool readMember(PageText& page, std::string_view name, RuleJSON::RuleRecord& record,
                std::uint32_t& seen) {
    const auto once = [&seen](RecordMember member) {
        if ((seen & member) != 0) {
            return false;
        }
        seen |= member;
        return true;
    };
    if (name == "uuid") {
        return once(MemberUuid) && readTextMember(page, record.uuid);
    }
    if (name == "host_uuid") {
        return once(MemberHostUuid) && readTextMember(page, record.hostUuid);
    }
    if (name == "timestamp") {
        return once(MemberTimestamp) && readTextMember(page, record.timestamp);
    }
    if (name == "rank") {
        return once(MemberRank) && readNumberMember(page, record.rank);
    }
    if (name == "abbreviation") {
        return once(MemberAbbreviation) && readTextMember(page, record.abbreviation);
    }
    if (name == "abbreviation_type") {
        return once(MemberAbbreviationType) && readTextMember(page, record.abbreviationType);
    }
    if (name == "expansion_type") {
        return once(MemberExpansionType) && readTextMember(page, record.expansionType);
    }
    if (name == "expansion_sha") {
        return once(MemberExpansionSha) && readTextMember(page, record.expansionSha);
    }
    if (name == "description") {
        return once(MemberDescription) && readOptionalTextMember(page, record.description);
    }
    if (name == "options") {
        return once(MemberOptions) && readOptionsMember(page, record.options);
    }
    if (name == "enabled") {
        return once(MemberEnabled) && readFlagMember(page, record.enabled);
    }
    if (name == "deleted") {
        return once(MemberDeleted) && readFlagMember(page, record.deleted);
    }
    if (name == "base_timestamp") {
        return once(MemberBaseTimestamp) && readTextMember(page, record.baseTimestamp);
    }
    if (name == "expansion_encoding") {
        return once(MemberExpansionEncoding) &&
               readOptionalTextMember(page, record.expansionEncoding);
    }
    if (name == "expansion") {
        return once(MemberExpansion) && readOptionalTextMember(page, record.expansion);
    }
    return page.skipValue();
}

// One element of the page; an element that is no object is read as an empty
// record.
bool readRecord(PageText& page, RuleJSON::RuleRecord& record) {
    if (page.peek() != '{') {
        return page.skipValue();
    }
    page.take('{');
    if (page.take('}')) {
        return true;
    }
    std::uint32_t seen = 0;
    do {
        const std::optional<std::string_view> name = page.plainName();
        if (!name || !page.take(':') || !readMember(page, *name, record, seen)) {
            return false;
        }
    } while (page.take(','));
    return page.take('}');
}

}  // namespace

namespace RulePageReader {

std::optional<QList<AbbreviationPtr>> readRules(std::string_view text, AbbreviationSet* set) {
    // The whole page is read before any rule is made: a page left to the
    // general parser makes its rules (and says what they lack) once.
    PageText page(text);
    if (!page.take('[')) {
        return std::nullopt;
    }
    std::vector<RuleJSON::RuleRecord> records;
    if (!page.take(']')) {
        do {
            RuleJSON::RuleRecord& record = records.emplace_back();
            if (!readRecord(page, record)) {
                return std::nullopt;
            }
        } while (page.take(','));
        if (!page.take(']')) {
            return std::nullopt;
        }
    }
    if (!page.atEnd()) {
        return std::nullopt;
    }
    QList<AbbreviationPtr> rules;
    rules.reserve(static_cast<qsizetype>(records.size()));
    for (const RuleJSON::RuleRecord& record : records) {
        rules.append(RuleJSON::fromRecord(record, set));
    }
    return rules;
}

}  // namespace RulePageReader
