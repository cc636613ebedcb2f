#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include "model/storage/RuleJSON.h"
#include "model/storage/RulePageReader.h"
#include "model/storage/StorageConversions.h"
#include "storage/StorageTestSupport.h"

using namespace storage_test;

namespace {

// The rules the general parser makes of a page's text.
QList<AbbreviationPtr> rulesByGeneralParser(const QByteArray& page, AbbreviationSet* set) {
    QList<AbbreviationPtr> rules;
    for (const QJsonValue& value : QJsonDocument::fromJson(page).array()) {
        rules.append(RuleJSON::fromJSONDictionary(value.toObject(), set));
    }
    return rules;
}

// What tells two read rules apart: the record the rule gives back, and what
// the record leaves out.
// A rule read without an identity is given a new one when it is first asked
// for: only given identities are compared.
void expectSameRule(const Abbreviation& read, const Abbreviation& parsed,
                    const QByteArray& element) {
    SCOPED_TRACE(element.toStdString());
    const QJsonObject object =
        QJsonDocument::fromJson("[" + element + "]").array().first().toObject();
    const bool identified =
        !StorageConversions::stringFromUUID(object.value(QStringLiteral("uuid")).toString())
             .isEmpty();
    if (identified) {
        EXPECT_EQ(read.uuid(), parsed.uuid());
    }
    const auto written = [identified](const Abbreviation& rule) {
        QJsonObject record = RuleJSON::toJSONDictionary(rule);
        if (!identified) {
            record.remove(QStringLiteral("uuid"));
        }
        return QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
    };
    EXPECT_EQ(written(read), written(parsed));
    EXPECT_EQ(read.timestamp(), parsed.timestamp());
    EXPECT_EQ(read.timestamp().timeSpec(), parsed.timestamp().timeSpec());
    EXPECT_EQ(read.baseTimestamp(), parsed.baseTimestamp());
    EXPECT_EQ(read.comment(), parsed.comment());
    EXPECT_EQ(read.expansionMimeType(), parsed.expansionMimeType());
    EXPECT_EQ(read.expansionType(), parsed.expansionType());
    EXPECT_EQ(read.isStrikeThrough(), parsed.isStrikeThrough());
    EXPECT_EQ(read.isMustSaveSet(), parsed.isMustSaveSet());
    EXPECT_EQ(read.containingSet(), parsed.containingSet());
    EXPECT_EQ(read.hostUuid(), parsed.hostUuid());
    EXPECT_EQ(read.isHTML(), parsed.isHTML());
}

// The page of the records read by the page reader, rule by rule as the
// general parser reads it.
void expectPageReadAsTheGeneralParserReadsIt(const QByteArray& page,
                                             const QList<QByteArray>& records,
                                             AbbreviationSet* set) {
    const std::optional<QList<AbbreviationPtr>> read =
        RulePageReader::readRules(page.toStdString(), set);
    ASSERT_TRUE(read.has_value());
    const QList<AbbreviationPtr> parsed = rulesByGeneralParser(page, set);
    ASSERT_EQ(read->size(), records.size());
    ASSERT_EQ(parsed.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        expectSameRule(*(*read)[i], *parsed[i], records[i]);
    }
}

QByteArray base64Png() {
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64();
}

}  // namespace

