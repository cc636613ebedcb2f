// Imports placed in the set list: batches of dropped files, "-rep" refills,
// the own set files read back from every export format, published sets
// replacing their older edition in place, hostile set files, URLs, and the
// core's answers brought into the list.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <plist/plist.h>

#include "ExchangeTestSupport.h"
#include "exchange/SetExport.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace {

using namespace exchange_test;

QByteArray publishedBytes(const Pairs& rules, const QString& name = QStringLiteral("Team")) {
    QTemporaryDir dir;
    const QString path = dir.filePath("x.qmpubset");
    AbbreviationSetPtr set = looseSet(name, rules);
    EXPECT_TRUE(SetFiles::exportCompact(*set, path, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC)));
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray scrambled(QByteArray archive) {
    ArchiveScrambler::prepareArchiveData(archive);
    return archive;
}

TEST(SetListImport, ThreeDroppedFilesWhoseSecondFailsLandTogetherAndTheAlertNamesTheSecond) {
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}}, 1);
    x.f.store->addStoredSet("B", {{"b", "2"}}, 2);
    exchange::SetListImport& import = x.start();
    const QString one = x.write("one.txt", "o\tone\n");
    const QString two = x.write("two.csv-rep", "a,b\nc,\"open\n");
    const QString three = x.write("three.txt", "t\tthree\n");
    EXPECT_EQ(import.importSetFiles({one, two, three}, 1, false), 2);
    EXPECT_EQ(x.names(), (QStringList{"A", "one", "three", "B"}));
    EXPECT_EQ(x.alerts, (QStringList{"Quillmate could not import file two.csv-rep."}));
    // The window says why, not only the log.
    ASSERT_EQ(x.alertDetails.size(), 1);
    EXPECT_TRUE(x.alertDetails.first().startsWith("two.csv-rep: ")) << x.alertDetails.first().toStdString();
    EXPECT_GT(x.alertDetails.first().size(), QString("two.csv-rep: ").size());
    EXPECT_EQ(x.selections, (QStringList{"one"}));
    EXPECT_EQ(abbreviationsOf(*x.named("three")), (QStringList{"t"}));
}

TEST(SetListImport, ABatchWithoutSuccessAlertsAndSelectsNothing) {
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}});
    exchange::SetListImport& import = x.start();
    const QString unknown = x.write("rules.doc", "x");
    EXPECT_EQ(import.importSetFiles({x.dir.filePath("missing.txt"), unknown}, 0, false), 0);
    EXPECT_EQ(x.alerts, (QStringList{"Quillmate could not import 2 files."}));
    EXPECT_EQ(x.alertDetails, (QStringList{"missing.txt: the file does not exist\n"
                                           "rules.doc: this kind of file cannot be imported"}));
    EXPECT_TRUE(x.selections.isEmpty());
    EXPECT_EQ(x.names(), (QStringList{"A"}));

    // The sheet's run appends at the end and keeps each failure's reason.
    const QString good = x.write("good.txt", "g\tgood\n");
    const QString foreign = x.write("list.typeit4me", "x");
    const exchange::QMImportOutcome outcome = import.importFiles({good, foreign}, 9999);
    EXPECT_EQ(x.names(), (QStringList{"A", "good"}));
    EXPECT_EQ(outcome.importedFileCount, 1);
    EXPECT_EQ(outcome.legacyFileCount, 1);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].path, foreign);
    EXPECT_TRUE(outcome.failures[0].reason.contains("TypeIt4Me")) << "the reader says why it refused the file";
    EXPECT_FALSE(outcome.succeeded());

    // A ".json" array is no aText document: refused before the core sees it.
    x.coreAnswer = "must not be asked";
    EXPECT_FALSE(import.importSingleFile(x.write("list.json", R"([{"4":[{"0":"x"}]}])"), 9999, false));
    EXPECT_EQ(import.lastError(), "the JSON file is not an aText document");
}

