// The application's one notice of damage in its database: the core's list
// (as a set listing brings it, or as the core answers after a save) is told
// once per file, naming the file, what is missing and how to get it back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "model/storage/DatabaseDamage.h"

namespace {

QJsonObject listingWith(const QString& path, int records, int values, const QString& copy) {
    QJsonObject file{
        {QStringLiteral("path"), path},
        {QStringLiteral("damaged_records"), records},
        {QStringLiteral("damaged_values"), values},
        {QStringLiteral("damaged_rules"), QJsonArray{}},
        {QStringLiteral("kept_copy"), copy},
        {QStringLiteral("backups"), QStringLiteral("/home/u/.local/share/Quillmate/backups")}};
    return QJsonObject{{QStringLiteral("personal_sets"), QJsonArray{}},
                       {QStringLiteral("damaged_databases"), QJsonArray{file}}};
}

// The same for a file the check found beyond rebuilding, `unreadable` of
// its records missing.
QJsonObject unreadableListing(const QString& path, int records, int unreadable) {
    QJsonObject listing = listingWith(path, records, 0, QString());
    QJsonObject file =
        listing.value(QStringLiteral("damaged_databases")).toArray().first().toObject();
    file.insert(QStringLiteral("unreadable"),
                QStringLiteral("the table rules lacks %1 row(s)").arg(unreadable));
    file.insert(QStringLiteral("unreadable_records"), unreadable);
    listing.insert(QStringLiteral("damaged_databases"), QJsonArray{file});
    return listing;
}

class DatabaseDamageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DatabaseDamage::forgetForTesting();
        DatabaseDamage::setPresenter([this](const DatabaseDamage::Notice& notice) {
            switch (notice.kind) {
                case DatabaseDamage::Notice::Kind::Damage:
                    (notice.offerRestore ? offered : told).append(notice.text);
                    break;
                case DatabaseDamage::Notice::Kind::RefusedSave:
                    told.append(notice.text);
                    break;
                case DatabaseDamage::Notice::Kind::SavesStoredAgain:
                    storedAgain += 1;
                    break;
            }
        });
    }
    void TearDown() override {
        DatabaseDamage::setPresenter({});
        DatabaseDamage::forgetForTesting();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    QStringList told;
    QStringList offered;
    int storedAgain = 0;
};

TEST_F(DatabaseDamageTest, EachDamagedFileIsToldOnceWithWhatToDo) {
    const struct {
        const char* name;
        int records;
        int values;
        const char* copy;
        const char* says;
    } cases[] = {
        {"rows not read", 3, 0, "", "3 stored rule(s) or set(s) could not be read"},
        {"values refused, no copy yet", 0, 2, "", "keeps a copy of it as it is"},
        {"values refused, copy kept", 0, 1, "/d/sets.qmdb.damaged-2026-01-01T00-00-00Z",
         "kept as /d/sets.qmdb.damaged-2026-01-01T00-00-00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        told.clear();
        const QString path = QStringLiteral("/d/%1/sets.qmdb").arg(QString::fromUtf8(c.name));
        const QJsonObject listing =
            listingWith(path, c.records, c.values, QString::fromUtf8(c.copy));
        DatabaseDamage::takeFromListing(listing);
        DatabaseDamage::takeFromListing(listing);  // a reload brings the same list
        settle();
        ASSERT_EQ(told.size(), 1) << told.join(QStringLiteral("\n")).toStdString();
        const QString& message = told.front();
        EXPECT_TRUE(message.contains(path)) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("restore the file from a backup")));
        EXPECT_TRUE(message.contains(QStringLiteral("/home/u/.local/share/Quillmate/backups")));
    }
}