TEST_F(StorageTest, RulePagesReadStraightGiveTheRulesTheGeneralParserGives) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Paged"));
    set->setPrefixString(QStringLiteral("p"));
    const QByteArray id =
        R"("uuid":"a65531a4-1aeb-4b54-86b6-af1fc6f2780d","host_uuid":"74eb2fae-0b37-43eb-8eb4-cbaada70ce15",)";
    const QByteArray stamps =
        R"("timestamp":"2026-12-14T23:40:17.960Z","base_timestamp":"2026-12-14T23:40:17.960Z",)";
    const QByteArray plain =
        R"("abbreviation_type":"text/plain","expansion_type":"text/plain","enabled":true,"deleted":false,)";
    const QList<QByteArray> records = {
        // As the core lists a plain rule.
        "{" + id + stamps + R"("rank":0E0,"abbreviation":"w0x1q","abbreviation_type":"text/plain",
            "expansion_type":"text/plain","expansion_sha":"sha256:14f2bbf1ce4ed4bdbb9424d814959d4d2b00a5cba715dab61d6553e59669c452",
            "description":"","options":["case_match","expand_on_match","chain_none"],"enabled":true,
            "deleted":false,"expansion_encoding":"binary","expansion":"an expansion"})",
        // Escapes, characters beyond Latin-1 written raw and escaped, a surrogate pair.
        "{" + id + stamps + plain +
            R"("abbreviation":"\u00e9t\u00E9 \"q\" \\ \/","expansion_encoding":"binary",
            "expansion":"line\nnext\ttab \ud83d\ude00 \u0000 é😀 ü","description":"ça \u2603"})",
        // A picture and a formatted text, in Base64.
        "{" + id + stamps + R"("abbreviation":"pic","abbreviation_type":"text/plain","enabled":true,
            "expansion_type":"image/png","expansion_encoding":"base64","expansion":")" +
            base64Png() + R"("})",
        "{" + id + R"("abbreviation":"fmt","abbreviation_type":"text/plain","enabled":true,
            "expansion_type":"text/rtf","expansion_encoding":"base64","expansion":")" +
            QByteArray("{\\rtf1\\ansi hi}").toBase64() + R"("})",
        // A regular expression, disabled, with every kind of option, an HTML expansion.
        "{" + id + R"("abbreviation":"a[0-9]+","abbreviation_type":"text/regex","enabled":false,
            "deleted":false,"rank":-2.5e1,"options":["case_apply","expand_at_word_break","chain_previous"],
            "expansion_type":"text/html","expansion_encoding":"base64","expansion":"PGI+aGk8L2I+"})",
        "{" + id + plain +
            R"("abbreviation":"o","options":["case_ignore","chain_next","chain_previous_next",
            "chain_sideways",7,null],"expansion":"x","expansion_encoding":"binary"})",
        // By digest only, a deleted one, an unsupported abbreviation type.
        "{" + id +
            R"("abbreviation":"dg","abbreviation_type":"text/plain","expansion_type":"text/plain",
            "expansion_sha":"14F2BBF1CE4ED4BDBB9424D814959D4D2B00A5CBA715DAB61D6553E59669C452","enabled":true})",
        "{" + id +
            R"("abbreviation":"gone","abbreviation_type":"text/plain","expansion_type":"text/plain",
            "enabled":true,"deleted":true,"expansion":"x","expansion_encoding":"binary"})",
        R"({"abbreviation":"un","abbreviation_type":"text/other","enabled":true})",
        // UUIDs that are not canonical, values of other kinds than expected.
        R"({"uuid":"A65531A4-1AEB-4B54-86B6-AF1FC6F2780D","host_uuid":"not a uuid","abbreviation":"uc",
            "abbreviation_type":"text/plain","enabled":"yes","rank":"3","description":null,
            "expansion_type":"text/plain","expansion":5,"expansion_encoding":"binary","options":"case_apply"})",
        R"({"uuid":12,"abbreviation":["x"],"abbreviation_type":"text/plain","enabled":true,"deleted":1})",
        // Time stamps in other forms than the core's.
        "{" + plain +
            R"("abbreviation":"t1","timestamp":"2026-12-14T23:40:17Z","base_timestamp":"2026-12-14T23:40:17.960+02:00"})",
        "{" + plain +
            R"("abbreviation":"t2","timestamp":"2026-02-30T10:00:00.000Z","base_timestamp":"2026-12-14T24:00:00.000Z"})",
        "{" + plain +
            R"("abbreviation":"t3","timestamp":"2024-02-29T23:59:59.999Z","base_timestamp":"yesterday"})",
        "{" + plain +
            R"("abbreviation":"t4","timestamp":"0001-01-01T00:00:00.000Z","base_timestamp":"2026-12-14t23:40:17.960z"})",
        // Members the reader does not use, nested; an element that is no object; an empty record.
        "{" + id + plain + R"("set_uuid":"x","states":{"app":{"state":"on","reference_uuid":null}},
            "extra":[1,-0.5,true,false,null,{"a":[[]]}],"abbreviation":"n","expansion":"","expansion_encoding":"binary"})",
        // A member's name written with escapes, whole numbers at and beyond 64 bits.
        R"({"abbr\u0065viation":"esc","abbreviation_type":"text/plain","rank":-0,
            "extra":[18446744073709551616,-9223372036854775808]})",
        R"({"abbreviation":"big","rank":9007199254740993,"extra":123456789012345678901234567890})",
        "42",
        "{}",
        R"(["abbreviation","x"])",
    };
    for (const QByteArray& record : records) {
        const QByteArray page = "[" + record + "]";
        const std::optional<QList<AbbreviationPtr>> read =
            RulePageReader::readRules(page.toStdString(), set.get());
        ASSERT_TRUE(read.has_value()) << page.toStdString();
        const QList<AbbreviationPtr> parsed = rulesByGeneralParser(page, set.get());
        ASSERT_EQ(read->size(), parsed.size()) << page.toStdString();
        expectSameRule(*read->front(), *parsed.front(), record);
    }

    // The whole table as one page, with white space between the elements.
    expectPageReadAsTheGeneralParserReadsIt(" [ " + records.join(" ,\n\t") + " ]\r\n", records,
                                            set.get());
    EXPECT_EQ(RulePageReader::readRules("[]", set.get())->size(), 0);
}