TEST(SetListImport, RepFilesRefillTheirSetAfterATrashCopyAndNeverTouchASubscription) {
    ImportFixture x;
    x.f.store->addStoredSet("Work", {{"w1", "one"}, {"w2", "two"}}, 1);
    x.f.store->addStoredSet("Team", {{"t", "team"}}, 2,
                            {{AbbreviationSet::subscribeKey, "https://example.org/team.qmpubset"}});
    exchange::SetListImport& import = x.start();

    EXPECT_EQ(import.importSetFiles({x.write("Work.txt-rep", "n1\tnew\n")}, 9999, false), 0)
        << "a refill brings no new set";
    EXPECT_EQ(x.names(), (QStringList{"Work", "Team"}));
    EXPECT_EQ(abbreviationsOf(*x.named("Work")), (QStringList{"n1"}));
    EXPECT_EQ(x.trashCopies, (QStringList{"Work"}));
    EXPECT_TRUE(x.alerts.isEmpty());

    x.trashWorks = false;
    EXPECT_FALSE(import.importSingleFile(x.write("Work.csv-rep", "z,zz\n"), 9999, false));
    EXPECT_EQ(abbreviationsOf(*x.named("Work")), (QStringList{"n1"})) << "no copy, no refill";
    EXPECT_EQ(x.alerts.size(), 1);

    x.trashWorks = true;
    EXPECT_FALSE(import.importSingleFile(x.write("Team.txt-rep", "x\ty\n"), 9999, false));
    EXPECT_TRUE(import.lastError().contains("subscription"));
    EXPECT_EQ(abbreviationsOf(*x.named("Team")), (QStringList{"t"}));

    ASSERT_TRUE(import.importSingleFile(x.write("Fresh.txt-rep", "f\tfresh\n"), 9999, false));
    EXPECT_EQ(x.names(), (QStringList{"Work", "Team", "Fresh"}));
}

TEST(SetListImport, EveryExportFormatReadsBack) {
    ImportFixture x;
    exchange::SetListImport& import = x.start();
    AbbreviationSetPtr set = looseSet("Round", {{"sig", "Best regards"}, {"ml", "line1\nline2\tcol"}});
    set->list().first()->setCaseMeaning(1);
    set->list().first()->setWholeWord(true);
    // Where to publish and which script to run never come in with a file.
    set->setOptionForKeyWithSaving("/tmp/anywhere", AbbreviationSet::publishKey, false);
    set->setOptionForKeyWithSaving("/usr/bin/evil", AbbreviationSet::publicationScriptKey, false);
    set->setOptionForKeyWithSaving("YES", AbbreviationSet::usePublicationScriptKey, false);
    struct Case {
        const char* exported;
        const char* imported;
    };
    const Case cases[] = {{"Round.qmset", "Round.qmset"},     {"Round.txt", "Round.txt"},
                          {"Round.csv", "RoundCSV.csv-rep"}, {"Round.qmimport", "Round.qmimport"},
                          {"Round.qmpubset", "Round.qmpubset"}};
    for (const Case& c : cases) {
        const QString path = x.dir.filePath(c.exported);
        QString error;
        ASSERT_TRUE(exchange::exportSet(*set, path, true, 3600, &error)) << c.exported << error.toStdString();
        const QString target = x.dir.filePath(c.imported);
        if (QString(c.imported) != c.exported) {
            ASSERT_TRUE(QFile::copy(path, target));
        }
        const AbbreviationSetPtr read = import.importSingleFile(target, 9999, false);
        ASSERT_TRUE(read) << c.exported << ": " << import.lastError().toStdString();
        ASSERT_EQ(read->count(), 2) << c.exported;
        EXPECT_EQ(abbreviationsOf(*read), (QStringList{"sig", "ml"})) << c.exported;
        EXPECT_EQ(read->list()[1]->expansionString(), "line1\nline2\tcol") << c.exported;
        EXPECT_EQ(read->list()[0]->manualCaseMeaning(), 1) << c.exported;
        EXPECT_TRUE(read->list()[0]->manualWholeWord()) << c.exported;
        EXPECT_FALSE(read->isPublished()) << c.exported;
        EXPECT_FALSE(read->optionForKey(AbbreviationSet::publicationScriptKey).isValid()) << c.exported;
        EXPECT_FALSE(read->optionForKey(AbbreviationSet::usePublicationScriptKey).isValid()) << c.exported;
        if (!QString(c.imported).endsWith(".qmpubset")) {
            // A copy gets identities of its own; a subscription keeps the publisher's.
            EXPECT_NE(read->uuid(), set->uuid()) << c.exported;
        }
        // What the list shows is stored, so that it is still there after a restart.
        EXPECT_EQ(x.f.store->liveRules(read->uuid()).size(), 2) << c.exported;
    }
    EXPECT_EQ(x.f.storage->setsWithoutHeaders().size(), 5);
}

