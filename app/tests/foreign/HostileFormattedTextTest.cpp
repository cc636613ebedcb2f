// Formatted text inside a TextExpander file is a keyed archive of its own:
// one shaped to crash, freeze or flood the reader leaves its snippet plain
// and the rest of the file is imported.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ForeignFixtures.h"
#include "common/HostilePlists.h"
#include "exchange/foreign/TextExpanderImport.h"
#include "model/RuleModelTestSupport.h"

namespace {

TEST(HostileFormattedText, SnippetsWithHostileArchivesStayPlain) {
    app_test::RecordingRuleServices services;
    const std::vector<QByteArray> archives = {
        hostile_plist::archiveOfSharedArrays(40),
        hostile_plist::nestedArrays(100'000),
        hostile_plist::xmlNestedArrays(200'000),
        hostile_plist::sharedArrays(40),
    };
    QVariantList snippets;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        snippets.append(QVariantMap{{"uuidString", QString::number(i)},
                                    {"abbreviation", QStringLiteral("h%1").arg(i)},
                                    {"snippetType", 0},
                                    {"plainText", QStringLiteral("plain %1").arg(i)},
                                    {"richText", archives[i]}});
    }
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath("Hostile.textexpander");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(foreign_test::plistBytes(QVariantMap{{"snippetsTE3", snippets}}, true));
    file.close();

    const exchange::ImportedSets result = exchange::foreign::importTextExpanderFile(path);
    ASSERT_EQ(result.sets.size(), 1u);
    const auto& rules = result.sets[0]->list();
    ASSERT_EQ(rules.size(), static_cast<qsizetype>(archives.size()));
    for (qsizetype i = 0; i < rules.size(); ++i) {
        EXPECT_FALSE(rules[i]->formattedExpansion()) << i;
        EXPECT_EQ(rules[i]->expansionString(), QStringLiteral("plain %1").arg(i));
    }
}

}  // namespace
