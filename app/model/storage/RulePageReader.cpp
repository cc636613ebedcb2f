#include "model/storage/RulePageReader.h"

#include <QScopeGuard>

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/storage/RuleJSON.h"

namespace {

// Nesting the parser follows; deeper text is left to the general parser.
constexpr std::size_t maxPageDepth = 64;

// Records whose room a reading thread keeps for its next page: a page of the
// usual size, not the room a very long page once needed.
constexpr std::size_t maxKeptRecords = 1024;

// The members of a rule's record this reader fills, one bit each, so that a
// member given twice is noticed.
enum RecordMember : std::uint32_t {
    MemberNone = 0,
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
    // A member this reader does not use.
    MemberOther = 1u << 31,
};

RecordMember recordMemberNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, RecordMember> members[] = {
        {"uuid", MemberUuid},
        {"host_uuid", MemberHostUuid},
        {"timestamp", MemberTimestamp},
        {"rank", MemberRank},
        {"abbreviation", MemberAbbreviation},
        {"abbreviation_type", MemberAbbreviationType},
        {"expansion_type", MemberExpansionType},
        {"expansion_sha", MemberExpansionSha},
        {"description", MemberDescription},
        {"options", MemberOptions},
        {"enabled", MemberEnabled},
        {"deleted", MemberDeleted},
        {"base_timestamp", MemberBaseTimestamp},
        {"expansion_encoding", MemberExpansionEncoding},
        {"expansion", MemberExpansion},
    };
    for (const auto& [memberName, member] : members) {
        if (name == memberName) {
            return member;
        }
    }
    return MemberOther;
}

// Whether well-formed UTF-8 text holds a noncharacter (U+FDD0 to U+FDEF, or
// the last two code points of a plane): the general parser's reading of
// those is left to it.
bool holdsNonCharacter(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    for (; p != end; ++p) {
        if (*p < 0xEF) {
            continue;
        }
        const std::ptrdiff_t left = end - p;
        if (*p == 0xEF && left >= 3 &&
            ((p[1] == 0xB7 && p[2] >= 0x90 && p[2] <= 0xAF) ||
             (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)))) {
            return true;
        }
        if (*p >= 0xF0 && left >= 4 && (p[1] & 0x0Fu) == 0x0Fu && p[2] == 0xBF &&
            (p[3] == 0xBE || p[3] == 0xBF)) {
            return true;
        }
    }
    return false;
}

QString qStringOfUtf8(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether the text holds the same characters as the plain ASCII text.
bool sameAsciiText(const QString& held, std::string_view text) {
    if (held.size() != static_cast<qsizetype>(text.size())) {
        return false;
    }
    const char16_t* units = reinterpret_cast<const char16_t*>(held.constData());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || units[i] != c) {
            return false;
        }
    }
    return true;
}

// The last text a reading thread made for one member, given again for the
// next record whose member holds the same text. Rules saved together repeat
// most members from record to record (the host, the kinds, the encoding, the
// options, often the time stamps), and a text made anew per record is an
// allocation that is freed again at the page's end: a large base's start
// makes hundreds of thousands of them on the readers at once.
class RepeatedText {
  public:
    QString textOf(std::string_view text) {
        if (last_.isNull() || !sameAsciiText(last_, text)) {
            last_ = qStringOfUtf8(text);
        }
        return last_;
    }

  private:
    QString last_;
};