TEST(SetListImport, PublishedHeadersAreReadOnlyFromPublicationsAndRefusedWhenDamaged) {
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}});
    exchange::SetListImport& import = x.start();
    const QByteArray good = publishedBytes({{"p", "published"}});
    ASSERT_TRUE(good.startsWith("EDITION"));
    const qsizetype headerEnd = 11 + good.mid(7, 4).toInt();
    const QByteArray archive = good.mid(headerEnd);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case refused[] = {
        {"zero.qmpubset", QByteArray("EDITION0000") + archive},
        {"past.qmpubset", QByteArray("EDITION9999") + good.mid(11, 20)},
        {"letters.qmpubset", QByteArray("EDITION00a1") + archive},
        {"header.qmimport", good},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(import.importSingleFile(x.write(c.name, c.bytes), 9999, false)) << c.name;
        EXPECT_FALSE(import.lastError().isEmpty()) << c.name;
    }
    EXPECT_EQ(x.names(), (QStringList{"A"}));
    const AbbreviationSetPtr read = import.importSingleFile(x.write("fine.qmpubset", good), 9999, false);
    ASSERT_TRUE(read) << import.lastError().toStdString();
    EXPECT_TRUE(SubscriptionState::subscriptionSource(*read).startsWith("file://"));
    EXPECT_EQ(read->optionForKey(AbbreviationSet::editionKey).toMap().value("publicationDate").toString(),
              "2026-03-04 05:06:07 +0000");
    EXPECT_EQ(read->optionForKey(AbbreviationSet::importHeaderLengthKey).toLongLong(), headerEnd - 11);
    EXPECT_FALSE(read->isPublished());
}

TEST(SetListImport, TheSamePublicationTwiceReplacesTheFirstImportInPlace) {
    ImportFixture x;
    x.f.store->addStoredSet("Before", {{"b", "1"}}, 1);
    x.f.store->addStoredSet("After", {{"a", "2"}}, 2);
    exchange::SetListImport& import = x.start();
    const QString path = x.write("team.qmpubset", publishedBytes({{"p", "one"}, {"q", "two"}}));
    const AbbreviationSetPtr first = import.importSingleFile(path, 1, false);
    ASSERT_TRUE(first) << import.lastError().toStdString();
    EXPECT_EQ(x.names(), (QStringList{"Before", "Team", "After"}));
    first->setSetIsEnabled(false);
    SubscriptionState::setSubscriptionIsPaused(*first, true);
    first->setPrefixString(QStringLiteral(";"));
    first->setSuffixString(QStringLiteral("!"));
    first->setVisibleName(QStringLiteral("My Team"));
    const QString uniqueID = first->uniqueID();
    const QString uuid = first->uuid();

    x.write("team.qmpubset", publishedBytes({{"p", "one"}, {"q", "changed"}, {"r", "new"}}, "Team v2"));
    const AbbreviationSetPtr second = import.importSingleFile(path, 9999, false);
    ASSERT_TRUE(second) << import.lastError().toStdString();
    EXPECT_EQ(x.names(), (QStringList{"Before", "My Team", "After"}));
    AbbreviationSet& now = *x.f.storage->setsWithoutHeaders().at(1);
    EXPECT_EQ(now.uniqueID(), uniqueID);
    EXPECT_EQ(now.uuid(), uuid);
    EXPECT_FALSE(now.setIsEnabled());
    EXPECT_TRUE(now.subscriptionIsPaused());
    EXPECT_EQ(now.prefixString(), ";");
    EXPECT_EQ(now.suffixString(), "!");
    EXPECT_EQ(now.count(), 3);
    EXPECT_EQ(now.list()[1]->expansionString(), "changed");
}

