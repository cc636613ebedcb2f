// The windows of the rule database's state as the program shows them: what
// the damage account says of one file is one window, which a later finding
// changes instead of opening a second; what a worker finds reaches the
// screen on the main thread, and nothing once the program ends; a refused
// save's window goes once a save is stored again.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QtTest/QTest>

#include <thread>

#include "foundation/system/ProgramEnding.h"
#include "model/storage/DatabaseDamage.h"
#include "program/DatabaseNotices.h"

namespace {

QList<QMessageBox*> shownBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            boxes << box;
        }
    }
    return boxes;
}

QJsonObject listingOf(int values, const QString& unreadable = {}) {
    QJsonObject file{{QStringLiteral("path"), QStringLiteral("/d/sets.qmdb")},
                     {QStringLiteral("damaged_values"), values},
                     {QStringLiteral("damaged_value_rules"), values}};
    if (!unreadable.isEmpty()) {
        file.insert(QStringLiteral("unreadable"), unreadable);
        file.insert(QStringLiteral("unreadable_records"), 2);
    }
    return QJsonObject{{QStringLiteral("damaged_databases"), QJsonArray{file}}};
}

class DatabaseNoticesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        foundation::forgetEndingForTesting();
        DatabaseDamage::forgetForTesting();
        program::DatabaseNotices::install({});
    }
    void TearDown() override {
        for (QMessageBox* box : shownBoxes()) {
            box->close();
        }
        settle();
        DatabaseDamage::setPresenter({});
        DatabaseDamage::forgetForTesting();
        foundation::forgetEndingForTesting();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
};

TEST_F(DatabaseNoticesTest, WhatIsFoundOfOneFileLaterChangesTheOneWindow) {
    // Found beside the start, on a thread of its own.
    std::thread([] { DatabaseDamage::takeFromListing(listingOf(3)); }).join();
    settle();
    ASSERT_EQ(shownBoxes().size(), 1);
    EXPECT_TRUE(shownBoxes().front()->text().contains(QStringLiteral("3 stored expansion(s)")));
    std::thread([] {
        DatabaseDamage::takeFromListing(
            listingOf(3, QStringLiteral("the table rules lacks 2 row(s)")));
    }).join();
    settle();
    ASSERT_EQ(shownBoxes().size(), 1) << "a second window for the same file";
    QMessageBox* box = shownBoxes().front();
    EXPECT_TRUE(box->text().contains(QStringLiteral("2 stored record(s) cannot be read")))
        << box->text().toStdString();
    bool offered = false;
    for (QAbstractButton* button : box->buttons()) {
        offered = offered || button->text() == QStringLiteral("Restore Newest Backup");
    }
    EXPECT_TRUE(offered);
}

TEST_F(DatabaseNoticesTest, NothingFoundIsShownOnceTheProgramEnds) {
    std::thread([] { DatabaseDamage::takeFromListing(listingOf(4)); }).join();
    // The end comes before the event loop gets to the window.
    foundation::noteEndingRequested();
    settle();
    EXPECT_TRUE(shownBoxes().isEmpty());
    std::thread([] { DatabaseDamage::tellRefusedSave(QStringLiteral("the disk is full")); }).join();
    settle();
    EXPECT_TRUE(shownBoxes().isEmpty());
}

TEST_F(DatabaseNoticesTest, ARefusedSavesWindowGoesOnceASaveIsStoredAgain) {
    DatabaseDamage::tellRefusedSave(QStringLiteral("the disk is full"));
    settle();
    ASSERT_EQ(shownBoxes().size(), 1);
    EXPECT_TRUE(shownBoxes().front()->text().contains(QStringLiteral("the disk is full")));
    DatabaseDamage::noteSaveStored();
    settle();
    EXPECT_TRUE(shownBoxes().isEmpty());
}

TEST_F(DatabaseNoticesTest, AFileNotUsableNowIsSaidSoWithoutABackupOffered) {
    QMCore::DatabaseHealth health;
    health.state = QMCore::DatabaseHealth::State::NotUsable;
    health.reason = QStringLiteral("permission");
    health.message = QStringLiteral("/d/sets.qmdb may not be read");
    program::DatabaseNotices::tellNotUsable(program::DatabaseNotices::notUsableText(health));
    settle();
    ASSERT_EQ(shownBoxes().size(), 1);
    QMessageBox* box = shownBoxes().front();
    EXPECT_TRUE(box->text().contains(QStringLiteral("this user may not read it")))
        << box->text().toStdString();
    EXPECT_FALSE(box->text().contains(QStringLiteral("is damaged")));
    for (QAbstractButton* button : box->buttons()) {
        EXPECT_NE(button->text(), QStringLiteral("Restore Newest Backup"));
    }
    health.reason = QStringLiteral("in_use");
    program::DatabaseNotices::updateNotUsable(program::DatabaseNotices::notUsableText(health));
    settle();
    ASSERT_EQ(shownBoxes().size(), 1);
    EXPECT_TRUE(shownBoxes().front()->text().contains(QStringLiteral("another program holds it")));
    program::DatabaseNotices::closeNotUsable();
    settle();
    EXPECT_TRUE(shownBoxes().isEmpty());
    // Closed, it stays closed while the retries go on.
    program::DatabaseNotices::updateNotUsable(program::DatabaseNotices::notUsableText(health));
    settle();
    EXPECT_TRUE(shownBoxes().isEmpty());
}

}  // namespace
