#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "exchange/foreign/ForeignCommon.h"
#include "exchange/foreign/ForeignImporters.h"
#include "exchange/foreign/SimpleImports.h"
#include "foreign/ForeignFixtures.h"
#include "model/RuleModelTestSupport.h"

namespace {

using namespace exchange::foreign;
using foreign_test::plistBytes;
using foreign_test::writeFile;

class SimpleImportsTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    app_test::RecordingRuleServices services;
    QTemporaryDir folder;
};

TEST_F(SimpleImportsTest, TypeIt4MeMarkersTranslate) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"Date: %d.%m.%Y", "Date: {DD}.{MM}.{YYYY}"},
        {"%%d", "{DD}"},
        {u"paste \u2318 here\u21E5\u23CE"_qs, "paste {clip} here\t\r"},
        {"%<%>%^%v%|%+%-", "{left}{right}{up}{down}{^}"},
        {"{/Shell", "{./Shell"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translateTypeIt4MeText(c.text), c.expected) << c.text.toStdString();
    }
}

TEST_F(SimpleImportsTest, TypeIt4MeReadsTheRtfInsideRtfd) {
    const QByteArray rtf = "{\\rtf1\\ansi {\\b Bold} on %d \\{x\\}}";
    const QByteArray rtfd = QByteArray("rtfd\0\0\0\0\x03\0\0\0", 12) + "TXT.rtf" + rtf + QByteArray("\0\0junk}", 7);
    EXPECT_EQ(rtfInsideRtfd(rtfd), rtf);
    EXPECT_TRUE(rtfInsideRtfd("no rtf here").isEmpty());

    const QVariantList clippings = {
        QVariantMap{{"Abbreviation", "fmt"}, {"Plain Text", "Bold on %d"}, {"RTFD", rtfd}},
        QVariantMap{{"Abbreviation", "(c)"}, {"Plain Text", "©"}, {"RTFD", QByteArray("damaged")}},
    };
    const QString file = writeFile(path("Clips.typeit4me"), plistBytes(QVariantMap{{"Clippings", clippings}}));
    const exchange::ImportedSets result = foreignImporter(ForeignKind::TypeIt4Me)(file);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Clips");
    const auto& rules = result.sets[0]->list();
    ASSERT_EQ(rules.size(), 2);
    ASSERT_TRUE(rules[0]->formattedExpansion());
    EXPECT_EQ(rules[0]->formattedExpansion()->string(), "Bold on {DD} {.x.}");
    EXPECT_EQ(rules[0]->formattedExpansion()->formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(rules[0]->caseMeaning(), Abbreviation::CaseIgnore);
    EXPECT_TRUE(rules[0]->wholeWord());
    EXPECT_FALSE(rules[1]->formattedExpansion()) << "unreadable RTFD keeps the plain text";
    EXPECT_EQ(rules[1]->expansionString(), "©");

    EXPECT_TRUE(importTypeIt4MeFile(writeFile(path("none.typeit4me"), plistBytes(QVariantMap{{"x", 1}}))).failed());
}

TEST_F(SimpleImportsTest, SpellCatcherEntriesAndCase) {
    const QVariantList entries = {
        QVariantMap{{"abbr", "teh"}, {"exp", "the"}, {"exactCaseAbbrev", true}, {"expansionCaseAsIs", true}},
        QVariantMap{{"abbreviation", "asis"}, {"expansion", "As {is}"}, {"expansionCaseAsIs", true}},
        QVariantMap{{"abbr", "lower"}, {"exp", "lower"}},
        QVariantMap{{"abbr", "only"}},
    };
    const QString file = writeFile(path("settings.xml"), plistBytes(QVariantMap{{"entries", entries}}));
    const exchange::ImportedSets result = foreignImporter(ForeignKind::SpellCatcher)(file);
    ASSERT_EQ(result.sets.size(), 1u);
    const auto& rules = result.sets[0]->list();
    ASSERT_EQ(rules.size(), 3) << "an entry without expansion is skipped";
    EXPECT_EQ(rules[0]->caseMeaning(), Abbreviation::CaseApply);
    EXPECT_EQ(rules[1]->caseMeaning(), Abbreviation::CaseMatch);
    EXPECT_EQ(rules[1]->expansionString(), "As {.is.}");
    EXPECT_EQ(rules[2]->caseMeaning(), Abbreviation::CaseIgnore);
    for (const auto& rule : rules) {
        EXPECT_TRUE(rule->wholeWord());
    }
    EXPECT_TRUE(importSpellCatcherFile(writeFile(path("x.xml"), "<html></html>")).failed());
}

TEST_F(SimpleImportsTest, TextSubstitutions) {
    const QVariantList list = {QVariantMap{{"shortcut", "omw"}, {"phrase", "On my way!"}}, 5,
                               QVariantMap{{"shortcut", "x"}}};
    const exchange::ImportedSets result = foreignImporter(ForeignKind::TextSubstitutions)(
        writeFile(path("Text Substitutions.plist"), plistBytes(list)));
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Text Substitutions");
    ASSERT_EQ(result.sets[0]->count(), 1);
    EXPECT_EQ(result.sets[0]->list()[0]->caseMeaning(), Abbreviation::CaseIgnore);
    EXPECT_TRUE(result.sets[0]->list()[0]->wholeWord());

    const exchange::ImportedSets empty =
        importTextSubstitutions(writeFile(path("empty.plist"), plistBytes(QVariantList{})));
    EXPECT_TRUE(empty.failed());
    EXPECT_TRUE(importTextSubstitutions(writeFile(path("dict.plist"), plistBytes(QVariantMap{}))).failed());

    // A list past the cap is refused with its reason before it is read.
    QVariantList large;
    const QString phrase = QString(200, QLatin1Char('p'));
    while (large.size() * 200 <= exchange::foreign::internal::maximumTextSubstitutionsBytes) {
        const QString number = QString::number(large.size());
        large.append(QVariantMap{{"shortcut", "s" + number}, {"phrase", phrase + number}});
    }
    const exchange::ImportedSets tooLarge = importTextSubstitutions(writeFile(path("large.plist"), plistBytes(large)));
    EXPECT_EQ(tooLarge.error, "The file is larger than 4 MB and was not read.");
}

// Office autocorrect lists, byte by byte.
QByteArray aclRecord(const QString& text, bool bigEndian) {  // length, UTF-16 units, two skipped bytes
    QByteArray record;
    const auto put16 = [&](quint16 value) {
        if (bigEndian) {
            record.append(char(value >> 8)).append(char(value & 0xFF));
        } else {
            record.append(char(value & 0xFF)).append(char(value >> 8));
        }
    };
    put16(quint16(text.size()));
    for (const QChar c : text) {
        put16(c.unicode());
    }
    record.append(2, '\0');
    return record;
}

TEST_F(SimpleImportsTest, OfficeAutocorrectListsLittleAndBigEndian) {
    QByteArray little(12, '\0');
    little.append("\x02\0\0\0", 4).append(4, '\0');
    for (const char* text : {"teh", "the", "(c)", "©"}) {
        little.append(aclRecord(text, false));
    }
    const QString file = writeFile(path("Microsoft Office ACL [English]"), little);
    exchange::ImportedSets result = foreignImporter(ForeignKind::MicrosoftACL)(file);
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->visibleName(), "Microsoft Office ACL [English]");
    const auto& rules = result.sets[0]->list();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0]->abbreviation(), "teh");
    EXPECT_EQ(rules[0]->caseMeaning(), Abbreviation::CaseApply);
    EXPECT_TRUE(rules[0]->wholeWord());
    EXPECT_EQ(rules[1]->abbreviation(), "(c)");
    EXPECT_EQ(rules[1]->expansionString(), "©");
    EXPECT_EQ(rules[1]->caseMeaning(), Abbreviation::CaseMatch);
    EXPECT_FALSE(rules[1]->wholeWord());

    QByteArray big(12, '\0');
    big.append("\0\0\0\x03", 4).append(4, '\0');
    for (const char* text : {"a1", "one", "b2", "two", "c3", "three"}) {
        big.append(aclRecord(text, true));
    }
    big.append(aclRecord("x", true));  // beyond the count
    result = importMicrosoftACLFile(writeFile(path("Microsoft Office ACL big"), big));
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->count(), 3) << "N = 3: six records, the seventh is not read";

    QByteArray broken(12, '\0');
    broken.append("\x01\0\0\0", 4).append(4, '\0');
    broken.append(aclRecord("ok", false));
    broken.append("\x01\0\x00\xD8\0\0", 6);  // one unit: a lone high surrogate
    result = importMicrosoftACLFile(writeFile(path("Microsoft Office ACL broken"), broken));
    ASSERT_EQ(result.sets.size(), 1u);
    ASSERT_EQ(result.sets[0]->count(), 1);
    EXPECT_EQ(result.sets[0]->list()[0]->expansionString(), "??");
}

