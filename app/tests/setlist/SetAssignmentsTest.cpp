// Per-application set assignments, and the hooks the foundation asks.
#include <gtest/gtest.h>

#include "SetListTestSupport.h"
#include "expansion/SetListForExpansion.h"
#include "foundation/QMHooks.h"
#include "foundation/QMOptions.h"
#include "foundation/system/LWProcess.h"
#include "model/setlist/SetAssignments.h"

namespace {

using namespace setlist_test;

QStringList namesOf(const QSet<AbbreviationSet*>& sets) {
    QStringList names;
    for (AbbreviationSet* set : sets) {
        names.append(set->visibleName());
    }
    names.sort();
    return names;
}

class SetAssignmentsTest : public ::testing::Test {
  protected:
    // Sets A, B, C with the given `applications` dictionaries.
    void start(const QList<QVariantMap>& applications) {
        const QStringList names = {"A", "B", "C"};
        for (qsizetype i = 0; i < applications.size(); ++i) {
            f.store->addStoredSet(names[i], {}, static_cast<double>(i + 1));
        }
        f.start();
        for (qsizetype i = 0; i < applications.size(); ++i) {
            f.set(i).setApplications(applications[i]);
        }
        f.storage->assignments().forgetSetAssignment();
    }
    SetAssignments& assignments() { return f.storage->assignments(); }

