#include "model/recovery/KeptChangesReader.h"

#include <boost/json/basic_parser_impl.hpp>

#include <QIODevice>
#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Nesting followed: the root, a list, then a record's own (a few levels).
constexpr std::size_t maxKeptNesting = 64;
// The most members an object of a record holds (a record has about fifteen):
// each member is looked for among those before it.
constexpr qsizetype maxKeptObjectMembers = 1000;
constexpr qint64 keptReadPieceBytes = 64 * 1024;
constexpr std::size_t keptLongTextBytes = 1024 * 1024;

QString keptTextOfUtf8(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A text of a record as a JSON value: ASCII is taken as it is, without
// making a UTF-16 copy first (twice its size, for an expansion of tens of MB).
QJsonValue keptJsonText(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return QJsonValue(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }
    }
    return QJsonValue(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
}

// The members of a rule's record that a rule is made from.
enum class RuleMember {
    Other,
    Uuid,
    HostUuid,
    Enabled,
    Deleted,
    AbbreviationType,
    Abbreviation,
    Rank,
    ExpansionType,
    ExpansionEncoding,
    Expansion,
    ExpansionSha,
    Options,
    Description,
    Timestamp,
    BaseTimestamp,
    SetUuid,
};

RuleMember ruleMemberNamed(std::string_view name) {
    static const struct {
        std::string_view name;
        RuleMember member;
    } members[] = {
        {"uuid", RuleMember::Uuid},
        {"host_uuid", RuleMember::HostUuid},
        {"enabled", RuleMember::Enabled},
        {"deleted", RuleMember::Deleted},
        {"abbreviation_type", RuleMember::AbbreviationType},
        {"abbreviation", RuleMember::Abbreviation},
        {"rank", RuleMember::Rank},
        {"expansion_type", RuleMember::ExpansionType},
        {"expansion_encoding", RuleMember::ExpansionEncoding},
        {"expansion", RuleMember::Expansion},
        {"expansion_sha", RuleMember::ExpansionSha},
        {"options", RuleMember::Options},
        {"description", RuleMember::Description},
        {"timestamp", RuleMember::Timestamp},
        {"base_timestamp", RuleMember::BaseTimestamp},
        {"set_uuid", RuleMember::SetUuid},
    };
    for (const auto& [named, member] : members) {
        if (named == name) {
            return member;
        }
    }
    return RuleMember::Other;
}

// The text member of a rule's record, or none for a member of another kind.
QString* ruleTextMember(KeptChangesReader::KeptRule& rule, RuleMember member) {
    RuleJSON::RuleRecord& record = rule.record;
    switch (member) {
        case RuleMember::Uuid:
            return &record.uuid;
        case RuleMember::HostUuid:
            return &record.hostUuid;
        case RuleMember::AbbreviationType:
            return &record.abbreviationType;
        case RuleMember::Abbreviation:
            return &record.abbreviation;
        case RuleMember::ExpansionType:
            return &record.expansionType;
        case RuleMember::ExpansionSha:
            return &record.expansionSha;
        case RuleMember::Timestamp:
            return &record.timestamp;
        case RuleMember::BaseTimestamp:
            return &record.baseTimestamp;
        case RuleMember::SetUuid:
            return &rule.setUuid;
        default:
            return nullptr;
    }
}

// A member of a rule's record given a value that is no text, or a text
// (`text`): the member reads as a JSON object's value would read for it.
void setRuleMember(KeptChangesReader::KeptRule& rule, RuleMember member, const QJsonValue& value,
                   QString* text) {
    RuleJSON::RuleRecord& record = rule.record;
    if (QString* field = ruleTextMember(rule, member)) {
        *field = text != nullptr ? std::move(*text) : QString();
        return;
    }
    switch (member) {
        case RuleMember::Enabled:
            record.enabled = value.toBool(false);
            break;
        case RuleMember::Deleted:
            record.deleted = value.toBool(false);
            break;
        case RuleMember::Rank:
            record.rank = value.toDouble(0.0);
            break;
        case RuleMember::ExpansionEncoding:
            record.expansionEncoding =
                text != nullptr ? std::optional<QString>(std::move(*text)) : std::nullopt;
            break;
        case RuleMember::Description:
            record.description =
                text != nullptr ? std::optional<QString>(std::move(*text)) : std::nullopt;
            break;
        case RuleMember::Expansion:
            // A text expansion is collected apart, as its bytes.
            rule.expansion.reset();
            break;
        case RuleMember::Options:
            record.options.clear();
            break;
        default:
            break;
    }
}

// Takes Boost.JSON's events for the whole file. Outside the lists' records
// only the root's members are looked at; inside a record, its JSON object is
// built as it is read and handed over when it ends (a rule's members, for a
// reader that takes rules as such).
class KeptChangesHandler {
  public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    KeptChangesHandler(qsizetype maxKeptAtLength, const KeptChangesReader::TakeRecord& take,
                       qsizetype longestRuleText, const KeptChangesReader::TakeRule& takeRule)
        : maxKeptAtLength_(maxKeptAtLength),
          take_(take),
          takeRule_(takeRule),
          longestRuleText_(longestRuleText) {}

    QString problem;
    bool stoppedByTaker = false;
    QString keptAt;
    std::optional<bool> refused;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code& ec) {
        return state_ == State::Done || fail(ec, notAnObject());
    }

    bool on_object_begin(boost::json::error_code& ec) {
        if (!frames_.empty() || state_ == State::InList) {
            if (frames_.empty() && readsRules()) {
                rule_ = KeptChangesReader::KeptRule();
            }
            beginInRule();
            frames_.push_back(Frame{true, {}, {}, {}});
            return true;
        }
        return beginOther(ec);
    }
    bool on_object_end(std::size_t, boost::json::error_code& ec) {
        if (!frames_.empty()) {
            return endContainer(ec);
        }
        if (skipping_ > 0) {
            --skipping_;
        } else {
            state_ = State::Done;
        }
        return true;
    }

    bool on_array_begin(boost::json::error_code& ec) {
        if (!frames_.empty()) {
            const bool options =
                readsRules() && frames_.size() == 1 && ruleMember_ == RuleMember::Options;
            beginInRule();
            frames_.push_back(Frame{false, {}, {}, {}});
            frames_.back().isOptions = options;
            return true;
        }
        if (skipping_ == 0 && state_ == State::Before) {
            return fail(ec, notAnObject());
        }
        if (skipping_ == 0 && state_ == State::InRoot && isList(member_)) {
            const unsigned bit = 1u << static_cast<unsigned>(member_);
            if ((listsSeen_ & bit) != 0) {
                return fail(ec, QStringLiteral("its \"%1\" are given twice").arg(memberName()));
            }
            listsSeen_ |= bit;
            state_ = State::InList;
            return true;
        }
        return beginOther(ec);
    }
    bool on_array_end(std::size_t, boost::json::error_code& ec) {
        if (!frames_.empty()) {
            return endContainer(ec);
        }
        if (skipping_ > 0) {
            --skipping_;
        } else {
            state_ = State::InRoot;
        }
        return true;
    }

    bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
        pending_.append(part.data(), part.size());
        return true;
    }
    bool on_key(boost::json::string_view last, std::size_t, boost::json::error_code& ec) {
        const std::string_view name = whole(last);
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            if (++top.members > maxKeptObjectMembers) {
                clearPending();
                return fail(ec, QStringLiteral("a record holds more than %1 members")
                                    .arg(maxKeptObjectMembers));
            }
            if (!readsRules()) {
                top.key = keptTextOfUtf8(name);
            } else if (frames_.size() == 1) {
                ruleMember_ = ruleMemberNamed(name);
            }
        } else if (skipping_ == 0 && state_ == State::InRoot) {
            member_ = rootMemberNamed(name);
        }
        clearPending();
        return true;
    }

    bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec) {
        if (droppingText_) {
            return true;
        }
        if (collectsExpansion()) {
            expansion_.append(part.data(), qsizetype(part.size()));
            if (dropsLongTexts() && expansion_.size() > longestRuleText_) {
                droppingText_ = true;
                expansion_ = QByteArray();
            }
            return true;
        }
        pending_.append(part.data(), part.size());
        if (dropsLongTexts() && pending_.size() > std::size_t(longestRuleText_)) {
            droppingText_ = true;
            clearPending();
            return true;
        }
        // A time stamp is short: a long one is refused before it is all read.
        if (inKeptAt() && pending_.size() > std::size_t(4 * maxKeptAtLength_)) {
            clearPending();
            return fail(ec, keptAtTooLong());
        }
        return true;
    }
    bool on_string(boost::json::string_view last, std::size_t, boost::json::error_code& ec) {
        if (inKeptAt()) {
            keptAt = keptTextOfUtf8(whole(last));
            clearPending();
            return keptAt.size() <= maxKeptAtLength_ || fail(ec, keptAtTooLong());
        }
        if (collectsExpansion()) {
            // The bytes as the file gives them: a long expansion is held once.
            expansion_.append(last.data(), qsizetype(last.size()));
            if (droppingText_ || (dropsLongTexts() && expansion_.size() > longestRuleText_)) {
                expansion_ = QByteArray();
            }
            droppingText_ = false;
            rule_.expansion = std::exchange(expansion_, QByteArray());
            return true;
        }
        if (droppingText_ ||
            (dropsLongTexts() && pending_.size() + last.size() > std::size_t(longestRuleText_))) {
            droppingText_ = false;
            clearPending();
            if (readsRules()) {
                QString none;
                ruleValue(QJsonValue(), &none);
            } else {
                put(QJsonValue(QString()));
            }
            return true;
        }
        if (!frames_.empty() && readsRules()) {
            QString text = keptTextOfUtf8(whole(last));
            clearPending();
            ruleValue(QJsonValue(), &text);
            return true;
        }
        if (!frames_.empty()) {
            put(keptJsonText(whole(last)));
            clearPending();
            return true;
        }
        clearPending();
        return takeScalar(ec);
    }

    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code& ec) {
        return takeValue(QJsonValue(qint64(value)), ec);
    }
    bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code& ec) {
        return takeValue(QJsonValue(double(value)), ec);
    }
    bool on_double(double value, boost::json::string_view, boost::json::error_code& ec) {
        if (!std::isfinite(value)) {
            return fail(ec, QStringLiteral("a number is beyond the range of a double"));
        }
        return takeValue(QJsonValue(value), ec);
    }
    bool on_bool(bool value, boost::json::error_code& ec) {
        if (frames_.empty() && skipping_ == 0 && state_ == State::InRoot &&
            member_ == RootMember::Refused) {
            refused = value;
            return true;
        }
        return takeValue(QJsonValue(value), ec);
    }
    bool on_null(boost::json::error_code& ec) {
        return takeValue(QJsonValue(QJsonValue::Null), ec);
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code& ec) {
        return fail(ec, notAnObject());
    }
    bool on_comment(boost::json::string_view, boost::json::error_code& ec) {
        return fail(ec, notAnObject());
    }

  private:
    enum class State { Before, InRoot, InList, Done };
    // The root's members looked at; the lists' values match KeptChangesReader::List.
    enum class RootMember : unsigned { Sets = 0, Rules = 1, Deletions = 2, KeptAt, Refused, Other };

    struct Frame {
        bool isObject;
        QJsonObject object;
        QJsonArray array;
        QString key;
        qsizetype members = 0;
        bool isOptions = false;  // a rule's options, read as texts
    };

    static RootMember rootMemberNamed(std::string_view name) {
        if (name == "sets") {
            return RootMember::Sets;
        }
        if (name == "rules") {
            return RootMember::Rules;
        }
        if (name == "deletions") {
            return RootMember::Deletions;
        }
        if (name == "kept_at") {
            return RootMember::KeptAt;
        }
        if (name == "refused") {
            return RootMember::Refused;
        }
        return RootMember::Other;
    }
    static bool isList(RootMember member) {
        return member == RootMember::Sets || member == RootMember::Rules ||
               member == RootMember::Deletions;
    }
    QString memberName() const {
        switch (member_) {
            case RootMember::Sets:
                return QStringLiteral("sets");
            case RootMember::Rules:
                return QStringLiteral("rules");
            case RootMember::Deletions:
                return QStringLiteral("deletions");
            default:
                return {};
        }
    }
    static QString notAnObject() { return QStringLiteral("the file is not a JSON object"); }
    QString keptAtTooLong() const {
        return QStringLiteral("its time stamp is longer than %1 characters").arg(maxKeptAtLength_);
    }
    // Why an element of the list being read that is no object is refused.
    QString notARecord() const {
        switch (member_) {
            case RootMember::Sets:
                return QStringLiteral("a set record has no valid identity");
            case RootMember::Rules:
                return QStringLiteral("a rule record has no valid identity or set");
            default:
                return QStringLiteral("a deletion is not a deleted rule, set or subscription");
        }
    }
    // Whether a text read now is one of a rule's record that is not held.
    bool dropsLongTexts() const {
        return longestRuleText_ >= 0 && !frames_.empty() && member_ == RootMember::Rules;
    }
    // Whether rules are read as their members rather than as JSON objects.
    bool readsRules() const { return takeRule_ && member_ == RootMember::Rules; }
    // Whether the text read now is a rule's expansion.
    bool collectsExpansion() const {
        return readsRules() && frames_.size() == 1 && ruleMember_ == RuleMember::Expansion;
    }
    // A value of a rule's record (a text as `text`): a member's, or one of
    // its options; what lies deeper is looked past.
    void ruleValue(const QJsonValue& value, QString* text) {
        if (frames_.size() == 1) {
            setRuleMember(rule_, ruleMember_, value, text);
        } else if (frames_.size() == 2 && frames_.back().isOptions) {
            rule_.record.options.append(text != nullptr ? std::move(*text) : QString());
        }
    }
    // A list or object begins inside a rule's record: it is a value too.
    void beginInRule() {
        if (readsRules() && !frames_.empty()) {
            ruleValue(QJsonValue(), nullptr);
        }
    }
    bool inKeptAt() const {
        return frames_.empty() && skipping_ == 0 && state_ == State::InRoot &&
               member_ == RootMember::KeptAt;
    }

    bool fail(boost::json::error_code& ec, const QString& why) {
        if (problem.isEmpty() && !stoppedByTaker) {
            problem = why;
        }
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        return false;
    }

    // A long text's room is given back at once (an expansion may be tens of MB).
    void clearPending() {
        if (pending_.capacity() > keptLongTextBytes) {
            std::string().swap(pending_);
        } else {
            pending_.clear();
        }
    }

    std::string_view whole(boost::json::string_view last) {
        if (pending_.empty()) {
            return {last.data(), last.size()};
        }
        pending_.append(last.data(), last.size());
        return pending_;
    }

    // A container outside any record: the root, a value that is not a list
    // where one belongs, or one of a member looked past.
    bool beginOther(boost::json::error_code& ec) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        switch (state_) {
            case State::Before:
                // The root object (an array is refused before).
                state_ = State::InRoot;
                return true;
            case State::InList:
                return fail(ec, notARecord());
            case State::InRoot:
                if (isList(member_)) {
                    return fail(ec, QStringLiteral("its \"%1\" are not a list").arg(memberName()));
                }
                if (member_ == RootMember::KeptAt) {
                    return fail(ec, QStringLiteral("its time stamp is not text"));
                }
                skipping_ = 1;
                return true;
            case State::Done:
                break;
        }
        return fail(ec, notAnObject());
    }

    // A text, number, flag or null outside any record.
    bool takeScalar(boost::json::error_code& ec) {
        if (skipping_ > 0) {
            return true;
        }
        switch (state_) {
            case State::InList:
                return fail(ec, notARecord());
            case State::InRoot:
                if (isList(member_)) {
                    return fail(ec, QStringLiteral("its \"%1\" are not a list").arg(memberName()));
                }
                if (member_ == RootMember::KeptAt) {
                    return fail(ec, QStringLiteral("its time stamp is not text"));
                }
                return true;
            default:
                return fail(ec, notAnObject());
        }
    }

    bool takeValue(QJsonValue&& value, boost::json::error_code& ec) {
        if (frames_.empty()) {
            return takeScalar(ec);
        }
        if (readsRules()) {
            ruleValue(value, nullptr);
            return true;
        }
        put(std::move(value));
        return true;
    }

    void put(QJsonValue&& value) {
        Frame& top = frames_.back();
        if (top.isObject) {
            top.object.insert(top.key, value);
        } else {
            top.array.append(value);
        }
    }

    bool endContainer(boost::json::error_code& ec) {
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        if (!frames_.empty()) {
            if (!readsRules()) {
                put(done.isObject ? QJsonValue(std::move(done.object))
                                  : QJsonValue(std::move(done.array)));
            }
            return true;
        }
        // A record read whole.
        QString why;
        const bool taken =
            readsRules()
                ? takeRule_(std::exchange(rule_, KeptChangesReader::KeptRule()), why)
                : take_(static_cast<KeptChangesReader::List>(member_), std::move(done.object), why);
        if (!taken) {
            if (why.isEmpty()) {
                stoppedByTaker = true;
            }
            return fail(ec, why);
        }
        return true;
    }

    qsizetype maxKeptAtLength_;
    const KeptChangesReader::TakeRecord& take_;
    const KeptChangesReader::TakeRule& takeRule_;
    // The rule being read, and the member of it whose value comes next.
    KeptChangesReader::KeptRule rule_;
    RuleMember ruleMember_ = RuleMember::Other;
    // A rule's expansion as it is read.
    QByteArray expansion_;
    State state_ = State::Before;
    RootMember member_ = RootMember::Other;
    unsigned listsSeen_ = 0;
    // How deep inside a value looked past the reader is.
    std::size_t skipping_ = 0;
    std::vector<Frame> frames_;
    qsizetype longestRuleText_;
    // The rest of a long text of a rule is not kept.
    bool droppingText_ = false;
    // The earlier parts of a text or key the parser gave in pieces.
    std::string pending_;
};

}  // namespace

