#include <gtest/gtest.h>

#include "foundation/SyncedDirectory.h"

TEST(SyncedDirectory, FieldsAndTheCloudFolder) {
    const QDateTime when = QDateTime::currentDateTimeUtc();
    auto directory = SyncedDirectory::directoryWithNameUuidPathTimestampIsReadonly(
        "iCloud", "4A1B", "/data/sync", when, true);
    EXPECT_EQ(directory->name(), "iCloud");
    EXPECT_EQ(directory->identifier(), "4A1B");
    EXPECT_EQ(directory->path(), "/data/sync");
    EXPECT_EQ(directory->timestamp(), when);
    EXPECT_TRUE(directory->readonly());
    EXPECT_FALSE(directory->isiCloud());
    directory->setName(SyncedDirectory::iCloudIdentifierName);
    directory->setReadonly(false);
    EXPECT_TRUE(directory->isiCloud());
    EXPECT_FALSE(directory->readonly());

    // Without a container there is no cloud folder.
    SyncedDirectory::setContainerLocator(nullptr);
    EXPECT_EQ(SyncedDirectory::iCloudDirectory(), nullptr);

    SyncedDirectory::setContainerLocator(
        [] { return std::optional<QUrl>(QUrl::fromLocalFile("/home/u/Cloud Drive/caf\u00e9")); });
    auto first = SyncedDirectory::iCloudDirectory();
    auto second = SyncedDirectory::iCloudDirectory();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->isiCloud());
    // Blanks come back; other escapes stay escaped.
    EXPECT_EQ(first->path(), "/home/u/Cloud Drive/caf%C3%A9/Documents");
    EXPECT_EQ(first->path(), second->path());
    EXPECT_NE(first->identifier(), second->identifier());
    EXPECT_EQ(first->identifier(), first->identifier().toUpper());
    EXPECT_EQ(first->identifier().size(), 36);
    EXPECT_FALSE(first->readonly());
    SyncedDirectory::setContainerLocator(nullptr);
}
