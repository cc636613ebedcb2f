// The processor pipeline: source, capture groups, line endings, the input
// form, cancellation, backspaces from scripts, enabling and disabling sets.
#include <gtest/gtest.h>

#include <QFont>

#include "ExpansionTestSupport.h"

namespace expansion_test {
namespace {

class Pipeline : public ExpansionFixture {};

TEST_F(Pipeline, HtmlPrefixIsRemovedFromThePlainSource) {
    EXPECT_EQ(process(QStringLiteral("<!-- HTML Expansion-->\nA")), QStringLiteral("A"));
    // {^} is not built in for HTML: it stays as text.
    EXPECT_EQ(process(QStringLiteral("<!-- HTML Expansion-->\nA{^}")), QStringLiteral("A{^}"));
}

TEST_F(Pipeline, FormattedSourceKeepsItsFormats) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat italic;
    italic.setFontItalic(true);
    AttributedString formatted;
    formatted.append(QStringLiteral("Hi "), bold);
    formatted.append(QStringLiteral("{DD}"), italic);
    formatted.append(QStringLiteral("!"), bold);
    ExpansionRule rule = plainRule(QStringLiteral("Hi {DD}!"));
    rule.expansionType = ExpansionRule::formattedText;
    rule.formattedExpansion = formatted;
    ExpansionProcessor processor(rule, QStringLiteral("xab"), referenceMoment());
    const AttributedString result = processor.processExpansion().toAttributedString();
    EXPECT_EQ(result.string(), QStringLiteral("Hi 05!"));
    EXPECT_EQ(result.formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_TRUE(result.formatAt(3).fontItalic());  // the value takes its marker's format
    EXPECT_TRUE(result.formatAt(4).fontItalic());
    EXPECT_EQ(result.formatAt(5).fontWeight(), QFont::Bold);
    EXPECT_EQ(ExpansionContext::contextObjectForKey("Quillmate_formatted"), QStringLiteral("1"));
}

TEST_F(Pipeline, CaptureGroups) {
    const struct {
        std::optional<QStringList> groups;
        QString expansion;
        QString expected;
    } cases[] = {
        {QStringList{"ab12", "ab", "12"}, R"($2-$1-$3 \$1 \\)", R"(12-ab- $1 \)"},
        {QStringList{"ab12", "ab", "12"}, "$0!", "ab12!"},
        {QStringList{"ab12", "ab", "12"}, "end$", "end$"},       // a last "$" starts no pair
        {QStringList{"ab12", "ab", "12"}, "$1$2$9x", "ab12x"},
        {std::nullopt, R"($1 and \$ stay)", R"($1 and \$ stay)"},  // no regular-expression match
    };
    for (const auto& c : cases) {
        ExpansionProcessor::setCaptureGroups(c.groups);
        EXPECT_EQ(process(c.expansion), c.expected) << c.expansion.toStdString();
    }
}

TEST_F(Pipeline, InsertedGroupsAreNotScannedAgain) {
    ExpansionProcessor::setCaptureGroups(QStringList{"x", "$1\\\\"});
    ExpansionProcessor processor(plainRule(QString()), QString());
    EXPECT_EQ(processor.stringByReplacingCaptureGroupsInString(QStringLiteral("<$1>")),
              QStringLiteral("<$1\\\\>"));
}

TEST_F(Pipeline, CaptureGroupAtIndex) {
    EXPECT_FALSE(ExpansionProcessor::captureGroupAtIndex(0));
    ExpansionProcessor::setCaptureGroups(QStringList{"a", "b"});
    EXPECT_EQ(ExpansionProcessor::captureGroupAtIndex(1), QStringLiteral("b"));
    EXPECT_FALSE(ExpansionProcessor::captureGroupAtIndex(2));
    EXPECT_FALSE(ExpansionProcessor::captureGroupAtIndex(-1));
}

TEST_F(Pipeline, LineEndingsAndLineJoins) {
    EXPECT_EQ(process(QString::fromUtf16(u"a\r\nb\rc\u21A9\nd")), QStringLiteral("a\nb\ncd"));
    // A hook marker swallows the line feed after it.
    EXPECT_EQ(process(QString::fromUtf16(u"x{DD\u21A9}\ny")), QStringLiteral("x05y"));
}

TEST_F(Pipeline, LeadingBackspaceMarkersAreLeftToTheOutput) {
    ExpansionRule rule = plainRule(QString::fromUtf16(u"{key:\u232B}{key:\u232B}rest"));
    rule.backspacesBeforeExpansion = 2;
    rule.lengthOfBackspaceDescription = 14;
    ExpansionProcessor processor(rule, QStringLiteral("xab"), referenceMoment());
    EXPECT_EQ(processor.processExpansion().string(), QStringLiteral("rest"));
}

TEST_F(Pipeline, NoFieldsNoForm) {
    EXPECT_EQ(process(QStringLiteral("plain {{-- note}}text")), QStringLiteral("plain text"));
    EXPECT_EQ(form->asks, 0);
    EXPECT_EQ(host->optionClears, 1);
}

TEST_F(Pipeline, FieldsAreAskedOnceAndFilledIn) {
    form->answers.insert(QStringLiteral("?Name"), QStringLiteral("Ann"));
    form->answers.insert(QStringLiteral("?City <Bern>"), QStringLiteral("Basel"));
    EXPECT_EQ(process(QStringLiteral("{{?Name}}/{{?Name}} in {{?City <Bern>}}")),
              QStringLiteral("Ann/Ann in Basel"));
    EXPECT_EQ(form->asks, 1);
    // Collected in text order, duplicates included.
    EXPECT_EQ(form->askedKeys, (QStringList{"?Name", "?Name", "?City <Bern>"}));
    EXPECT_EQ(form->askedPresets.value(QStringLiteral("?City <Bern>")), QStringLiteral("Bern"));
    EXPECT_FALSE(form->askedPresets.contains(QStringLiteral("?Name")));
}

TEST_F(Pipeline, PresetsAreEvaluatedAndQuotedDefaultsRecognised) {
    form->confirm = true;
    process(QStringLiteral("{{?Day <{DD}>}}{{?Q <\"a>b\">}}"));
    EXPECT_EQ(form->askedPresets.value(QStringLiteral("?Day <{DD}>")), QStringLiteral("05"));
    EXPECT_EQ(form->askedPresets.value(QStringLiteral("?Q <\"a>b\">")), QStringLiteral("a>b"));
}

TEST_F(Pipeline, CancelledFormCancelsAndStillSavesTheContext) {
    form->confirm = false;
    ExpansionContext::setContextObjectForKey(QStringLiteral("kept"), QStringLiteral("note"));
    const QString result = process(QStringLiteral("Hello {{?Name}} {{x=1}}"));
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("form"));
    // The second pass did not run: the markers are still there.
    EXPECT_EQ(result, QStringLiteral("Hello {{?Name}} {{x=1}}"));
    EXPECT_FALSE(ExpansionContext::containsKey(QStringLiteral("x")));
    ExpansionContext::flushPendingSave();
    EXPECT_EQ(store->objectForKey(ExpansionContext::settingsKey).toMap().value("note").toString(),
              QStringLiteral("kept"));
}

TEST_F(Pipeline, UnavailableFormCancelsAsAForm) {
    ExpansionServices services;
    services.host = host;
    ExpansionProcessor::setServices(services);
    process(QStringLiteral("{{?Name}}"));
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("form"));
}