// The refused expansions are told with the rules that miss them: old
// versions no rule uses lose the person nothing.
TEST_F(DatabaseDamageTest, RefusedExpansionsAreToldWithTheRulesThatUseThem) {
    const struct {
        int rules;
        const char* says;
    } cases[] = {
        {23, "108 stored expansion(s) cannot be read; 23 of your rules use them and are not expanded; "
             "typing their abbreviations is refused"},
        {0, "108 stored expansion(s) cannot be read; none of your rules uses them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        SetUp();
        told.clear();
        QJsonObject listing = listingWith(QStringLiteral("/d/sets.qmdb"), 0, 108, QString());
        QJsonArray files = listing.value(QStringLiteral("damaged_databases")).toArray();
        QJsonObject file = files.first().toObject();
        file.insert(QStringLiteral("damaged_value_rules"), c.rules);
        files.replace(0, file);
        listing.insert(QStringLiteral("damaged_databases"), files);
        DatabaseDamage::takeFromListing(listing);
        settle();
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.front().contains(QString::fromUtf8(c.says))) << told.front().toStdString();
    }
}

TEST_F(DatabaseDamageTest, ARebuiltFileIsToldWithWhereTheDamagedOneIsKeptAndANewKindOfDamageAgain) {
    const QString path = QStringLiteral("/d/sets.qmdb");
    QJsonObject listing = listingWith(path, 0, 0, QString());
    QJsonArray files = listing.value(QStringLiteral("damaged_databases")).toArray();
    QJsonObject file = files.first().toObject();
    file.insert(QStringLiteral("rebuilt_set_aside"), QStringLiteral("/d/sets.qmdb.set-aside-X"));
    file.insert(QStringLiteral("rebuilt_witnessed"), true);
    listing.insert(QStringLiteral("damaged_databases"), QJsonArray{file});
    DatabaseDamage::takeFromListing(listing);
    DatabaseDamage::takeFromListing(listing);
    settle();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QStringLiteral("nothing was lost"))) << told.front().toStdString();
    EXPECT_TRUE(told.front().contains(QStringLiteral("/d/sets.qmdb.set-aside-X")));
    EXPECT_TRUE(DatabaseDamage::fileWithUnreadRecords().isEmpty());

    // Rows found unreadable later are news: told, and every save is refused.
    DatabaseDamage::takeFromListing(listingWith(path, 2, 0, QString()));
    settle();
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(DatabaseDamage::fileWithUnreadRecords(), path);
    EXPECT_EQ(DatabaseDamage::toldPaths(), QStringList{path});
    // Its notice said that saves are refused: a refused save adds nothing.
    DatabaseDamage::tellRefusedSave(QStringLiteral("the database is damaged"));
    settle();
    EXPECT_EQ(told.size(), 2);
}

TEST_F(DatabaseDamageTest,
       AFileThatCannotBeReadWholeIsOfferedItsBackupWithTheCountAndRefusesSaves) {
    const QString path = QStringLiteral("/d/sets.qmdb");
    // The reads found rows failing their check first; the check beside the
    // start then found the file beyond rebuilding.
    const QJsonObject listing = unreadableListing(path, 3, 48);
    DatabaseDamage::takeFromListing(listing);
    DatabaseDamage::takeFromListing(listing);
    settle();
    EXPECT_TRUE(told.isEmpty()) << told.join(QStringLiteral("\n")).toStdString();
    ASSERT_EQ(offered.size(), 1);
    const QString& message = offered.front();
    for (const QString& says : {path, QStringLiteral("48 stored record(s) cannot be read"),
                                QStringLiteral("the table rules lacks 48 row(s)"),
                                QStringLiteral("/home/u/.local/share/Quillmate/backups")}) {
        EXPECT_TRUE(message.contains(says)) << message.toStdString();
    }
    EXPECT_FALSE(message.contains(QStringLiteral("nothing was lost")));
    EXPECT_EQ(DatabaseDamage::fileWithUnreadRecords(), path);

    // A rebuilt file whose reads found damage never says nothing was lost.
    DatabaseDamage::forgetForTesting();
    DatabaseDamage::Damage rebuilt;
    rebuilt.path = path;
    rebuilt.rebuiltSetAside = QStringLiteral("/d/sets.qmdb.set-aside-X");
    rebuilt.records = 3;
    EXPECT_FALSE(DatabaseDamage::message(rebuilt).contains(QStringLiteral("nothing was lost")));
    EXPECT_TRUE(DatabaseDamage::message(rebuilt).contains(QStringLiteral("3 stored rule(s) or set(s)")));
    // Nor does one whose rows could not be held against their witness.
    rebuilt.records = 0;
    EXPECT_FALSE(DatabaseDamage::message(rebuilt).contains(QStringLiteral("nothing was lost")));
    EXPECT_TRUE(
        DatabaseDamage::message(rebuilt).contains(QStringLiteral("only against its indexes")));
    rebuilt.rebuiltWitnessed = true;
    EXPECT_TRUE(DatabaseDamage::message(rebuilt).contains(QStringLiteral("nothing was lost")));
}

