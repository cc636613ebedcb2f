// The first version's property-list form of rules and sets: written as it
// was, read back into rules that are stored and marked for deriving their
// options, and damaged values skipped without losing the rest.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include "foundation/LWDefaults.h"
#include "model/RuleModelTestSupport.h"
#include "model/setfiles/VersionOnePrefs.h"

namespace {

// A store of expansion data that hands out a digest per stored content.
RuleModelServices blobStoringServices() {
    RuleModelServices services;
    services.saveBlob = [](const QByteArray& data) -> std::optional<QString> {
        return QString::number(qHash(data), 16).rightJustified(64, QLatin1Char('0'));
    };
    return services;
}

class VersionOnePrefsTest : public ::testing::Test {
  protected:
    app_test::RecordingRuleServices services{blobStoringServices()};
};

TEST_F(VersionOnePrefsTest, RulesAreWrittenAsTheFirstVersionKeptThem) {
    AbbreviationSetPtr set = app_test::makeSet("V1");
    AbbreviationPtr plain = app_test::addRule(*set, "sig", "Best regards");
    plain->setCaseMeaning(Abbreviation::CaseApply);
    plain->setWholeWord(true);
    plain->setChainWithNext(true);
    plain->setDateLanguage(QStringLiteral("de"));
    AbbreviationPtr struck = app_test::addRule(*set, "old", "gone");
    struck->setStrikeThrough(true);
    struck->setWholeWord(false);

    const QVariantList prefs = VersionOnePrefs::asPrefsObject(*set);
    ASSERT_EQ(prefs.size(), 2);
    EXPECT_EQ(prefs[0].toMap(), (QVariantMap{{"Abbreviation", "sig"},
                                             {"Case", "apply"},
                                             {"Expansion", "Best regards"},
                                             {"WholeWord", true},
                                             {"ChainNext", true},
                                             {"Language", "de"}}));
    EXPECT_EQ(prefs[1].toMap(), (QVariantMap{{"Abbreviation", "old"},
                                             {"Case", struck->caseMeaningString()},
                                             {"Expansion", "gone"},
                                             {"StrikeThrough", true}}));

    // Read back: the same rules, new identities of this host, marked for saving.
    const AbbreviationSetPtr read = VersionOnePrefs::setWithPrefsObject(prefs);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->rank(), 1.0);
    ASSERT_EQ(read->count(), 2);
    const AbbreviationPtr sig = read->list().first();
    EXPECT_EQ(sig->abbreviation(), "sig");
    EXPECT_EQ(sig->expansionString(), "Best regards");
    EXPECT_EQ(sig->caseMeaning(), Abbreviation::CaseApply);
    EXPECT_TRUE(sig->wholeWord());
    EXPECT_TRUE(sig->manualWholeWord());
    EXPECT_TRUE(sig->chainWithNext());
    EXPECT_FALSE(sig->chainWithPrevious());
    EXPECT_EQ(sig->storedDateLanguage(), "de");
    EXPECT_TRUE(sig->isMustSaveSet());
    EXPECT_EQ(sig->rank(), 0.0);
    EXPECT_FALSE(sig->uuid().isEmpty());
    EXPECT_NE(sig->uuid(), plain->uuid());
    EXPECT_EQ(sig->hostUuid(), "00000000-0000-4000-8000-00000000cafe");
    // The content went to the store.
    EXPECT_FALSE(sig->expansionSha().isEmpty());
    EXPECT_TRUE(read->list().last()->isStrikeThrough());
    EXPECT_EQ(VersionOnePrefs::asPrefsObject(*read), prefs);
}

TEST_F(VersionOnePrefsTest, PicturesAndFormattedTextKeepTheirKind) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    struct Case {
        const char* name;
        QVariantMap prefs;
        int type;
        QString mime;
    };
    const std::vector<Case> cases = {
        {"picture", {{"Abbreviation", "pic"}, {"Picture", png}}, Abbreviation::PictureType, "image/png"},
        {"unreadable picture falls back to the text",
         {{"Abbreviation", "bad"}, {"Picture", QByteArray("no image")}, {"Expansion", "text"}},
         Abbreviation::PlainType,
         "text/plain"},
        {"formatted", {{"Abbreviation", "rtf"}, {"Formatted", QByteArray("{\\rtf1 bold}")}},
         Abbreviation::FormattedType, "text/rtf"},
        {"no content", {{"Abbreviation", "empty"}}, Abbreviation::PlainType, "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AbbreviationPtr rule = VersionOnePrefs::abbreviationWithPrefsObject(c.prefs);
        EXPECT_EQ(rule->expansionType(), c.type);
        EXPECT_EQ(rule->expansionMimeType(), c.mime);
    }
    const AbbreviationPtr picture = VersionOnePrefs::abbreviationWithPrefsObject(cases[0].prefs);
    ASSERT_TRUE(picture->picture().has_value());
    EXPECT_EQ(picture->picture()->size(), QSize(3, 2));
    EXPECT_TRUE(VersionOnePrefs::asPrefsObject(*picture).contains("Picture"));
}

TEST_F(VersionOnePrefsTest, OnlyAnArrayIsASetAndStrayElementsAreSkipped) {
    EXPECT_EQ(VersionOnePrefs::setWithPrefsObject(QVariant()), nullptr);
    EXPECT_EQ(VersionOnePrefs::setWithPrefsObject(QVariantMap{{"Abbreviation", "x"}}), nullptr);
    const AbbreviationSetPtr set = VersionOnePrefs::setWithPrefsObject(
        QVariantList{QVariantMap{{"Abbreviation", "a"}, {"Expansion", "A"}}, 42, QString("text")});
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count(), 1);

    QTemporaryDir folder;
    LWDefaults::Options options;
    options.directory = folder.path();
    LWDefaults defaults(options);
    EXPECT_EQ(VersionOnePrefs::firstVersionSet(defaults), nullptr);
    defaults.setObjectForKey(QVariantList{QVariantMap{{"Abbreviation", "v1"}, {"Expansion", "one"}}},
                             VersionOnePrefs::settingsKey);
    const AbbreviationSetPtr first = VersionOnePrefs::firstVersionSet(defaults);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->list().first()->expansionString(), "one");
}

}  // namespace