TEST(SetListImport, SubscriptionsDifferingInSchemeHostCaseAndSlashAreAllReplacedAtTheFirstsRow) {
    ImportFixture x;
    x.f.store->addStoredSet("First", {{"old", "1"}}, 1,
                            {{AbbreviationSet::subscribeKey, "https://Example.ORG/team.qmpubset/"}});
    x.f.store->addStoredSet("Mine", {{"m", "2"}}, 2);
    x.f.store->addStoredSet("Second", {{"old", "1"}}, 3,
                            {{AbbreviationSet::subscribeKey, "http://example.org/team.qmpubset"}});
    x.f.store->addStoredSet("Other", {{"o", "3"}}, 4,
                            {{AbbreviationSet::subscribeKey, "https://example.org/other.qmpubset"}});
    exchange::SetListImport& import = x.start();
    const QString url = QStringLiteral("https://example.org/team.qmpubset");
    const AbbreviationSetPtr set =
        import.importCompactData(publishedBytes({{"new", "edition"}}), url, url, {}, 9999);
    ASSERT_TRUE(set) << import.lastError().toStdString();
    EXPECT_EQ(x.names(), (QStringList{"First", "Mine", "Other"}));
    EXPECT_EQ(abbreviationsOf(*x.named("First")), (QStringList{"new"}));
    EXPECT_EQ(SubscriptionState::subscriptionSource(*x.named("First")), url);
}

TEST(SetListImport, HostileSetFilesFailClearlyAndChangeNothing) {
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}});
    exchange::SetListImport& import = x.start();
    std::vector<std::pair<QString, QByteArray>> files;
    {
        ArchivedObject task{"NSTask", {{"launchPath", "/bin/sh"}}};
        files.push_back({"class.qmimport", scrambled(KeyedArchive::encode({{"set", QVariant::fromValue(task)}}))});
    }
    {
        plist_t objects = plist_new_array();
        plist_array_append_item(objects, plist_new_string("$null"));
        plist_t array = plist_new_dict();
        plist_t members = plist_new_array();
        plist_array_append_item(members, plist_new_uid(1));
        plist_dict_set_item(array, "NS.objects", members);
        plist_dict_set_item(array, "$class", plist_new_uid(2));
        plist_array_append_item(objects, array);
        plist_t cls = plist_new_dict();
        plist_dict_set_item(cls, "$classname", plist_new_string("NSArray"));
        plist_array_append_item(objects, cls);
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(root, "$version", plist_new_uint(100000));
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "set", plist_new_uid(1));
        plist_dict_set_item(root, "$top", top);
        plist_dict_set_item(root, "$objects", objects);
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        files.push_back({"cycle.qmimport", scrambled(QByteArray(bytes, length))});
        plist_to_bin_free(bytes);
        plist_free(root);
    }
    {
        QVariant nested = QStringLiteral("core");
        for (int i = 0; i < 200; ++i) {
            nested = QVariantList{nested};
        }
        files.push_back({"deep.qmimport", scrambled(KeyedArchive::encode({{"set", nested}}))});
    }
    {
        QTemporaryDir dir;
        AbbreviationSetPtr set = looseSet("Cut", {{"c", "cut"}});
        ASSERT_TRUE(SetFiles::exportCompact(*set, dir.filePath("c.qmimport"), QDateTime::currentDateTimeUtc()));
        QFile file(dir.filePath("c.qmimport"));
        file.open(QIODevice::ReadOnly);
        const QByteArray whole = file.readAll();
        files.push_back({"cut.qmimport", whole.left(whole.size() / 2)});
        files.push_back({"cut.qmpubset", publishedBytes({{"c", "cut"}}).left(40)});
    }
    files.push_back({"bundle.qmset/Index", scrambled(KeyedArchive::encode({{"set", QVariantList{1, 2}}}))});
    for (const auto& [name, bytes] : files) {
        const QString path = x.write(name, bytes);
        const QString imported = name.endsWith("/Index") ? QFileInfo(path).path() : path;
        EXPECT_FALSE(import.importSingleFile(imported, 9999, false)) << name.toStdString();
        EXPECT_FALSE(import.lastError().isEmpty()) << name.toStdString();
    }
    // A file past the size cap is not even opened (sparse: no disk used).
    {
        QFile huge(x.dir.filePath("huge.qmimport"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(exchange::maxImportFileBytes + 1));
    }
    EXPECT_FALSE(import.canImportFile(x.dir.filePath("huge.qmimport")));
    EXPECT_FALSE(import.importSingleFile(x.dir.filePath("huge.qmimport"), 9999, false));
    EXPECT_EQ(x.names(), (QStringList{"A"}));
}