TEST_F(Pipeline, MarkerXCancelsAndFlushesTheBuffer) {
    host->clipboard = QStringLiteral("clip");
    process(QStringLiteral("before {X} after {clip}"));
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("script"));
    EXPECT_EQ(host->bufferClears, 1);
    // The collecting pass acts on no marker: the clipboard is read once.
    EXPECT_EQ(host->clipboardReads, 1);
    // The cancellation is temporary: the next expansion is not cancelled.
    ExpansionProcessor::resetBackspacesFromScripts();
    process(QStringLiteral("next"));
    EXPECT_FALSE(ExpansionProcessor::expansionCancellationType());
}

TEST_F(Pipeline, CancelCommandValueCancelsWithoutFlushing) {
    process(QStringLiteral("{{cancelExpansion=yes}}x"));
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("script"));
    EXPECT_EQ(host->bufferClears, 0);
}

TEST_F(Pipeline, BackspacesFromScriptsAreLimitedToThePrecedingText) {
    host->buffer = QStringLiteral("xyzxab");
    process(QStringLiteral("{{bs=10}}{{bs=2}}"));
    EXPECT_EQ(ExpansionProcessor::precedingTextLength(), 3u);
    EXPECT_EQ(ExpansionProcessor::backspacesFromScripts(), 3u);
    ExpansionProcessor::resetBackspacesFromScripts();
    EXPECT_EQ(ExpansionProcessor::backspacesFromScripts(), 0u);
    host->buffer = QStringLiteral("0123456789xab");
    process(QStringLiteral("{{bs=2}}{{bs=4}}{{bs=1}}"));
    EXPECT_EQ(ExpansionProcessor::backspacesFromScripts(), 4u);  // the largest counts
}

TEST_F(Pipeline, OutputOptionsGoToTheExpander) {
    process(QStringLiteral("{{delay_paste=0.2;exp_sound=\"no\";other=1}}x"));
    EXPECT_EQ(host->options.value(QStringLiteral("delay_paste")), QStringLiteral("0.2"));
    EXPECT_EQ(host->options.value(QStringLiteral("exp_sound")), QStringLiteral("\"no\""));
    EXPECT_FALSE(host->options.contains(QStringLiteral("other")));
    // Temporary: the next expansion starts without them.
    process(QStringLiteral("y"));
    EXPECT_TRUE(host->options.isEmpty());
    EXPECT_FALSE(ExpansionContext::containsKey(QStringLiteral("delay_paste")));
}

TEST_F(Pipeline, EnableAndDisableSets) {
    sets->sets = {{"Mail", true}, {"Work", false}, {"Private", true}, {"Old", true}};
    process(QStringLiteral("{{enableSets=Work, Private;disableSets=Private,Old}}"));
    ExpansionProcessor::enableAndDisableSets();
    EXPECT_TRUE(sets->sets[0].enabled);
    EXPECT_TRUE(sets->sets[1].enabled);   // enabled
    EXPECT_TRUE(sets->sets[2].enabled);   // in both lists: enable wins
    EXPECT_FALSE(sets->sets[3].enabled);  // disabled
    EXPECT_EQ(sets->invalidatedFrom, std::vector<int>{1});

    // Nothing stored by the next expansion: nothing changes.
    process(QStringLiteral("x"));
    sets->invalidatedFrom.clear();
    ExpansionProcessor::enableAndDisableSets();
    EXPECT_TRUE(sets->invalidatedFrom.empty());
}

TEST_F(Pipeline, SetNameList) {
    EXPECT_TRUE(ExpansionProcessor::setNameListFromString(std::nullopt).isEmpty());
    EXPECT_EQ(ExpansionProcessor::setNameListFromString(QStringLiteral(" a , b,,c ")),
              (QStringList{"a", "b", "", "c"}));
}

}  // namespace
}  // namespace expansion_test