// The value of a number's text as the general parser takes it: a whole number
// that fits 64 bits as that number, anything else as the nearest double; none
// for a value beyond a double's range.
std::optional<double> pageNumberValue(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t whole = 0;
        const auto [last, error] = std::from_chars(begin, end, whole);
        if (error == std::errc() && last == end) {
            return static_cast<double>(whole);
        }
    }
    double value = 0.0;
    const auto [last, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || last != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Takes Boost.JSON's events for a page and fills a record per element of its
// array. Depth 1 is inside the page's array, 2 inside an element (a record's
// members when it is an object), 3 inside a member's value (the options'
// elements). An event that returns false stops the parse, and the page goes
// to the general parser.
class RulePageHandler {
  public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    explicit RulePageHandler(std::vector<RuleJSON::RuleRecord>& records) : records(records) {}

    std::vector<RuleJSON::RuleRecord>& records;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code& ec) { return depth_ == 0 || refuse(ec); }

    bool on_array_begin(boost::json::error_code& ec) {
        if (depth_ == 0) {
            ++depth_;
            return true;
        }
        if (!takeValue(ec)) {
            return false;
        }
        if (depth_ == 1) {
            inRecord_ = false;
        } else if (inMember() && member_ == MemberOptions) {
            inOptions_ = true;
            options_.clear();
        }
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) {
        --depth_;
        if (depth_ == 2 && inOptions_) {
            inOptions_ = false;
            // The list of the record before is given again when it is the
            // same: no list is made per record.
            if (options_ != lastOptions_) {
                lastOptions_ = options_;
            }
            records.back().options = lastOptions_;
        }
        return true;
    }

    bool on_object_begin(boost::json::error_code& ec) {
        if (depth_ == 0) {
            return refuse(ec);
        }
        if (depth_ == 1) {
            records.emplace_back();
            inRecord_ = true;
            seen_ = 0;
            ++depth_;
            return true;
        }
        if (!takeValue(ec)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) {
        --depth_;
        return true;
    }

    bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_key(boost::json::string_view last, std::size_t, boost::json::error_code& ec) {
        const std::string_view key = whole(last);
        if (holdsNonCharacter(key)) {
            return refuse(ec);
        }
        if (inMember()) {
            member_ = recordMemberNamed(key);
            if (member_ != MemberOther) {
                if ((seen_ & member_) != 0) {
                    return refuse(ec);
                }
                seen_ |= member_;
            }
        }
        pending_.clear();
        return true;
    }

    bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_string(boost::json::string_view last, std::size_t, boost::json::error_code& ec) {
        const std::string_view text = whole(last);
        if (holdsNonCharacter(text)) {
            return refuse(ec);
        }
        if (depth_ == 0) {
            return refuse(ec);
        }
        if (depth_ == 1) {
            records.emplace_back();
        } else if (inMember()) {
            takeText(text);
        } else if (depth_ == 3 && inOptions_) {
            const auto position = static_cast<std::size_t>(options_.size());
            options_.append(position < optionTexts_.size() ? optionTexts_[position].textOf(text)
                                                           : qStringOfUtf8(text));
        }
        pending_.clear();
        return true;
    }

    bool on_number_part(boost::json::string_view part, boost::json::error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t, boost::json::string_view last, boost::json::error_code& ec) {
        return takeNumber(last, ec);
    }
    bool on_uint64(std::uint64_t, boost::json::string_view last, boost::json::error_code& ec) {
        return takeNumber(last, ec);
    }
    bool on_double(double, boost::json::string_view last, boost::json::error_code& ec) {
        return takeNumber(last, ec);
    }

    bool on_bool(bool value, boost::json::error_code& ec) {
        if (!takeValue(ec)) {
            return false;
        }
        if (inMember() && member_ == MemberEnabled) {
            records.back().enabled = value;
        } else if (inMember() && member_ == MemberDeleted) {
            records.back().deleted = value;
        }
        return true;
    }
    bool on_null(boost::json::error_code& ec) { return takeValue(ec); }

    bool on_comment_part(boost::json::string_view, boost::json::error_code& ec) {
        return refuse(ec);
    }
    bool on_comment(boost::json::string_view, boost::json::error_code& ec) { return refuse(ec); }

  private:
    // Whether the parser is right inside a record, where members' names and
    // values come.
    bool inMember() const { return depth_ == 2 && inRecord_; }

    static bool refuse(boost::json::error_code& ec) {
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        return false;
    }

    // The text of a string, key or number whose earlier parts were kept.
    std::string_view whole(boost::json::string_view last) {
        if (pending_.empty()) {
            return {last.data(), last.size()};
        }
        pending_.append(last.data(), last.size());
        return pending_;
    }

    // A value other than a text, at any depth: an element of the page that is
    // no object is read as an empty record, an element of the options that is
    // no text as an empty text.
    bool takeValue(boost::json::error_code& ec) {
        if (depth_ == 0) {
            return refuse(ec);
        }
        if (depth_ == 1) {
            records.emplace_back();
        } else if (depth_ == 3 && inOptions_) {
            options_.append(QString());
        }
        return true;
    }

    bool takeNumber(boost::json::string_view last, boost::json::error_code& ec) {
        const std::optional<double> value = pageNumberValue(whole(last));
        pending_.clear();
        if (!value || !takeValue(ec)) {
            return refuse(ec);
        }
        if (inMember() && member_ == MemberRank) {
            records.back().rank = *value;
        }
        return true;
    }

    void takeText(std::string_view text) {
        RuleJSON::RuleRecord& record = records.back();
        switch (member_) {
            case MemberUuid:
                record.uuid = qStringOfUtf8(text);
                break;
            case MemberHostUuid:
                record.hostUuid = hostUuid_.textOf(text);
                break;
            case MemberAbbreviationType:
                record.abbreviationType = abbreviationType_.textOf(text);
                break;
            case MemberAbbreviation:
                record.abbreviation = qStringOfUtf8(text);
                break;
            case MemberExpansionType:
                record.expansionType = expansionType_.textOf(text);
                break;
            case MemberExpansionEncoding:
                record.expansionEncoding = expansionEncoding_.textOf(text);
                break;
            case MemberExpansion:
                record.expansion = qStringOfUtf8(text);
                break;
            case MemberExpansionSha:
                record.expansionSha = qStringOfUtf8(text);
                break;
            case MemberDescription:
                record.description = description_.textOf(text);
                break;
            case MemberTimestamp:
                record.timestamp = timestamp_.textOf(text);
                break;
            case MemberBaseTimestamp:
                record.baseTimestamp = baseTimestamp_.textOf(text);
                break;
            default:
                break;
        }
    }

    std::size_t depth_ = 0;
    RecordMember member_ = MemberNone;
    std::uint32_t seen_ = 0;
    bool inRecord_ = false;
    bool inOptions_ = false;
    // The earlier parts of a text, key or number the parser gave in pieces.
    std::string pending_;
    // The members whose texts records repeat, and the options being read
    // with the last list of them given to a record.
    RepeatedText hostUuid_;
    RepeatedText abbreviationType_;
    RepeatedText expansionType_;
    RepeatedText expansionEncoding_;
    RepeatedText description_;
    RepeatedText timestamp_;
    RepeatedText baseTimestamp_;
    std::array<RepeatedText, 4> optionTexts_;
    QStringList options_;
    QStringList lastOptions_;
};

}  // namespace

namespace RulePageReader {

std::optional<QList<AbbreviationPtr>> readRules(std::string_view text, AbbreviationSet* set) {
    // The whole page is read before any rule is made: a page left to the
    // general parser makes its rules (and says what they lack) once.
    boost::json::parse_options options;
    options.max_depth = maxPageDepth;
    // The records are kept in a list the reading thread keeps from page to
    // page: grown anew for each page (a record is some 360 bytes, a page of
    // 500 rules 180 KB), the list was moved at every doubling, and its
    // memory was taken from the system and given back once per page.
    thread_local std::vector<RuleJSON::RuleRecord> records;
    const auto done = qScopeGuard([] {
        records.clear();
        if (records.capacity() > maxKeptRecords) {
            std::vector<RuleJSON::RuleRecord>().swap(records);
        }
    });
    records.clear();
    boost::json::basic_parser<RulePageHandler> parser(options, records);
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size() || !parser.done()) {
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