TEST(SetListImport, URLsOfPublicationsReachTheSubscriptionSheetOthersAreRefused) {
    ImportFixture x;
    exchange::SetListImport& import = x.start();
    import.importFromURL("quillmate://sub/example.org/team.qmpubset?x=1");
    import.importFromURL("quillmate://sub/example.org/team.qmpubset");
    import.importFromURL("quillmate://sub/example.org/team.qmpubsetx");
    import.importFromURL("quillmate://sub/example.org/team");
    EXPECT_EQ(x.sheetURLs.size(), 2);
    EXPECT_EQ(x.alerts, (QStringList{"Quillmate does not support this kind of resource (qmpubsetx).",
                                     "Quillmate does not support this kind of resource."}));
}

TEST(SetListImport, PictureFoldersOnlyWithTheHiddenOptionAndBundlesAreDeletedOnlyWhenAsked) {
    ImportFixture x;
    exchange::SetListImport& import = x.start();
    ASSERT_TRUE(QDir(x.dir.path()).mkpath("Pictures"));
    EXPECT_FALSE(import.importSingleFile(x.dir.filePath("Pictures"), 9999, false));
    x.folderOption = true;
    ASSERT_TRUE(import.importSingleFile(x.dir.filePath("Pictures"), 9999, false));

    AbbreviationSetPtr set = looseSet("Bundle", {{"b", "bundle"}});
    ASSERT_TRUE(SetFiles::exportQmset(*set, x.dir.filePath("Old.qmset"), QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(SetFiles::exportCompact(*set, x.dir.filePath("Keep.qmimport"), QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(import.importSingleFile(x.dir.filePath("Old.qmset"), 9999, true));
    ASSERT_TRUE(import.importSingleFile(x.dir.filePath("Keep.qmimport"), 9999, true));
    EXPECT_FALSE(QFileInfo::exists(x.dir.filePath("Old.qmset")));
    EXPECT_TRUE(QFileInfo::exists(x.dir.filePath("Keep.qmimport")));
    EXPECT_EQ(x.names(), (QStringList{"Pictures", "Old", "Bundle"}));
}

// The rules a reader makes store their expansions in one batch, not one
// store call each; a refused batch leaves the rules without a digest and
// with their expansions, which their save then carries.
TEST(SetListImport, TheExpansionsOfAReadFileAreStoredInOneBatch) {
    for (const bool refused : {false, true}) {
        ImportFixture x;
        int singles = 0;
        RuleModelServices counting = testIdentities();
        counting.saveBlob = [&singles](const QByteArray&) -> std::optional<QString> {
            ++singles;
            return QString(64, QLatin1Char('a'));
        };
        RuleModelServices::install(counting);
        QList<QList<QByteArray>> batches;
        x.saveBlobs = [&](const QList<QByteArray>& contents) -> std::optional<QStringList> {
            batches.append(contents);
            if (refused) {
                return std::nullopt;
            }
            QStringList shas;
            for (const QByteArray& content : contents) {
                shas.append(QString::fromLatin1(
                    QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
            }
            return shas;
        };
        exchange::SetListImport& import = x.start();
        const QString text = x.write("three.txt", "a\tone\nb\ttwo\nc\tone\n");
        ASSERT_TRUE(import.importSingleFile(text, 9999, false)) << refused;
        EXPECT_EQ(singles, 0) << refused;
        ASSERT_EQ(batches.size(), 1) << refused;
        EXPECT_EQ(batches.first(), (QList<QByteArray>{"one", "two", "one"})) << refused;
        const AbbreviationSetPtr set = x.named("three");
        ASSERT_TRUE(set) << refused;
        ASSERT_EQ(set->list().size(), 3) << refused;
        for (const AbbreviationPtr& rule : set->list()) {
            const QByteArray expansion = rule->expansionString().toUtf8();
            EXPECT_EQ(
                rule->expansionSha(),
                refused
                    ? QString()
                    : QString::fromLatin1(
                          QCryptographicHash::hash(expansion, QCryptographicHash::Sha256).toHex()))
                << refused;
        }
        EXPECT_EQ(set->list().at(1)->expansionString(), "two") << refused;
    }
}

TEST(SetListImport, CoreAnswersFillTheOutcome) {
    ImportFixture x;
    x.f.store->addStoredSet("Existing", {{"e", "1"}}, 1);
    x.f.store->addStoredSet("Last", {{"l", "2"}}, 2);
    exchange::SetListImport& import = x.start();
    const QString existingUuid = x.named("Existing")->uuid();
    AbbreviationSetPtr one = looseSet("One", {{"o", "1"}});
    AbbreviationSetPtr two = looseSet("Two", {{"t", "2"}});
    x.coreSets = {one, two};
    auto entry = [](const QString& uuid, int imported, int skipped) {
        return QJsonObject{{"set_uuid", uuid},       {"set_name", "n"},
                           {"imported_count", imported}, {"skipped_count", skipped},
                           {"skipped_lines", QJsonArray{}}, {"skipped_rules", QJsonArray{}}};
    };
    QJsonObject withScripts = entry(two->uuid(), 1, 0);
    withScripts.insert("disabled_rules", QJsonArray{QJsonObject{{"abbreviation", "ddate"}, {"reason", "shell"}}});
    x.coreAnswer = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"imported_sets", QJsonArray{entry(one->uuid(), 1, 0), withScripts,
                                                                entry(existingUuid, 0, 3), 7,
                                                                entry("not-there", 0, 3)}}})
            .toJson());
    const QString csv = x.write("new.csv", "a,b\n");
    const QString yaml = x.write("broken.yml", "x");
    const exchange::QMImportOutcome outcome = import.importFiles({csv, yaml}, 1);
    EXPECT_EQ(x.names(), (QStringList{"Existing", "One", "Two", "Last"}));
    EXPECT_EQ(x.coreLoads, 1) << "loaded at most once per answer, and only for sets not in the list";
    EXPECT_EQ(outcome.coreFileCount, 2);
    ASSERT_EQ(outcome.sets.size(), 6u);
    EXPECT_EQ(outcome.sets[2].name, "Existing");
    EXPECT_EQ(outcome.sets[2].ruleCount, 0);
    EXPECT_EQ(outcome.sets[2].skippedCount, 3);
    EXPECT_EQ(outcome.totalImportedRules, 4);
    EXPECT_EQ(outcome.totalSkippedRules, 6);
    EXPECT_FALSE(outcome.primarySourceName.has_value()) << "CSV and Espanso";
    EXPECT_EQ(outcome.switchedOffRuleCount(), 2);

    x.coreAnswer = "Espanso import failed, bad YAML";
    const exchange::QMImportOutcome failed = import.importFiles({yaml}, 9999);
    ASSERT_EQ(failed.failures.size(), 1u);
    EXPECT_EQ(failed.failures[0].reason, "Espanso import failed, bad YAML");
    x.coreAnswer.clear();
    EXPECT_FALSE(import.importSingleFile(csv, 9999, false));
}

}  // namespace
