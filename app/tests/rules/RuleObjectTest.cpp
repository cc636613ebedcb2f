#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QThread>

#include "RulesTestSupport.h"
#include "model/ExpansionBlobBatch.h"
#include "model/RefusedExpansions.h"

namespace {

using namespace rules_test;

TEST(RuleObjectTest, NewRuleHasEmptyAbbreviationAndOwnIdentity) {
    RecordingRuleServices services;
    auto first = Abbreviation::create();
    auto second = Abbreviation::create();
    EXPECT_TRUE(first->abbreviation().isEmpty());
    EXPECT_EQ(first->expansion(), QString());
    EXPECT_EQ(first->caseMeaning(), Abbreviation::CaseIgnore);  // no cased letter
    EXPECT_EQ(first->manualCaseMeaning(), Abbreviation::CaseMatch);
    EXPECT_EQ(first->uuid().size(), 36);
    EXPECT_NE(first->uuid(), second->uuid());
    EXPECT_EQ(first->hostUuid(), QStringLiteral("00000000-0000-4000-8000-00000000cafe"));
    EXPECT_TRUE(first->isMustSaveSet());
    first->updateConflictStatusCheaply();
    EXPECT_EQ(first->status(), Abbreviation::StatusEmpty);
    EXPECT_FALSE(first->isEnabled());
}

TEST(RuleObjectTest, MustSaveMarkMovesTimeStamps) {
    RecordingRuleServices services;
    auto made = rule("btw", "by the way");
    made->setMustSave(false);
    const QDateTime saved = QDateTime::currentDateTimeUtc().addSecs(-60);
    made->setTimestamp(saved);
    made->setBaseTimestamp(QDateTime());

    made->setCaseMeaning(Abbreviation::CaseIgnore);
    EXPECT_TRUE(made->isMustSaveSet());
    EXPECT_EQ(made->baseTimestamp(), saved);
    const QDateTime afterFirst = made->timestamp();
    EXPECT_GT(afterFirst, saved);

    // The same value again is no change: nothing moves.
    QThread::msleep(5);
    made->setCaseMeaning(Abbreviation::CaseIgnore);
    EXPECT_EQ(made->timestamp(), afterFirst);

    // A later change moves the time stamp but keeps the base.
    made->setWholeWord(true);
    EXPECT_GT(made->timestamp(), afterFirst);
    EXPECT_EQ(made->baseTimestamp(), saved);
}

TEST(RuleObjectTest, DeferredAdjustmentFollowsTheAbbreviation) {
    RecordingRuleServices services;
    auto dots = rule("...", "ellipsis", Abbreviation::CaseMatch, true);
    EXPECT_TRUE(dots->manualWholeWord());
    EXPECT_FALSE(dots->wholeWord());  // ends in a non-word character
    dots->setAbbreviation("abc");
    EXPECT_TRUE(dots->wholeWord());  // the choice comes back without a new one

    auto digits = rule("123", "one two three", Abbreviation::CaseApply);
    EXPECT_EQ(digits->caseMeaning(), Abbreviation::CaseIgnore);
    EXPECT_EQ(digits->manualCaseMeaning(), Abbreviation::CaseApply);
    digits->setAbbreviation("x123");
    EXPECT_EQ(digits->caseMeaning(), Abbreviation::CaseApply);

    // Apply needs a cased letter in the expansion as well.
    auto noLetters = rule("pi", "3.14", Abbreviation::CaseApply);
    EXPECT_EQ(noLetters->caseMeaning(), Abbreviation::CaseIgnore);
}

TEST(RuleObjectTest, CaseMeaningTextIsReadByItsEnding) {
    const struct {
        const char* text;
        int meaning;
    } cases[] = {{"match", 0}, {"ignore", 1}, {"apply", 2}, {"case_apply", 2},
                 {"case_ignore", 1}, {"", 0}, {"Apply", 0}, {"whatever", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Abbreviation::caseMeaningFromString(c.text), c.meaning) << c.text;
    }
}

TEST(RuleObjectTest, RuleJoiningASetGetsNameBasedIdentity) {
    RecordingRuleServices services;
    auto mail = makeSet("Mail");
    mail->setUniqueID("S1");
    auto first = rule("abbr", "one");
    first->setUuid({});
    mail->addAbbreviation(first);
    EXPECT_EQ(first->uuid(), services.uuidFromKeyFor("S1/Mail/abbr"));
    EXPECT_EQ(mail->abbreviationWithUUID(first->uuid()), first);
    EXPECT_TRUE(first->hasPublisherDerivedIdentityInSetOrPublishedName(*mail, QString()));

    auto second = rule("abbr", "two");
    second->setUuid({});
    mail->addAbbreviation(second);
    EXPECT_NE(second->uuid(), first->uuid());
    EXPECT_EQ(second->uuid().size(), 36);
    EXPECT_FALSE(second->hasPublisherDerivedIdentityInSetOrPublishedName(*mail, QString()));
    EXPECT_TRUE(second->hasPublisherDerivedIdentityForSetIDSetNameOrPublishedName(
                    "S1", "Mail", "Published") == false);
}

TEST(RuleObjectTest, CopyIsEqualWithNewIdentity) {
    RecordingRuleServices services;
    auto original = rule("sig", "Regards", Abbreviation::CaseIgnore, true);
    original->setBaseTimestamp(QDateTime::currentDateTimeUtc());
    original->setComment("  my signature ");
    original->setChainWithNext(true);
    auto copy = original->copy();
    EXPECT_TRUE(copy->isEqual(*original));
    EXPECT_NE(copy->uuid(), original->uuid());
    EXPECT_FALSE(copy->baseTimestamp().isValid());
    EXPECT_EQ(copy->timestamp(), original->timestamp());
    EXPECT_EQ(copy->comment(), QStringLiteral("my signature"));
    EXPECT_EQ(copy->caseMeaning(), Abbreviation::CaseIgnore);
    EXPECT_TRUE(copy->wholeWord());
    EXPECT_TRUE(copy->chainWithNext());
    EXPECT_TRUE(copy->isMustSaveSet());
    copy->setExpansionWithSavingBlob("Cheers", true);
    EXPECT_FALSE(copy->isEqual(*original));
}

TEST(RuleObjectTest, EnabledByStatusAndStrikeThrough) {
    RecordingRuleServices services;
    auto made = rule("btw");
    const struct {
        int status;
        bool strike;
        bool enabled;
    } cases[] = {{0, false, true}, {1, false, false}, {3, false, false}, {100, false, false},
                 {150, false, false}, {151, false, true}, {200, false, true}, {200, true, false},
                 {0, true, false}};
    for (const auto& c : cases) {
        made->setStatus(c.status);
        made->setStrikeThrough(c.strike);
        EXPECT_EQ(made->isEnabled(), c.enabled) << c.status << " " << c.strike;
    }
}

TEST(RuleObjectTest, ContentKindsAndDescriptions) {
    RecordingRuleServices services;
    auto made = rule("h", "Hello");
    made->changeExpansionTypeHtml(Abbreviation::FormattedType, false);
    EXPECT_EQ(made->expansionMimeType(), QStringLiteral("text/rtf"));
    ASSERT_TRUE(made->formattedExpansion());
    EXPECT_EQ(made->formattedExpansion()->string(), QStringLiteral("Hello"));
    EXPECT_EQ(made->expansionString(), QStringLiteral("Hello"));
    made->changeExpansionTypeHtml(Abbreviation::PlainType, false);
    EXPECT_EQ(made->expansionString(), QStringLiteral("Hello"));
    EXPECT_EQ(made->expansionMimeType(), QStringLiteral("text/plain"));

    made->setIsHTML(true);
    EXPECT_EQ(made->expansionString(), Abbreviation::htmlMark + "Hello");
    EXPECT_EQ(made->shortExpansion(), QStringLiteral("Hello"));
    EXPECT_EQ(made->expansionTextType(), QStringLiteral("HTML"));
    made->setIsHTML(false);
    EXPECT_EQ(made->expansionString(), QStringLiteral("Hello"));

    made->setExpansionWithSavingBlob(QString(600, QLatin1Char('x')), false);
    EXPECT_EQ(made->shortExpansion().size(), 500);
    made->setExpansionWithSavingBlob("Line\tone\r\ntwo\rthree\nfour", false);
    EXPECT_EQ(made->expansionDescriptorLine(), QStringLiteral("Line\u21E5one\u00B6two\u00B6three\u00B6four"));
    EXPECT_FALSE(made->needsDefinedLanguage());
    made->setExpansionWithSavingBlob("Today is {WW}", false);
    EXPECT_TRUE(made->needsDefinedLanguage());

    auto picture = rule("p");
    picture->changeExpansionTypeHtml(Abbreviation::PictureType, false);
    EXPECT_TRUE(picture->pictureIsEmpty());
    EXPECT_FALSE(picture->isEmptyExpansion());
    EXPECT_EQ(picture->expansionDescriptorNoComment(), QStringLiteral("Picture"));
}

TEST(RuleObjectTest, ContentLoadsLazilyThroughTheBlobStore) {
    QHash<QString, QByteArray> store;
    int reads = 0;
    RuleModelServices extra;
    extra.saveBlob = [&store](const QByteArray& data) -> std::optional<QString> {
        const QString sha = QString::number(qHash(data), 16).rightJustified(64, QLatin1Char('0'));
        store.insert(sha, data);
        return sha;
    };
    extra.blobForSha = [&store, &reads](const QString& sha) -> std::optional<QByteArray> {
        ++reads;
        if (!store.contains(sha)) {
            return std::nullopt;
        }
        return store.value(sha);
    };
    RecordingRuleServices services(extra);
    auto stored = rule("x", "stored text");
    ASSERT_EQ(stored->expansionSha().size(), 64);

    // A rule as the storage bridge makes it: digest only, content on demand.
    auto loaded = Abbreviation::create();
    loaded->setStoredExpansionSha(stored->expansionSha());
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(loaded->expansionString(), QStringLiteral("stored text"));
    EXPECT_EQ(loaded->expansionString(), QStringLiteral("stored text"));
    EXPECT_EQ(reads, 1);

    // Data the core cannot return leaves the content empty; no store keeps
    // the text inline (no digest).
    auto missing = Abbreviation::create();
    missing->setStoredExpansionSha(QString(64, QLatin1Char('f')));
    EXPECT_FALSE(missing->expansion().has_value());
    EXPECT_EQ(missing->expansionString(), QString());
    RuleModelServices::install({});
    auto inlineText = rule("y", "inline");
    EXPECT_TRUE(inlineText->expansionSha().isEmpty());
}

// A damaged file refuses some stored expansions. The store is asked for a
// rule's refused expansion once, however often its cell is drawn, it is
// listed or searched: each question of a damaged base's store takes long,
// and they came by the hundred on the main thread. A restore or a reading
// of the sets again asks anew, and so does a rule that names other data.
TEST(RuleObjectTest, RefusedExpansionIsAskedOfTheStoreOncePerRule) {
    RefusedExpansions::forgetAll();
    QHash<QString, QByteArray> store;
    int reads = 0;
    RuleModelServices extra;
    extra.blobForSha = [&store, &reads](const QString& sha) -> std::optional<QByteArray> {
        ++reads;
        const auto found = store.constFind(sha);
        return found == store.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
    };
    RecordingRuleServices services(extra);
    const QString refused(64, QLatin1Char('d'));
    const QString readable(64, QLatin1Char('e'));
    store.insert(readable, QByteArrayLiteral("stored text"));
    const auto storedRule = [](const QString& sha) {
        auto made = Abbreviation::create();
        made->setAbbreviation(QStringLiteral("dmg"));
        made->setStoredExpansionSha(sha);
        made->setMustSave(false);
        return made;
    };
    // What the windows and listings read of a rule, several times over.
    const auto readAsListed = [](const Abbreviation& rule) {
        for (int i = 0; i < 5; ++i) {
            (void)rule.expansionDescriptorLine();
            (void)rule.expansionString();
            (void)rule.storedExpansionUnreadable();
        }
    };

    auto damaged = storedRule(refused);
    readAsListed(*damaged);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(damaged->storedExpansionUnreadable());
    EXPECT_TRUE(damaged->storedExpansionRefused());
    EXPECT_FALSE(damaged->awaitsStoredContent());
    // A search of its set asks for none of it either.
    auto set = makeSet(QStringLiteral("Damaged"));
    set->addAbbreviation(damaged);
    set->filterAbbreviations(QStringLiteral("dmg"));
    EXPECT_EQ(reads, 1);

    // Another rule with the same data is asked for once of its own.
    auto twin = storedRule(refused);
    readAsListed(*twin);
    EXPECT_EQ(reads, 2);

    // The rule now names readable data: asked, and read.
    damaged->setStoredExpansionSha(readable);
    EXPECT_TRUE(damaged->awaitsStoredContent());
    EXPECT_EQ(damaged->expansionString(), QStringLiteral("stored text"));
    EXPECT_EQ(reads, 3);

    // A restore (or the sets read again): asked anew, and read when the
    // file gives it back now.
    RefusedExpansions::forgetAll();
    store.insert(refused, QByteArrayLiteral("restored text"));
    EXPECT_TRUE(twin->awaitsStoredContent());
    EXPECT_EQ(twin->expansionDescriptorLine(), QStringLiteral("restored text"));
    EXPECT_FALSE(twin->storedExpansionUnreadable());
    EXPECT_EQ(reads, 4);

    // A refusal answered to a question from before the restore is not
    // taken for the file that replaced it.
    auto late = storedRule(refused);
    const std::uint64_t before = RefusedExpansions::generation();
    RefusedExpansions::forgetAll();
    late->noteStoredExpansionRefused(refused, before);
    EXPECT_FALSE(late->storedExpansionRefused());
    RefusedExpansions::forgetAll();
}

// The preload decodes stored data beside the main thread and makes the
// content there; a rule made from its digest takes it as decoded, of each
// kind, and only while it still names that digest and holds nothing.
TEST(RuleObjectTest, ContentDecodedToInstallIsTakenAsStored) {
    RecordingRuleServices services;
    const QString digest(64, QLatin1Char('a'));
    const auto fromDigest = [&digest](int type) {
        auto made = Abbreviation::create();
        made->setExpansionType(type);
        made->setStoredExpansionSha(digest);
        return made;
    };
    for (const QString& text : {QStringLiteral("Regards"), QString::fromUtf16(u"caf\u00e9 \u20ac \U0001F600"),
                                QString(300000, QLatin1Char('y'))}) {
        const Abbreviation::DecodedBlobData decoded =
            Abbreviation::decodeBlobDataToInstall(Abbreviation::PlainType, text.toUtf8());
        EXPECT_TRUE(decoded.text.isEmpty());  // the content holds it
        auto first = fromDigest(Abbreviation::PlainType);
        auto second = fromDigest(Abbreviation::PlainType);
        ASSERT_TRUE(first->installDecodedBlobData(digest, decoded));
        ASSERT_TRUE(second->installDecodedBlobData(digest, decoded));
        EXPECT_EQ(first->expansion(), std::optional<QString>(text));
        EXPECT_EQ(second->expansionString(), text);
        // Held already, or named by another digest: not taken.
        EXPECT_FALSE(first->installDecodedBlobData(digest, decoded));
        auto other = fromDigest(Abbreviation::PlainType);
        EXPECT_FALSE(other->installDecodedBlobData(QString(64, QLatin1Char('b')), decoded));
        EXPECT_FALSE(other->hasLoadedContent());
    }

    auto styled = rule("s", "Styled");
    styled->changeExpansionTypeHtml(Abbreviation::FormattedType, false);
    const std::optional<QByteArray> styledData = styled->formattedExpansionData();
    ASSERT_TRUE(styledData);
    auto formatted = fromDigest(Abbreviation::FormattedType);
    ASSERT_TRUE(formatted->installDecodedBlobData(
        digest, Abbreviation::decodeBlobDataToInstall(Abbreviation::FormattedType, *styledData)));
    EXPECT_EQ(formatted->formattedExpansion(), styled->formattedExpansion());
    EXPECT_EQ(formatted->expansionString(), QStringLiteral("Styled"));

    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    auto picture = fromDigest(Abbreviation::PictureType);
    ASSERT_TRUE(picture->installDecodedBlobData(
        digest, Abbreviation::decodeBlobDataToInstall(Abbreviation::PictureType, pictureBlobData(image))));
    ASSERT_TRUE(picture->picture());
    EXPECT_EQ(picture->picture()->size(), image.size());
    EXPECT_EQ(picture->picture()->pixelColor(1, 1), QColor(Qt::red));
}

// The usual digest is kept packed; every other text comes back as it was
// given, and a change of digest (even only of case) marks the rule.
TEST(RuleObjectTest, ExpansionDigestComesBackAsGiven) {
    const QString usual =
        QStringLiteral("4060e1974c1e1358240bf7d77f8fcf68065851b225fa10f7dbe8b468040c1544");
    // Units next to the digits, and beyond ASCII with a digit's low byte.
    const auto withUnit = [&usual](qsizetype at, char16_t unit) {
        QString text = usual;
        text[at] = QChar(unit);
        return text;
    };
    for (const QString& given :
         {usual, usual.toUpper(), usual.left(63) + QStringLiteral("g"), usual.left(40),
          QStringLiteral("sha256:") + usual, QString(), withUnit(0, u'/'), withUnit(5, u':'),
          withUnit(63, u'`'), withUnit(10, u'\u0161'), withUnit(31, u'\uff10')}) {
        auto rule = Abbreviation::create();
        rule->setStoredExpansionSha(given);
        EXPECT_EQ(rule->expansionSha(), given);
        EXPECT_EQ(rule->expansionSha().isEmpty(), given.isEmpty());
        rule->setMustSave(false);
        rule->setExpansionSha(given);
        EXPECT_FALSE(rule->isMustSaveSet()) << given.toStdString();
        rule->setExpansionSha(given == usual ? usual.toUpper() : usual);
        EXPECT_TRUE(rule->isMustSaveSet()) << given.toStdString();
    }
}

// The HTML mark is found at the start of a plain expansion however the text
// is held (one byte per character or two), and only there.
TEST(RuleObjectTest, HtmlMarkIsSeenAtTheStartOfAPlainExpansion) {
    RecordingRuleServices services;
    const QString& mark = Abbreviation::htmlMark;
    for (const QString& text :
         {mark + QStringLiteral("<b>hi</b>"), mark + QStringLiteral("\u65e5\u672c"), mark,
          mark.left(5), QString(), QStringLiteral("x") + mark, QStringLiteral("\u00e9t\u00e9")}) {
        auto made = rule("h");
        made->setExpansionWithSavingBlob(text, false);
        EXPECT_EQ(made->isHTML(), text.startsWith(mark)) << text.toStdString();
    }
    auto formatted = rule("f");
    formatted->setExpansionWithSavingBlob(mark + QStringLiteral("x"), false);
    formatted->setExpansionType(Abbreviation::FormattedType);
    EXPECT_FALSE(formatted->isHTML());
}

TEST(RuleObjectTest, PrefixAndSuffixReplacement) {
    RecordingRuleServices services;
    auto made = rule(";sig.");
    made->replacePrefixWith(";", ",");
    EXPECT_EQ(made->abbreviation(), QStringLiteral(",sig."));
    made->replacePrefixWith(";", "x");  // does not begin with it: nothing
    EXPECT_EQ(made->abbreviation(), QStringLiteral(",sig."));
    made->replaceSuffixWith(".", "!");
    EXPECT_EQ(made->abbreviation(), QStringLiteral(",sig!"));
    made->replacePrefixWith("", "#");
    EXPECT_EQ(made->abbreviation(), QStringLiteral("#,sig!"));
    EXPECT_EQ(made->suffixHash(), Abbreviation::suffix3HashOfString(QStringLiteral("IG!")));
}

// The upper case is kept for few abbreviations and made for the others: it
// follows every change of the abbreviation, beyond ASCII and back.
TEST(RuleObjectTest, UpperCaseFollowsTheAbbreviation) {
    RecordingRuleServices services;
    auto made = rule("x");
    const struct {
        const char16_t* abbreviation;
        const char16_t* upper;
    } cases[] = {{u"brb", u"BRB"},       {u"BRB", u"BRB"},         {u"12;", u"12;"},
                 {u"stra\u00dfe", u"STRASSE"}, {u"\u00e9t\u00e9", u"\u00c9T\u00c9"},
                 {u"\u00c9T\u00c9", u"\u00c9T\u00c9"}, {u"sig", u"SIG"},  {u"", u""}};
    for (const auto& c : cases) {
        const QString abbreviation = QString::fromUtf16(c.abbreviation);
        made->setAbbreviation(abbreviation);
        EXPECT_EQ(made->upperAbbreviation(), QString::fromUtf16(c.upper))
            << abbreviation.toStdString();
    }
}

// Plain expansions are held narrower where their characters allow: each
// comes back as it was given, the empty one included.
TEST(RuleObjectTest, ExpansionTextComesBackAsGiven) {
    RecordingRuleServices services;
    auto made = rule("sig");
    const char16_t* texts[] = {u"Regards", u"caf\u00e9 \u00ff", u"\u20ac 5", u"\u65e5\u672c",
                               u"line\nnext\ttab", u"\U0001F600 smile", u""};
    for (const char16_t* given : texts) {
        const QString text = QString::fromUtf16(given);
        made->setExpansionWithSavingBlob(text, true);
        EXPECT_EQ(made->expansion(), std::optional<QString>(text)) << text.toStdString();
        EXPECT_EQ(made->expansionString(), text);
        auto copy = made->copy();
        EXPECT_EQ(copy->expansionString(), text);
        EXPECT_FALSE(made->expansion()->isNull());
        // The same text again is no change.
        made->setMustSave(false);
        made->setExpansionWithSavingBlob(text, true);
        EXPECT_FALSE(made->isMustSaveSet()) << text.toStdString();
    }
    // A new rule's text is null, and stays so through a copy.
    auto fresh = Abbreviation::create();
    ASSERT_TRUE(fresh->expansion());
    EXPECT_TRUE(fresh->expansion()->isNull());
    EXPECT_TRUE(fresh->copy()->expansion()->isNull());
    fresh->setMustSave(false);
    fresh->setExpansionWithSavingBlob(QStringLiteral(""), true);
    EXPECT_FALSE(fresh->isMustSaveSet());  // empty and null read as the same text
}

// The usual forms of a rule's and a host's identity are kept packed; every
// identity comes back exactly as it was given, case included, and a rule
// can go from one form to another.
TEST(RuleObjectTest, IdentitiesComeBackExactlyAsGiven) {
    RecordingRuleServices services;
    const QString lower = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    const QString texts[] = {
        lower,
        lower.toUpper(),
        QStringLiteral("3F2504e0-4f89-41d3-9a0c-0305e82c3301"),    // both cases
        QStringLiteral("12345678-1234-1234-1234-123456789012"),    // digits only
        QStringLiteral("{3f2504e0-4f89-41d3-9a0c-0305e82c3301}"),  // braces
        QStringLiteral("3f2504e0+4f89-41d3-9a0c-0305e82c3301"),    // no dash
        QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c330g"),    // no digit
        QStringLiteral("3f2504e04f8941d39a0c0305e82c3301"),        // no dashes at all
        QStringLiteral("imported-rule-17"),
        QStringLiteral(""),
        QString(),
    };
    auto made = Abbreviation::create();
    for (const QString& given : texts) {
        for (const QString& before : {lower, QStringLiteral("other form")}) {
            made->setUuid(before);
            made->setHostUuid(before);
            made->setUuid(given);
            made->setHostUuid(given);
            EXPECT_EQ(made->uuid(), given) << given.toStdString();
            EXPECT_EQ(made->uuid().isNull(), given.isNull()) << given.toStdString();
            EXPECT_EQ(made->hostUuid(), given) << given.toStdString();
            EXPECT_EQ(made->hostUuid().isNull(), given.isNull()) << given.toStdString();
        }
        PackedUuid packed;
        EXPECT_EQ(packed.pack(given), given == lower || given == lower.toUpper() ||
                                          given.startsWith(QStringLiteral("12345678")))
            << given.toStdString();
        EXPECT_EQ(packed.text(), packed.isPacked() ? given : QString());
    }
}

// The usual types of expansion are held by their number; any other comes
// back as it was given.
TEST(RuleObjectTest, ExpansionTypesComeBackAsGiven) {
    RecordingRuleServices services;
    auto made = rule("t", "text");
    for (const QString& type :
         {QStringLiteral("text/html"), QStringLiteral("application/x-other"),
          QStringLiteral("text/plain"), QStringLiteral("image/png"), QStringLiteral("text/rtf"),
          QStringLiteral("TEXT/PLAIN"), QString()}) {
        made->setMustSave(false);
        made->setExpansionMimeType(type);
        EXPECT_EQ(made->expansionMimeType(), type);
        EXPECT_EQ(made->copy()->expansionMimeType(), type);
        made->setMustSave(false);
        made->setExpansionMimeType(type);
        EXPECT_FALSE(made->isMustSaveSet()) << type.toStdString();
    }
}

// Options and the date language live apart from the rule's usual fields:
// set, copied, changed and cleared like any other.
TEST(RuleObjectTest, OptionsAndDateLanguageSetCopiedAndCleared) {
    RecordingRuleServices services;
    auto made = rule("sig", "Regards");
    EXPECT_FALSE(made->hasOptions());
    EXPECT_TRUE(made->abbrOptions().isEmpty());
    EXPECT_TRUE(made->storedDateLanguage().isEmpty());
    EXPECT_FALSE(made->comment());
    made->setComment("note");
    made->setDateLanguage("de_CH");
    EXPECT_TRUE(made->hasOptions());
    EXPECT_EQ(made->optionForKey("comment"), QVariant(QStringLiteral("note")));
    EXPECT_EQ(made->dateLanguage(), QStringLiteral("de"));
    auto copy = made->copy();
    EXPECT_EQ(copy->comment(), QStringLiteral("note"));
    EXPECT_EQ(copy->storedDateLanguage(), QStringLiteral("de_CH"));
    made->setComment("");
    EXPECT_FALSE(made->hasOptions());
    EXPECT_FALSE(made->comment());
    EXPECT_EQ(copy->comment(), QStringLiteral("note"));
    made->setDateLanguage("");
    EXPECT_TRUE(made->storedDateLanguage().isEmpty());
}

// Readers on another thread fill the caches while the main thread reads too.
TEST(RuleObjectTest, CachesFilledFromTwoThreadsAgree) {
    RecordingRuleServices services;
    QList<AbbreviationPtr> rules;
    for (int i = 0; i < 200; ++i) {
        rules.append(rule(QStringLiteral("Caf\u00E9%1").arg(i), QStringLiteral("Expansion %1").arg(i),
                          Abbreviation::CaseApply, true));
    }
    const RelevanceQuery query = RelevanceQuery::fromWordsAndPhrases({"cafe"}, {});
    std::atomic<int> found{0};
    QThread* reader = QThread::create([&] {
        for (const AbbreviationPtr& r : rules) {
            found += r->matchRelevance(query, Abbreviation::SearchAbbreviation) > 0 ? 1 : 0;
            found += r->caseMeaning() == Abbreviation::CaseApply ? 1 : 0;
        }
    });
    reader->start();
    int mine = 0;
    for (const AbbreviationPtr& r : rules) {
        mine += r->matchRelevance(query, Abbreviation::SearchAbbreviation) > 0 ? 1 : 0;
        mine += r->wholeWord() ? 1 : 0;
    }
    reader->wait();
    delete reader;
    EXPECT_EQ(found.load(), 400);
    EXPECT_EQ(mine, 400);
}

}  // namespace