// A refused save is told once; a save stored after it takes the notice
// back (its window goes), and a refusal after that is news again.
TEST_F(DatabaseDamageTest, ARefusedSaveIsToldOnceWithItsReasonUntilASaveIsStored) {
    DatabaseDamage::noteSaveStored();
    DatabaseDamage::tellRefusedSave(QStringLiteral("the disk is full"));
    DatabaseDamage::tellRefusedSave(QStringLiteral("the disk is full"));
    settle();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QStringLiteral("the disk is full")));
    EXPECT_EQ(storedAgain, 0);

    DatabaseDamage::noteSaveStored();
    DatabaseDamage::noteSaveStored();
    settle();
    EXPECT_EQ(storedAgain, 1);
    DatabaseDamage::tellRefusedSave(QStringLiteral("the database is locked"));
    settle();
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.back().contains(QStringLiteral("the database is locked")));
}

// What each answer adds to a file is one account: the reads' refused
// expansions and the check's verdict after them read as one text, which a
// window open for the file takes; an answer that adds nothing tells nothing.
TEST_F(DatabaseDamageTest, AnswersAboutOneFileAddUpToOneAccount) {
    const QString path = QStringLiteral("/d/sets.qmdb");
    DatabaseDamage::takeFromListing(listingWith(path, 0, 5, QString()));
    DatabaseDamage::takeFromListing(unreadableListing(path, 0, 2));
    DatabaseDamage::takeFromListing(listingWith(path, 0, 5, QString()));
    settle();
    ASSERT_EQ(told.size(), 1);
    ASSERT_EQ(offered.size(), 1);
    EXPECT_TRUE(offered.back().contains(QStringLiteral("5 stored expansion(s) cannot be read")))
        << offered.back().toStdString();
    EXPECT_TRUE(offered.back().contains(QStringLiteral("2 stored record(s) cannot be read")))
        << offered.back().toStdString();
    EXPECT_EQ(DatabaseDamage::toldPaths(), QStringList{path});
}

TEST_F(DatabaseDamageTest, AListingWithoutDamageTellsNothing) {
    DatabaseDamage::takeFromListing(QJsonObject{{QStringLiteral("personal_sets"), QJsonArray{}}});
    DatabaseDamage::takeFromListing(listingWith(QStringLiteral("/d/sets.qmdb"), 0, 0, QString()));
    settle();
    EXPECT_TRUE(told.isEmpty());
    EXPECT_TRUE(DatabaseDamage::toldPaths().isEmpty());
}