    SetListFixture f;
};

TEST_F(SetAssignmentsTest, WithoutEntriesEveryApplicationGetsEverySet) {
    start({{}, {}});
    EXPECT_TRUE(assignments().setAssignmentDictionary().isEmpty());
    EXPECT_FALSE(assignments().setAssignmentsInUse());
    EXPECT_EQ(namesOf(ApplicationSets::setsForApplication("firefox")), (QStringList{"A", "B"}));
}

TEST(SetAssignmentTable, TheTableOfCases) {
    struct Case {
        const char* name;
        QList<QVariantMap> applications;
        bool inUse;
        QString application;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"only general entries", {{{"*", true}}, {{"*", true}}}, false, "mail", {"A", "B"}},
        {"general yes and no", {{{"*", true}}, {{"*", false}}}, false, "mail", {"A"}},
        {"own entry", {{{"mail", true}, {"*", false}}, {{"mail", false}, {"*", true}}}, true, "mail", {"A"}},
        {"others fall back", {{{"mail", true}, {"*", false}}, {{"mail", false}, {"*", true}}}, true, "term", {"B"}},
        {"empty list", {{{"mail", false}}, {{"mail", false}}}, true, "mail", {}},
        {"no general entry", {{{"mail", true}}, {}}, true, "term", {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetListFixture fresh;
        const QStringList names = {"A", "B"};
        for (qsizetype i = 0; i < c.applications.size(); ++i) {
            fresh.store->addStoredSet(names[i], {}, static_cast<double>(i + 1));
        }
        fresh.start();
        for (qsizetype i = 0; i < c.applications.size(); ++i) {
            fresh.set(i).setApplications(c.applications[i]);
        }
        SetAssignments& table = fresh.storage->assignments();
        table.forgetSetAssignment();
        EXPECT_FALSE(table.setAssignmentsInUse());  // judged from the cache only
        table.setAssignmentDictionary();
        EXPECT_EQ(table.setAssignmentsInUse(), c.inUse);
        EXPECT_EQ(namesOf(ApplicationSets(c.application).activeSets()), c.expected);
        // The same sets read before a set list holds them (the typing road
        // takes them at the start): the same answer where assignments are
        // in use, none where every set is active everywhere.
        const std::optional<QSet<AbbreviationSet*>> among =
            ApplicationSets::assignedSetsAmong(fresh.storage->setsWithoutHeaders(), c.application);
        EXPECT_EQ(among.has_value(), c.inUse);
        if (among) {
            EXPECT_EQ(namesOf(*among), c.expected);
        }
    }
}

TEST_F(SetAssignmentsTest, SavingAViewWritesEverySetAndAnEqualViewNothing) {
    start({{{"mail", true}}, {{"mail", false}}, {}});
    const QString a = f.set(0).uniqueID();
    const QString c = f.set(2).uniqueID();
    SetAssignments::Dictionary view = assignments().setAssignmentDictionary();
    EXPECT_EQ(view.value("mail"), (QStringList{a}));
    assignments().saveSetAssignmentDictionary(view);
    EXPECT_FALSE(f.storage->anySavePending());

    view["mail"] = QStringList{a, c};
    view["*"] = QStringList{};
    assignments().saveSetAssignmentDictionary(view);
    EXPECT_EQ(f.set(2).applications(), (QVariantMap{{"mail", true}, {"*", false}}));
    EXPECT_EQ(f.set(1).applications(), (QVariantMap{{"mail", false}, {"*", false}}));
    f.clock->advance(SetStorage::saveDelayMs);
    EXPECT_EQ(f.store->calls.saveSet, 3);
    EXPECT_EQ(f.store->storedSet(f.set(2).uuid())->applications.value("mail"), QVariant(true));

    // A new set joins the applications with an explicit list only.
    AbbreviationSetPtr added = f.storage->addEmptySetWithRegexOption(false);
    const SetAssignments::Dictionary after = assignments().setAssignmentDictionary();
    EXPECT_TRUE(after.value("mail").contains(added->uniqueID()));
    EXPECT_TRUE(after.value("*").isEmpty());

    // No view at all: every set is active everywhere again.
    assignments().saveSetAssignmentDictionary(std::nullopt);
    EXPECT_TRUE(assignments().setAssignmentDictionary().isEmpty());
}

TEST_F(SetAssignmentsTest, NamedApplicationsSortBeforeTheGeneralEntry) {
    start({{}});
    QList<ApplicationSets> entries = {ApplicationSets("*"), ApplicationSets("Safari"),
                                      ApplicationSets("mail"), ApplicationSets("")};
    std::sort(entries.begin(), entries.end(),
              [](const ApplicationSets& x, const ApplicationSets& y) { return x.compare(y) < 0; });
    EXPECT_EQ(entries[0].applicationName(), "mail");
    EXPECT_EQ(entries[1].applicationName(), "Safari");
    EXPECT_EQ(ApplicationSets("mail").compare(ApplicationSets("Mail")), 0);
    EXPECT_EQ(ApplicationSets("*").compare(ApplicationSets("")), 0);
}

TEST_F(SetAssignmentsTest, TheFoundationsHooksAnswerFromTheSetList) {
    start({{{"mail", true}}, {}});
    f.store->addStoredSet(QStringLiteral("Extras"), {{" log sets", "1"}}, 9);
    f.storage->loadSets(false);
    QMHooks::resetForTesting();
    SetStorage::installHooks();
    EXPECT_TRUE(QMHooks::isInstalled(QMHooks::Hook::OptionsLookup));
    EXPECT_TRUE(QMHooks::isInstalled(QMHooks::Hook::SetAssignmentsInUse));
    EXPECT_EQ(QMOptions::optionForKey(QMOptions::logSets), std::optional<QString>("1"));
    EXPECT_FALSE(QMOptions::optionForKey(QMOptions::monitorKeys).has_value());

    // The expansion processor sees the same list.
    SetListForExpansion sets;
    EXPECT_EQ(sets.setCount(), 3);
    EXPECT_EQ(sets.visibleNameAt(2), "Extras");
    sets.setSetIsEnabledAt(2, false);
    EXPECT_FALSE(f.set(2).setIsEnabled());
    EXPECT_FALSE(QMOptions::optionForKey(QMOptions::logSets).has_value());
    EXPECT_EQ(sets.visibleNameAt(7), QString());
    QMOptions::setExtraSetLookup(nullptr);
    LWProcess::setSetAssignmentsInUseHook(nullptr);
}

}  // namespace