TEST_F(SimpleImportsTest, OfficeAutocorrectListsTooShort) {
    QByteArray counted(12, '\0');
    counted.append("\x02\0\0\0", 4).append(5, '\0');
    ASSERT_EQ(counted.size(), 21);
    const exchange::ImportedSets result = importMicrosoftACLFile(writeFile(path("Microsoft Office ACL 21"), counted));
    ASSERT_FALSE(result.failed());
    ASSERT_EQ(result.sets.size(), 1u);
    EXPECT_EQ(result.sets[0]->count(), 0) << "a count but no room for records: an empty set";

    const exchange::ImportedSets tiny =
        importMicrosoftACLFile(writeFile(path("Microsoft Office ACL tiny"), QByteArray(15, '\0')));
    EXPECT_TRUE(tiny.failed()) << "no count field: refused";
    EXPECT_TRUE(tiny.error.contains("too short"));
}

TEST_F(SimpleImportsTest, OnlyRegularFilesAreOpenedAndEachRefusalSaysWhy) {
    // A named pipe would block the reader until something writes to it.
    const QString fifo = path("pipe.typeit4me");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(folder.path()).mkpath("folder.xml"));
    struct Case {
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        {fifo, "not a regular file"},
        {path("folder.xml"), "not a regular file"},
        {path("missing.typeit4me"), "does not exist"},
    };
    for (const Case& c : cases) {
        for (const exchange::ImportedSets& result : {importTypeIt4MeFile(c.path), importSpellCatcherFile(c.path),
                                                     importTextSubstitutions(c.path)}) {
            EXPECT_TRUE(result.failed()) << c.path.toStdString();
            EXPECT_TRUE(result.error.contains(QLatin1String(c.reason))) << result.error.toStdString();
            EXPECT_TRUE(result.sets.empty());
        }
    }
}

}  // namespace