// Members that records repeat (the host, kinds, options, time stamps,
// descriptions) are read from each record even where they change by a
// character, turn empty, go missing or come back.
TEST_F(StorageTest, MembersRepeatedFromRecordToRecordAreReadFromEachRecord) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Repeated"));
    const QList<QByteArray> records = {
        R"({"host_uuid":"74eb2fae-0b37-43eb-8eb4-cbaada70ce15","timestamp":"2026-12-14T23:40:17.960Z",
            "abbreviation":"r1","abbreviation_type":"text/plain","expansion_type":"text/plain",
            "description":"","options":["case_match","expand_on_match","chain_none"],"enabled":true,
            "expansion_encoding":"binary","expansion":"one"})",
        R"({"host_uuid":"74eb2fae-0b37-43eb-8eb4-cbaada70ce15","timestamp":"2026-12-14T23:40:17.960Z",
            "abbreviation":"r2","abbreviation_type":"text/plain","expansion_type":"text/plain",
            "description":"","options":["case_match","expand_on_match","chain_none"],"enabled":true,
            "expansion_encoding":"binary","expansion":"two"})",
        R"({"host_uuid":"74eb2fae-0b37-43eb-8eb4-cbaada70ce16","timestamp":"2026-12-14T23:40:17.961Z",
            "abbreviation":"r3","abbreviation_type":"text/regex","expansion_type":"text/html",
            "description":"caf\u00e9","options":["case_match","expand_at_word_break","chain_none"],
            "enabled":true,"expansion_encoding":"base64","expansion":"PGI+aGk8L2I+"})",
        R"({"host_uuid":"74eb2fae-0b37-43eb-8eb4-cbaada70ce16","abbreviation":"r4",
            "abbreviation_type":"text/plain","expansion_type":"text/plain","description":"café",
            "options":["case_match","expand_at_word_break"],"enabled":true,
            "expansion_encoding":"binary","expansion":"four"})",
        R"({"abbreviation":"r5","abbreviation_type":"text/plain","expansion_type":"text/plain",
            "description":"café","options":[],"enabled":true,"expansion":"five"})",
        R"({"host_uuid":"74eb2fae-0b37-43eb-8eb4-cbaada70ce15","timestamp":"2026-12-14T23:40:17.960Z",
            "abbreviation":"r6","abbreviation_type":"text/plain","expansion_type":"text/plain",
            "description":"","options":["case_match","expand_on_match","chain_none",7],"enabled":true,
            "expansion_encoding":"binary","expansion":"six"})",
    };
    expectPageReadAsTheGeneralParserReadsIt("[" + records.join(",") + "]", records, set.get());
}

TEST_F(StorageTest, RulePageTextTheReaderLeavesToTheGeneralParser) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Left"));
    const std::vector<std::string> pages = {
        "",
        "the core refused: no such set",
        R"({"abbreviation":"x"})",
        R"([{"abbreviation":"x"}] trailing)",
        R"([{"abbreviation":"x"},])",
        R"([{"abbreviation":"x","abbreviation":"y"}])",
        "[{\"abbreviation\":\"\xEF\xBF\xBE\"}]",
        R"([{"abbreviation":"\ufdd0"}])",
        R"([{"abbreviation":"x"}/* note */])",
        "[{\"abbreviation\":\"\xC3\x28\"}]",
        "[{\"abbreviation\":\"\xED\xA0\x80\"}]",
        "[{\"abbreviation\":\"tab\there\"}]",
        R"([{"abbreviation":"\ud83d alone"}])",
        R"([{"abbreviation":"\q"}])",
        R"([{"rank":1e999}])",
        R"([{"rank":01}])",
        R"([{"enabled":tru}])",
        R"([{"extra":)" + std::string(100, '[') + std::string(100, ']') + "}]",
    };
    for (const std::string& page : pages) {
        EXPECT_FALSE(RulePageReader::readRules(page, set.get()).has_value()) << page;
    }
}

TEST_F(StorageTest, CoreTimeStampsReadAsTheGeneralParserReadsThem) {
    for (const char* text :
         {"2026-12-14T23:40:17.960Z", "2024-02-29T00:00:00.000Z", "1970-01-01T00:00:00.000Z",
          "9999-12-31T23:59:59.999Z", "0001-01-01T00:00:00.000Z", "2023-02-29T00:00:00.000Z",
          "2026-12-14T24:00:00.000Z", "2026-12-14T23:60:00.000Z", "2026-12-14T23:40:60.000Z",
          "2026-13-14T23:40:17.960Z", "2026-12-14T23:40:17.96xZ", "2026-12-14 23:40:17.960Z"}) {
        const QString stamp = QString::fromLatin1(text);
        const QDateTime general = QDateTime::fromString(stamp, Qt::ISODateWithMs).toUTC();
        const QDateTime read = StorageConversions::dateFromString(stamp);
        EXPECT_EQ(read.isValid(), general.isValid()) << text;
        if (general.isValid()) {
            EXPECT_EQ(read, general) << text;
            EXPECT_EQ(read.timeSpec(), Qt::UTC) << text;
        }
    }
}
