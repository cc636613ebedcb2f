// What the set list writes to files: expansion counts, text and CSV exports,
// qset exports through the store, printed sets; and the usage counters.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "SetListTestSupport.h"
#include "foundation/LWDefaults.h"
#include "model/setlist/RuleUsage.h"
#include "model/setlist/SetExpansionCounts.h"
#include "model/setlist/SetExports.h"
#include "model/setlist/SetPrinting.h"

namespace {

using namespace setlist_test;

QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(QM_APP_TEST_DATA_DIR "/setlist/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing fixture");
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SetFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        SetExpansionCounts::setCountsFolder(folder.filePath("Expansion Counts"));
        SetExpansionCounts::setTimeZone(QTimeZone(3600));
        uuid = f.store->addStoredSet(
            QStringLiteral("Work"),
            {{"btw", "by the way"},
             {"addr", "Main Street 1\r\nZürich\tCH"},
             {"q,uote", "say \"hi\", then\rgo"},
             {"tab", "a\\tb [tab] <tab>"}});
        f.start();
        work().setUniqueID(QStringLiteral("ab-12"));
    }
    void TearDown() override {
        f.storage.reset();
        SetExpansionCounts::setCountsFolder(QString());
        SetExpansionCounts::setTimeZone(QTimeZone::systemTimeZone());
    }
    AbbreviationSet& work() { return f.set(0); }

    QTemporaryDir folder;
    SetListFixture f;
    QString uuid;
};

TEST(SetCountFileNames, NamesStayInsideTheCountsFolder) {
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {"ab-12", QString("AC-12")},
        {"Zz", QString("ZA")},
        {"../../etc/passwd", QString(".._.._KAK_ZLEFKS")},
        {"a/b", QString("A_D")},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"é", QString("_")},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(SetExpansionCounts::encryptedID(id), expected) << id.toStdString();
    }
}

TEST_F(SetFilesTest, CountsAreWrittenOnce3sAfterTheLastExpansionAsAPropertyList) {
    const QString path = folder.filePath("Expansion Counts/AC-12");
    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 10);
    f.clock->advance(2000);
    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 10);
    RuleUsage::countExpansion(*work().abbreviationAtIndex(1), 30);
    f.clock->advance(2999);
    EXPECT_FALSE(QFile::exists(path));
    f.clock->advance(1);
    EXPECT_EQ(contents(path), fixture("counts-AC-12.plist"));

    SetExpansionCounts& counts = SetExpansionCounts::forSet(work());
    EXPECT_EQ(counts.expansionCountOfAbbreviation("btw"), 2u);
    EXPECT_EQ(counts.expansionCountOfAbbreviation("BTW"), 0u);
    EXPECT_EQ(counts.totalExpansionCount(), 3u);
    EXPECT_EQ(RuleUsage::useCountString(*work().abbreviationAtIndex(0)), "2");
    EXPECT_EQ(RuleUsage::useCountNumber(*work().abbreviationAtIndex(2)), std::nullopt);
    EXPECT_EQ(counts.lastExpansionOfAbbreviation("btw")->toMSecsSinceEpoch(),
              f.clock->now().addMSecs(-3000).toMSecsSinceEpoch() / 1000 * 1000);
}

TEST_F(SetFilesTest, CountsAreReadFromOlderFilesAndTheirDatesCarryTheirOffset) {
    QDir().mkpath(folder.filePath("Expansion Counts"));
    QFile old(folder.filePath("Expansion Counts/ab-12"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>btw</key><string>12;2024-03-05 14:22:01 +0100</string>"
              "<key>odd</key><string>7</string></dict></plist>\n");
    old.close();
    SetExpansionCounts& counts = SetExpansionCounts::forSet(work());
    EXPECT_EQ(counts.expansionCountOfAbbreviation("btw"), 12u);
    EXPECT_EQ(counts.lastExpansionOfAbbreviation("btw"),
              QDateTime(QDate(2024, 3, 5), QTime(13, 22, 1), QTimeZone::utc()));
    EXPECT_EQ(counts.expansionCountOfAbbreviation("odd"), 7u);
    EXPECT_FALSE(counts.lastExpansionOfAbbreviation("odd").has_value());
    EXPECT_EQ(counts.expansionCountDict().value(SetExpansionCounts::convertedFromKey), "ab-12");
    EXPECT_EQ(SetExpansionCounts::leadingCount("99999999999999999999999;x"),
              std::numeric_limits<std::uint64_t>::max());
}

TEST_F(SetFilesTest, ADamagedCountsFileMovesAsideInsteadOfBeingOverwritten) {
    QDir().mkpath(folder.filePath("Expansion Counts"));
    const QString path = folder.filePath("Expansion Counts/AC-12");
    const QByteArray damaged("<?xml version=\"1.0\"?><plist><dict><key>btw</key>");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();

    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 10);
    f.clock->advance(3000);
    EXPECT_EQ(SetExpansionCounts::forSet(work()).expansionCountOfAbbreviation("btw"), 1u);
    EXPECT_EQ(contents(path + " (moved aside)"), damaged);
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(SetFilesTest, TheUsageCountersAreSixtyFourBitAndSaturate) {
    LWDefaults& defaults = LWDefaults::userDefaults();
    for (const char* key : {"Expansion Count", "Expansion Input", "Expansion Output",
                            "Correction Count", "Correction Output"}) {
        defaults.setObjectForKey(QVariant(), QString::fromLatin1(key));
    }
    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 10);
    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 2);
    EXPECT_EQ(RuleUsage::counterValue("Expansion Count"), 2u);
    EXPECT_EQ(RuleUsage::counterValue("Expansion Input"), 6u);
    EXPECT_EQ(RuleUsage::counterValue("Expansion Output"), 13u);  // 10, then the abbreviation's 3

    work().setContainsCorrections(true);
    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 12);
    EXPECT_EQ(RuleUsage::counterValue("Correction Count"), 1u);
    EXPECT_EQ(RuleUsage::counterValue("Correction Output"), 12u);
    EXPECT_EQ(RuleUsage::counterValue("Expansion Input"), 6u);

    // Past 32 bits, a wrapped value of older versions, and the ceiling.
    defaults.setObjectForKey(QStringLiteral("4294967290"), QStringLiteral("Correction Output"));
    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 100);
    EXPECT_EQ(RuleUsage::counterValue("Correction Output"), 4294967390u);
    defaults.setObjectForKey(QStringLiteral("-6"), QStringLiteral("Correction Count"));
    EXPECT_EQ(RuleUsage::counterValue("Correction Count"), 4294967290u);
    defaults.setObjectForKey(QStringLiteral("18446744073709551610"), QStringLiteral("Correction Output"));
    RuleUsage::countExpansion(*work().abbreviationAtIndex(0), 100);
    EXPECT_EQ(RuleUsage::counterValue("Correction Output"), std::numeric_limits<std::uint64_t>::max());
}