namespace KeptChangesReader {

Outcome read(QIODevice& device, qint64 maxBytes, qsizetype maxKeptAtLength, const TakeRecord& take,
             qsizetype longestRuleText, const TakeRule& takeRule) {
    boost::json::parse_options options;
    options.max_depth = maxKeptNesting;
    boost::json::basic_parser<KeptChangesHandler> parser(options, maxKeptAtLength, take,
                                                         longestRuleText, takeRule);
    boost::json::error_code ec;
    std::vector<char> piece(keptReadPieceBytes);
    qint64 total = 0;
    Outcome outcome;
    for (;;) {
        const qint64 count =
            device.read(piece.data(), std::min<qint64>(keptReadPieceBytes, maxBytes + 1 - total));
        if (count < 0) {
            outcome.problem = device.errorString();
            return outcome;
        }
        if (count == 0) {
            break;
        }
        total += count;
        if (total > maxBytes) {
            outcome.problem =
                QStringLiteral("the file is larger than %1 MB").arg(maxBytes / (1024 * 1024));
            return outcome;
        }
        parser.write_some(true, piece.data(), std::size_t(count), ec);
        if (ec) {
            break;
        }
    }
    if (!ec) {
        parser.write_some(false, nullptr, 0, ec);
    }
    KeptChangesHandler& handler = parser.handler();
    if (ec || !parser.done()) {
        if (!handler.stoppedByTaker) {
            const QString notJson = QStringLiteral("the file is not a JSON object");
            outcome.problem = handler.problem.isEmpty() ? notJson : handler.problem;
            outcome.ofShape = outcome.problem != notJson;
        }
        return outcome;
    }
    outcome.whole = true;
    outcome.keptAt = handler.keptAt;
    // Files of earlier versions say nothing: what they keep was refused.
    outcome.refusedByStore = handler.refused.value_or(true);
    return outcome;
}

}  // namespace KeptChangesReader