// A file that cannot be read whole is told as the person meets it: the
// rules missing from the lists (those of the rules table and those a missing
// set hides), the listed rules served empty, "at least" where the core could
// not count, and never that nothing was lost.
TEST_F(DatabaseDamageTest, AFileThatCannotBeReadWholeIsCountedAsThePersonMeetsIt) {
    struct Case {
        const char* name;
        qint64 rules, sets, expansions, valueRules, hidden;
        bool counted;
        QStringList says;
    };
    const Case cases[] = {
        {"rules lost", 3, 0, 0, 0, -1, true, {"3 stored rule(s) cannot be read and are missing"}},
        {"a set lost with its rules",
         0,
         1,
         0,
         0,
         4,
         true,
         {"1 stored set(s) cannot be read; their 4 rule(s) are not listed"}},
        {"a set lost, its rules not counted",
         0,
         1,
         0,
         0,
         -1,
         true,
         {"1 stored set(s) cannot be read; their rules are not listed"}},
        {"expansions only",
         0,
         0,
         5,
         2,
         -1,
         true,
         {"None of your rules or sets is missing",
          "5 stored expansion(s) cannot be read; 2 of your rules use them"}},
        {"rules not counted whole",
         2,
         0,
         0,
         0,
         -1,
         false,
         {"At least 2 stored rule(s) cannot be read", "more rules may be missing"}},
        {"nothing counted", 0, 0, 0, 0, -1, false, {"could not be counted; rules may be missing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseDamage::Damage damage;
        damage.path = QStringLiteral("/d/sets.qmdb");
        damage.unreadable = QStringLiteral("the table rules cannot be read to its end");
        damage.unreadableRules = c.rules;
        damage.unreadableSets = c.sets;
        damage.unreadableExpansions = c.expansions;
        damage.valueRules = c.valueRules;
        damage.hiddenRules = c.hidden;
        damage.unreadableCounted = c.counted;
        const QString text = DatabaseDamage::message(damage);
        for (const QString& phrase : c.says) {
            EXPECT_TRUE(text.contains(phrase)) << text.toStdString();
        }
        EXPECT_FALSE(text.contains(QStringLiteral("nothing was lost"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("newest backup"))) << text.toStdString();
    }
}

// The missing are counted as the person misses them, from the core's count
// of that: a set with the rules listed under it (not each stored version of
// its record), a damaged older version of a listed set as nothing missing,
// rules by their current version; "at least" and "may be missing" where the
// core could not count the loss whole, never an exact number it lacks.
TEST_F(DatabaseDamageTest, TheMissingAreCountedAsThePersonMissesThem) {
    struct Case {
        const char* name;
        int records;     // versions the reads found failing their check
        int unreadable;  // records the structure check found missing (-1: none)
        int rules, sets, setRules;
        bool counted;
        QStringList says;
        QStringList never;
    };
    const Case cases[] = {
        {"one set record, two versions damaged",
         2,
         -1,
         0,
         1,
         30,
         true,
         {"1 stored set(s) could not be read and are missing; their 30 rule(s) are not listed"},
         {"2 stored set(s)"}},
        {"an older version of a listed set damaged",
         1,
         -1,
         0,
         0,
         0,
         true,
         {"1 stored older version(s) of your rules or sets could not be read; none of your rules "
          "or sets is missing"},
         {"are missing"}},
        {"the sets root emptied",
         0,
         10,
         0,
         4,
         74,
         true,
         {"4 stored set(s) cannot be read and are missing; their 74 rule(s) are not listed"},
         {"10 stored", "may be missing"}},
        {"the last rules leaf lost",
         0,
         13,
         2,
         0,
         0,
         true,
         {"2 stored rule(s) cannot be read and are missing from your sets"},
         {"13 stored", "may be missing"}},
        {"the rules and their index lost",
         0,
         3,
         0,
         0,
         0,
         false,
         {"3 stored record(s) cannot be read; how many of your rules or sets may be missing could "
          "not be counted"},
         {"None of your rules"}},
        {"some rules counted, not all",
         0,
         3,
         2,
         0,
         0,
         false,
         {"At least 2 stored rule(s) cannot be read", "more rules or sets may be missing"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        told.clear();
        offered.clear();
        const QString path = QStringLiteral("/d/sets.qmdb");
        QJsonObject listing = c.unreadable >= 0 ? unreadableListing(path, c.records, c.unreadable)
                                                : listingWith(path, c.records, 0, QString());
        QJsonObject file =
            listing.value(QStringLiteral("damaged_databases")).toArray().first().toObject();
        file.insert(QStringLiteral("missing_rules"), c.rules);
        file.insert(QStringLiteral("missing_sets"), c.sets);
        file.insert(QStringLiteral("missing_set_rules"), c.setRules);
        file.insert(QStringLiteral("missing_counted"), c.counted);
        listing.insert(QStringLiteral("damaged_databases"), QJsonArray{file});
        DatabaseDamage::takeFromListing(listing);
        settle();
        const QStringList shown = told + offered;
        ASSERT_EQ(shown.size(), 1);
        for (const QString& phrase : c.says) {
            EXPECT_TRUE(shown.front().contains(phrase)) << shown.front().toStdString();
        }
        for (const QString& phrase : c.never) {
            EXPECT_FALSE(shown.front().contains(phrase)) << shown.front().toStdString();
        }
    }
}

}  // namespace
