// Nested expansions and preprocessing scripts.
#include <QElapsedTimer>

#include "common/LogCapture.h"
#include "expansion/ExpansionPreprocessing.h"
#include "scripts/ScriptsTestSupport.h"

using namespace scripts_test;

namespace {

class NestingTest : public ScriptsFixture {};

TEST_F(NestingTest, QuotedNamesOfEveryKindFindTheRule) {
    lookup->add("sig", "Kind regards");
    const QString nbsp = QString(QChar(0x00A0));
    const struct {
        QString expansion;
        QString expected;
    } cases[] = {
        {"A {\"sig\"} B", "A Kind regards B"},
        {QString::fromUtf16(u"{\u00ABsig\u00BB}"), "Kind regards"},
        {QString::fromUtf16(u"{\u201Csig\u201D}"), "Kind regards"},
        {QString::fromUtf16(u"{\"sig\u00BB}"), "Kind regards"},
        {QString::fromUtf16(u"{\u201Esig\u201C}"), "Kind regards"},
        {QString::fromUtf16(u"{\u00AB") + nbsp + "sig" + nbsp + QString::fromUtf16(u"\u00BB}"), "Kind regards"},
        // Unknown names and control characters keep the marker.
        {"{\"nope\"}", "{\"nope\"}"},
        {"{\"s\nig\"}", "{\"s\nig\"}"},
        {"{\"\"}", "{\"\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(process(c.expansion), c.expected) << c.expansion.toStdString();
    }
}

TEST_F(NestingTest, TheClosingBraceMustLieWithin54Characters) {
    const QString near = QString(50, QLatin1Char('n'));  // brace at 53
    const QString far = QString(51, QLatin1Char('f'));   // brace at 54
    lookup->add(near, "NEAR");
    lookup->add(far, "FAR");
    EXPECT_EQ(process("{\"" + near + "\"}"), "NEAR");
    EXPECT_EQ(process("{\"" + far + "\"}"), "{\"" + far + "\"}");
}

TEST_F(NestingTest, CyclesKeepTheirMarkerAndEnd) {
    // The rule being expanded names itself.
    lookup->add("xab", "loop {\"xab\"}");
    EXPECT_EQ(processRule(ruleInSet("me {\"xab\"}", "LOCAL-SET")), "me {\"xab\"}");
    // Two rules naming each other, and a nested rule that names itself.
    lookup->add("a", "A{\"b\"}");
    lookup->add("b", "B{\"a\"}");
    lookup->add("c", "C{\"c\"}");
    lookup->add("d", "D{\"c\"}");
    EXPECT_EQ(process("{\"a\"}"), "AB{\"a\"}");
    EXPECT_EQ(process("{\"d\"}|{\"d\"}"), "DC{\"c\"}|DC{\"c\"}");
}

TEST_F(NestingTest, FanOutIsCappedByDepthAndLength) {
    // Each level names the next twice: 2^20 copies without a cap.
    for (int level = 0; level < 20; ++level) {
        lookup->add(QStringLiteral("f%1").arg(level),
                    QStringLiteral("{\"f%1\"}{\"f%1\"}").arg(level + 1));
    }
    lookup->add("f20", "0123456789");
    app_test::LogCapture log(Logger::Warning);
    QElapsedTimer timer;
    timer.start();
    const QString result = process("{\"f0\"}");
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_LE(result.size(), NestedExpansions::maximumInsertedLength);
    // The deepest levels keep their markers; the text is otherwise resolved.
    EXPECT_TRUE(result.contains("{\"f")) << result.left(80).toStdString();
    EXPECT_FALSE(result.startsWith("{\"f0\"}"));
    EXPECT_TRUE(log.contains("nested expansions stopped"));

    // Depth alone: a chain of 20 single names stops after 16 levels.
    for (int level = 0; level < 20; ++level) {
        lookup->add(QStringLiteral("g%1").arg(level), QStringLiteral("%1{\"g%2\"}").arg(level % 10).arg(level + 1));
    }
    EXPECT_EQ(process("{\"g0\"}"), "0123456789012345{\"g16\"}");
}

TEST_F(NestingTest, CaseAdaptingRulesGetTheirWrapper) {
    lookup->add("sig", "Kind regards", 2);
    lookup->add("n1", "number", 2);
    lookup->add("plain", "as is", 0);
    ExpansionProcessor processor(plainRule(QString()), "xab", expansion_test::referenceMoment());
    const struct {
        QString expansion;
        QString expected;
    } cases[] = {
        {"{\"SIG\"}", "{/IncUpAll Kind regards}"},
        {"{\"Sig\"}", "{/IncUp1st Kind regards}"},
        {"{\"sig\"}", "{/IncLo1st Kind regards}"},
        {"{\"N1\"}", "{/IncUp1st number}"},
        {"{\"PLAIN\"}", "as is"},
    };
    for (const auto& c : cases) {
        ExpansionText text(c.expansion);
        ExpansionProcessor::services().nesting->includeNestedExpansions(processor, text);
        EXPECT_EQ(text.string(), c.expected) << c.expansion.toStdString();
    }
    EXPECT_EQ(NestedExpansions::caseWrapperFor("123"), std::nullopt);
}

TEST_F(NestingTest, HtmlInPlainTextIsDecodedAndPicturesAreInserted) {
    lookup->add("page", ExpansionMarks::htmlPrefix() + "<b>bold</b>");
    ExpansionProcessor processor(plainRule(QString()), "xab", expansion_test::referenceMoment());
    ExpansionText text("see {\"page\"}");
    ExpansionProcessor::services().nesting->includeNestedExpansions(processor, text);
    EXPECT_EQ(text.string(), "see {/DecodeHTML <b>bold</b>}");

    NestedRuleMatch picture;
    picture.rule.abbreviation = "pic";
    picture.rule.expansionType = ExpansionRule::picture;
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture.rule.formattedExpansion = AttributedString::attributedStringWithImage(image);
    lookup->rules.insert("pic", picture);
    ExpansionText withPicture("[{\"pic\"}]");
    ExpansionProcessor::services().nesting->includeNestedExpansions(processor, withPicture);
    EXPECT_EQ(withPicture.string(), QStringLiteral("[") + AttributedString::attachmentCharacter + "]");
    EXPECT_TRUE(withPicture.isFormatted());
}

TEST_F(NestingTest, LookupsKeepTheCaptureGroups) {
    NestedRuleMatch regex;
    regex.rule.abbreviation = "d([0-9]+)";
    regex.rule.isRegularExpression = true;
    regex.rule.expansionString = "digits $1";
    regex.captureGroups = QStringList{"d42", "42"};
    lookup->rules.insert("d42", regex);
    ExpansionProcessor::setCaptureGroups(QStringList{"outer", "O"});
    ExpansionProcessor processor(plainRule(QString()), "xab", expansion_test::referenceMoment());
    ExpansionText text("{\"d42\"}");
    ExpansionProcessor::services().nesting->includeNestedExpansions(processor, text);
    EXPECT_EQ(text.string(), "digits 42");
    EXPECT_EQ(ExpansionProcessor::captureGroups(), (QStringList{"outer", "O"}));
}

TEST_F(NestingTest, PreprocessingHeadersAreStrippedWithANotice) {
    const QString script = "{--AppleScript}\nreturn {{\"NAME\", \"World\"}}\n{--}\nHello NAME";
    EXPECT_TRUE(ExpansionPreprocessing::expansionHasPreprocessingScript(script));
    EXPECT_EQ(process(script), "Hello NAME");
    ASSERT_EQ(desktop->notices.size(), 1);
    EXPECT_TRUE(desktop->notices.front().contains("cannot run on this system"));

    // Without a terminator nothing happens; the JavaScript header is 15 long
    // and its script keeps its last line feed.
    EXPECT_EQ(process("{--AppleScript}\nno end"), "{--AppleScript}\nno end");
    const auto js = ExpansionPreprocessing::preprocessingScriptIn("{--JavaScript}\nx=1\n{--}\nrest");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->language, "JavaScript");
    EXPECT_EQ(js->script, "x=1\n");
    EXPECT_EQ(js->end, 24);

    // A nested rule's script goes the same way.
    lookup->add("pre", "{--JavaScript}\nx\n{--}\nnested");
    EXPECT_EQ(process("<{\"pre\"}>"), "<nested>");
    EXPECT_EQ(desktop->notices.size(), 2);
}

TEST_F(NestingTest, ReplacementsSkipEmptyKeysAndLaterKeysWin) {
    QString text = "Hello NAME, NAME";
    ExpansionPreprocessing::applyReplacements(text, {{"", "x"}, {"NAME", "A"}, {"NAME", "World"}});
    EXPECT_EQ(text, "Hello World, World");

    // An installed runner's pairs are applied; untrusted sets never run it.
    int runs = 0;
    ExpansionPreprocessing::setRunner([&](const ExpansionPreprocessing::Script&, const QString&) {
        ++runs;
        return std::optional<ExpansionPreprocessing::Replacements>({{"NAME", "World"}, {"", "!"}});
    });
    const QString script = "{--AppleScript}\nx\n{--}\nHello NAME";
    EXPECT_EQ(process(script), "Hello World");
    SetTrust::recordOrigin("IMPORTED", SetOrigin::imported);
    EXPECT_EQ(processRule(ruleInSet(script, "IMPORTED")), "Hello NAME");
    ExpansionPreprocessing::setRunner(nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(desktop->notices.back().contains("may not run scripts until you allow it"));
}

// A script decides how many pairs it gives and what they make of the text:
// beyond the bounds the rest is left out, and the person is told.
TEST_F(NestingTest, ReplacementsStopAtTheirBoundsAndSaySo) {
    using ExpansionPreprocessing::kMaxReplacedTextLength;
    using ExpansionPreprocessing::kMaxReplacementPairs;
    const auto numbered = [](qsizetype count) {
        ExpansionPreprocessing::Replacements pairs;
        for (qsizetype i = 0; i < count; ++i) {
            pairs.append({QStringLiteral("<%1>").arg(i), QStringLiteral("v%1").arg(i)});
        }
        return pairs;
    };
    ExpansionPreprocessing::Replacements doubling;  // each pair doubles the text
    for (QString key = "a"; key.size() <= kMaxReplacedTextLength; key += key) {
        doubling.append({key, key + key});
    }
    ExpansionPreprocessing::Replacements repeated = numbered(3);  // one key given again and again
    for (int i = 0; i < 30'000; ++i) {
        repeated.append({"<1>", QStringLiteral("w%1").arg(i)});
    }
    const struct {
        const char* name;
        QString text;
        ExpansionPreprocessing::Replacements pairs;
        QString expected;  // empty: not compared
        qsizetype leftOut;
        bool stopped;
        const char* notice;  // in the last notice; empty: no notice; null: not run as a script
    } cases[] = {
        {"as many as taken", "<0>|<9999>", numbered(kMaxReplacementPairs), "v0|v9999", 0, false, nullptr},
        {"one more", "<0>|<10000>", numbered(kMaxReplacementPairs + 1), "v0|<10000>", 1, false,
         "gave 10001 replacements. Only the first 10000 were used"},
        {"a key given again keeps its place", "<0><1><2>", repeated.mid(0, kMaxReplacementPairs),
         "v0w9996v2", 0, false, nullptr},
        {"each pair doubles the text", "a", doubling, "", 0, true, nullptr},
        {"a few pairs", "<0>|<1>", numbered(2), "v0|v1", 0, false, ""},
        {"one value too long", "<a>", {{"<a>", QString(kMaxReplacedTextLength + 1, 'b')}, {"x", "y"}}, "<a>", 0,
         true, "longer than 1048576 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = c.text;
        const ExpansionPreprocessing::ReplacementOutcome outcome = ExpansionPreprocessing::applyReplacements(text, c.pairs);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(text, c.expected);
        }
        EXPECT_LE(text.size(), kMaxReplacedTextLength);
        EXPECT_EQ(outcome.pairsLeftOut, c.leftOut);
        EXPECT_EQ(outcome.stoppedAtTextLength, c.stopped);

        if (c.notice == nullptr) {
            continue;
        }
        // The same pairs from a script: the person is told.
        const qsizetype noticesBefore = desktop->notices.size();
        ExpansionPreprocessing::setRunner([&c](const ExpansionPreprocessing::Script&, const QString&) {
            return std::optional<ExpansionPreprocessing::Replacements>(c.pairs);
        });
        const QString processed = process("{--AppleScript}\nx\n{--}\n" + c.text);
        ExpansionPreprocessing::setRunner(nullptr);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(processed, c.expected);
        }
        if (*c.notice == '\0') {
            EXPECT_EQ(desktop->notices.size(), noticesBefore);
        } else {
            ASSERT_EQ(desktop->notices.size(), noticesBefore + 1);
            EXPECT_TRUE(desktop->notices.back().contains(QString::fromUtf8(c.notice))) << desktop->notices.back().toStdString();
            EXPECT_TRUE(desktop->notices.back().contains("AppleScript"));
        }
    }
}

}  // namespace
