// The Extensions sheet over a catalogue folder of fixture set files: names
// and order, the add button, insertion below the selected set, skipped
// files, and subscription checks at 2, 12 and 22 s on a fake clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

#include "platform/sim/FakeClock.h"
#include "windows/editor/sheets/ExtensionsSheet.h"

using editor::sheets::ExtensionsSheet;
using editor::sheets::PredefinedSets;

namespace {

QString makeCatalogue(const QTemporaryDir& dir) {
    const QString folder = dir.filePath("PredefinedSets");
    for (const char* path : {"10 English Corrections.qmset", "2 German [sub].qmset",
                             "Extras/30 Emoji 2.qmset", "Extras/31 Symbols [sub].qmset",
                             "Extras/32 Arrows [sub].qmset", "Extras/readme.txt"}) {
        const QString full = folder + u'/' + QString::fromUtf8(path);
        QDir().mkpath(QFileInfo(full).path());
        if (QString::fromUtf8(path).endsWith(".qmset")) {
            QDir().mkpath(full);  // a set bundle
            QFile file(full + "/set.json");
            file.open(QIODevice::WriteOnly);
            file.write("{}");
        } else {
            QFile file(full);
            file.open(QIODevice::WriteOnly);
        }
    }
    return folder;
}

// Work scheduled on a fake clock runs when the test advances it.
struct FakeScheduler {
    platform::sim::FakeClock clock;
    struct Job {
        platform::Clock::Monotonic due;
        std::function<void()> work;
    };
    QList<Job> jobs;
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) {
        jobs.append({clock.now() + delay, std::move(work)});
    }
    void advance(std::chrono::milliseconds step) {
        clock.advance(step);
        for (qsizetype i = 0; i < jobs.size();) {
            if (jobs[i].due <= clock.now()) {
                auto work = std::move(jobs[i].work);
                jobs.removeAt(i);
                work();
            } else {
                ++i;
            }
        }
    }
};

}  // namespace

TEST(PredefinedSets, NamesAndOrderOfTheCatalogue) {
    QTemporaryDir dir;
    PredefinedSets catalogue(makeCatalogue(dir));
    ASSERT_EQ(catalogue.count(), 5);
    EXPECT_EQ(catalogue.relativePathAt(0), "10 English Corrections.qmset");
    EXPECT_EQ(catalogue.relativePathAt(1), "2 German [sub].qmset");
    EXPECT_EQ(catalogue.relativePathAt(2), "Extras/30 Emoji 2.qmset");
    const QStringList names = {"English Corrections", "German", "Emoji 2", "Symbols", "Arrows"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(catalogue.nameAt(i), names[i]) << i;
    }
    EXPECT_EQ(catalogue.nameAt(9), "");
    EXPECT_TRUE(catalogue.isSubscriptionAt(1));
    EXPECT_FALSE(catalogue.isSubscriptionAt(0));
    EXPECT_EQ(catalogue.pathMatchingName("Extras/30 Emoji 2"),
              catalogue.folder() + "/Extras/30 Emoji 2.qmset");
    EXPECT_EQ(catalogue.pathMatchingName("Emoji"), "");
    EXPECT_EQ(PredefinedSets::displayName("7 Word 12.qmset"), "Word 12");
    EXPECT_EQ(PredefinedSets::displayName("7 Word12.qmset"), "Word12");
    EXPECT_EQ(PredefinedSets(dir.filePath("missing")).count(), 0);
}

TEST(ExtensionsSheet, AddsTheChosenSetsBelowTheSelectionAndSchedulesChecks) {
    QTemporaryDir dir;
    FakeScheduler scheduler;
    QList<std::pair<QString, int>> inserted;
    QList<AbbreviationSetPtr> list;  // the set list after the selected row 3
    QStringList checked;
    QList<int> checkedAt;
    AbbreviationSetPtr first;
    ExtensionsSheet::Services services;
    services.selectedRow = 3;
    services.insertSetFile = [&](const QString& path, int row) -> AbbreviationSetPtr {
        inserted.append({QFileInfo(path).fileName(), row});
        if (path.contains("German")) {
            return nullptr;  // the same subscription exists already
        }
        auto set = std::make_shared<AbbreviationSet>();
        set->setUniqueID(path);
        if (path.contains("[sub]")) {
            set->setOptionForKeyWithSaving("https://example.org/" + QFileInfo(path).fileName(),
                                           AbbreviationSet::subscribeKey, false);
        }
        list.insert(row - 4, set);
        return set;
    };
    services.rowOfSet = [&](const AbbreviationSet& set) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].get() == &set) return int(i) + 4;
        }
        return -1;
    };
    services.schedule = [&](std::chrono::milliseconds delay, std::function<void()> work) {
        scheduler.schedule(delay, std::move(work));
    };
    auto start = scheduler.clock.now();
    services.checkSubscription = [&](AbbreviationSet& set) {
        checked << set.visibleName();
        checkedAt << int(std::chrono::duration_cast<std::chrono::seconds>(scheduler.clock.now() - start).count());
    };
    services.added = [&](const AbbreviationSetPtr& set) { first = set; };

    ExtensionsSheet sheet(PredefinedSets(makeCatalogue(dir)), services);
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    for (int row : {1, 2, 3, 4}) {
        sheet.list()->item(row)->setCheckState(Qt::Checked);
    }
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    sheet.list()->item(2)->setCheckState(Qt::Unchecked);
    sheet.list()->item(2)->setCheckState(Qt::Checked);
    sheet.accept();

    // German is skipped and keeps the row; the others follow one another.
    ASSERT_EQ(inserted.size(), 4);
    EXPECT_EQ(inserted[0], std::make_pair(QString("2 German [sub].qmset"), 4));
    EXPECT_EQ(inserted[1], std::make_pair(QString("30 Emoji 2.qmset"), 4));
    EXPECT_EQ(inserted[2], std::make_pair(QString("31 Symbols [sub].qmset"), 5));
    EXPECT_EQ(inserted[3], std::make_pair(QString("32 Arrows [sub].qmset"), 6));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->visibleName(), "Emoji 2");
    EXPECT_EQ(list[1]->visibleName(), "Symbols");

    scheduler.advance(std::chrono::seconds(1));
    EXPECT_TRUE(checked.isEmpty());
    for (int i = 0; i < 30; ++i) {
        scheduler.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(checked, QStringList({"Symbols", "Arrows"}));
    EXPECT_EQ(checkedAt, QList<int>({2, 12}));
}