TEST(RuleUsageText, TheLastUseReadsInHoursOrDays) {
    const QDateTime now(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
    const QString day = QCoreApplication::translate("Abbreviation", "d");
    struct Case {
        qint64 secondsAgo;
        QString expected;
    };
    const QList<Case> cases = {
        {30, "<0:01"}, {2 * 3600 + 5 * 60, "2:05"}, {3 * 86400, "3" + day},
        {36 * 3600, "1.5" + day}, {20 * 86400, "20" + day}, {59, "<0:01"}, {61, "0:01"}};
    for (const Case& c : cases) {
        EXPECT_EQ(RuleUsage::lastUsedStringForDate(now.addSecs(-c.secondsAgo), now), c.expected)
            << c.secondsAgo;
    }
    EXPECT_FALSE(RuleUsage::lastUsedStringForDate(std::nullopt, now).has_value());
}

TEST_F(SetFilesTest, TextAndCsvExportsMatchTheirFixtures) {
    work().abbreviationAtIndex(1)->setCaseMeaning(Abbreviation::CaseIgnore);
    work().abbreviationAtIndex(1)->setWholeWord(true);
    work().abbreviationAtIndex(2)->setComment(QStringLiteral("a, comment"));
    EXPECT_EQ(SetExports::textExport(work(), false), fixture("export.txt"));
    EXPECT_EQ(SetExports::textExport(work(), true), fixture("export-options.txt"));
    EXPECT_EQ(SetExports::csvExport(work(), false), fixture("export.csv"));
    EXPECT_EQ(SetExports::csvExport(work(), true), fixture("export-options.csv"));

    const QString txt = folder.filePath("work.txt");
    EXPECT_TRUE(SetExports::exportByFileName(work(), txt, false, 0));
    EXPECT_EQ(contents(txt), fixture("export.txt"));
    EXPECT_FALSE(SetExports::exportByFileName(work(), folder.filePath("work.rtf"), false, 0));
    EXPECT_FALSE(QFile::exists(folder.filePath("work.rtf")));
    EXPECT_FALSE(SetExports::exportByFileName(work(), folder.filePath("missing/x.csv"), false, 0));
    EXPECT_EQ(SetExports::pasteboardLine(*work().abbreviationAtIndex(0)), "btw\tby the way\n");
}

TEST_F(SetFilesTest, QsetExportsWriteThePendingSaveFirst) {
    work().abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("bytw"));
    work().save(QStringLiteral("edit"));
    const QString path = folder.filePath("work.qset");
    EXPECT_TRUE(SetExports::exportByFileName(work(), path, false, 3600));
    EXPECT_EQ(f.store->calls.saveSet, 1);
    EXPECT_EQ(f.store->liveRules(uuid).first().abbreviation, "bytw");
    EXPECT_TRUE(contents(path).contains("\"rule_count\":4"));
    f.store->refuseSavesWith = QStringLiteral("read-only");
    work().save(QStringLiteral("edit"));
    EXPECT_FALSE(SetExports::exportQset(work(), path, 3600));
}

TEST_F(SetFilesTest, APrintedSetIsAPdfWithEveryRule) {
    const QString path = folder.filePath("work.pdf");
    for (int i = 0; i < 120; ++i) {
        work().addAbbreviation(Abbreviation::abbreviationWithExpansion(
            QStringLiteral("row%1").arg(i), QStringLiteral("line one\nline two of %1").arg(i)));
    }
    int pages = 0;
    {
        QPdfWriter writer(path);
        writer.setResolution(72);
        pages = SetPrinting::printSet(work(), writer);
    }
    EXPECT_GT(pages, 1);
    const QByteArray pdf = contents(path);
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_EQ(pdf.count("/Type /Page") - pdf.count("/Type /Pages"), pages);
    const double height = SetPrinting::expansionPrintHeightForWidth(*work().abbreviationAtIndex(4), 300);
    EXPECT_GT(height, SetPrinting::expansionPrintHeightForWidth(*work().abbreviationAtIndex(0), 300));
    EXPECT_GT(SetPrinting::abbreviationPrintWidth(*work().abbreviationAtIndex(1)),
              SetPrinting::abbreviationPrintWidth(*work().abbreviationAtIndex(0)));
}

}  // namespace