TEST(ExtensionsSheet, ThreeSubscribedSetsAreCheckedAt2And12And22Seconds) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("catalogue");
    for (const char* name : {"1 A [sub].qmset", "2 B [sub].qmset", "3 C [sub].qmset"}) {
        QDir().mkpath(folder + u'/' + QString::fromUtf8(name));
    }
    FakeScheduler scheduler;
    const auto start = scheduler.clock.now();
    QList<int> checkedAt;
    QList<AbbreviationSetPtr> kept;  // the set list holds the added sets
    ExtensionsSheet::Services services;
    services.insertSetFile = [&kept](const QString& path, int) {
        auto set = std::make_shared<AbbreviationSet>();
        kept << set;
        set->setOptionForKeyWithSaving("https://example.org/" + path, AbbreviationSet::subscribeKey,
                                       false);
        return set;
    };
    services.schedule = [&](std::chrono::milliseconds delay, std::function<void()> work) {
        scheduler.schedule(delay, std::move(work));
    };
    services.checkSubscription = [&](AbbreviationSet&) {
        checkedAt << int(std::chrono::duration_cast<std::chrono::seconds>(scheduler.clock.now() - start).count());
    };
    ExtensionsSheet sheet(PredefinedSets(folder), services);
    for (int row = 0; row < 3; ++row) {
        sheet.list()->item(row)->setCheckState(Qt::Checked);
    }
    EXPECT_EQ(sheet.addChosenSets().size(), 3);
    for (int second = 0; second < 25; ++second) {
        scheduler.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(checkedAt, QList<int>({2, 12, 22}));
}

TEST(ExtensionsSheet, AnEmptyCatalogueSaysSoAndAddsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("PredefinedSets")));
    int insertions = 0;
    ExtensionsSheet::Services services;
    services.insertSetFile = [&](const QString&, int) -> AbbreviationSetPtr {
        ++insertions;
        return nullptr;
    };
    ExtensionsSheet sheet(PredefinedSets(dir.filePath("PredefinedSets")), services);
    auto* prompt = sheet.findChild<QLabel*>("extensionsPrompt");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text(), "No predefined sets are installed.");
    EXPECT_TRUE(sheet.findChild<QListWidget*>()->isHidden());
    sheet.accept();
    EXPECT_EQ(insertions, 0);
}

// A first start installs one of the catalogue's sets: the sheet lists it as
// added and cannot add a second copy, while the others stay to be chosen.
TEST(ExtensionsSheet, ASetTheProfileHoldsIsListedAsAddedAndNotAddedAgain) {
    QTemporaryDir dir;
    QStringList inserted;
    ExtensionsSheet::Services services;
    services.setNames = [] { return QStringList{"My Set", "German"}; };
    services.insertSetFile = [&](const QString& path, int) -> AbbreviationSetPtr {
        inserted << QFileInfo(path).fileName();
        return std::make_shared<AbbreviationSet>();
    };
    ExtensionsSheet sheet(PredefinedSets(makeCatalogue(dir)), services);
    QListWidgetItem* german = sheet.list()->item(1);
    EXPECT_TRUE(sheet.isInProfileAt(1));
    EXPECT_FALSE(german->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(german->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(german->text(), "German (among your sets)");
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    german->setCheckState(Qt::Unchecked);
    german->setCheckState(Qt::Checked);
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    EXPECT_EQ(sheet.catalogue().selectedCount(), 0);
    sheet.list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    sheet.accept();
    EXPECT_EQ(inserted, QStringList{"10 English Corrections.qmset"});
}
