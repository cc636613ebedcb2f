// Saving and loading whole models and their changes through real files:
// incremental saves against the metadata, failures that change nothing, and
// update loads against empty, full and partial models.
#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBSettings.h"

namespace quillmate::test {
namespace {

class ModelTest : public DatabaseTest {
  protected:
    // A model of one host, two sets (one deleted), three rules, one record
    // of each other kind and a statistics row.
    QuillmateModel sample_model() {
        QuillmateModel model = new_model();
        QuillmateHost host;
        host.uuid = model.host_uuid;
        host.timestamp = test_time();
        host.name = pooled(model, "host");
        model.hosts.emplace(host.uuid, host);
        QuillmateSet& set = add_set(model, "live");
        QuillmateSet& gone = add_set(model, "gone");
        gone.deleted = true;
        add_rule(model, set, "a", "alpha");
        add_rule(model, set, "b", "beta");
        add_rule(model, gone, "c", "gamma");
        QuillmateSetSubscription subscription;
        subscription.uuid = generate_uuid();
        subscription.timestamp = test_time();
        model.subscriptions.emplace(subscription.uuid, subscription);
        QuillmateVariable variable;
        variable.uuid = generate_uuid();
        variable.timestamp = test_time();
        variable.scope = pooled(model, "expansion");
        variable.name = pooled(model, "v");
        model.variables.emplace(variable.uuid, variable);
        QuillmateDataExtension extension;
        extension.uuid = generate_uuid();
        extension.timestamp = test_time();
        extension.key = pooled(model, "k");
        model.extensions.emplace(extension.uuid, extension);
        return model;
    }

    static long long all_rows(const db_handle& db) {
        long long total = 0;
        for (const char* table : {"hosts", "sets", "rules", "subscriptions", "variables",
                                  "extensions", "expansion_blobs"}) {
            total += row_count(db, table);
        }
        return total;
    }
};

std::size_t entries(const QuillmateModelMetaData& m) {
    return m.hosts.size() + m.sets.size() + m.rules.size() + m.subscriptions.size() +
           m.variables.size() + m.extensions.size();
}

TEST_F(ModelTest, IncrementalSavesWriteEachVersionOnce) {
    QuillmateModel model = sample_model();
    // Stamps finer than the database's milliseconds.
    for (auto& [uuid, rule] : model.rules) {
        rule.timestamp += std::chrono::microseconds{456};
    }
    model.sets.begin()->second.timestamp += std::chrono::microseconds{999};

    const fs::path dir = folder("a");
    db_handle db = new_database(dir);
    QuillmateModelMetaData metadata = load_model_metadata(db, model, true);
    EXPECT_EQ(entries(metadata), 0u);
    db = save_model_update_to_database(model, std::move(db), metadata);
    ASSERT_TRUE(db);
    const long long rows = all_rows(db);
    EXPECT_EQ(rows, 1 + 2 + 3 + 1 + 1 + 1 + 3);
    EXPECT_EQ(entries(metadata), 9u);
    const QuillmateMetaData& entry = metadata.rules.front();
    EXPECT_EQ(entry.timestamp, from_epoch_millis(to_epoch_millis(entry.timestamp)));
    EXPECT_EQ(entry.base_timestamp, entry.timestamp);

    // Nothing changed: the same connection back, nothing written, metadata
    // as it was; also with the metadata read afresh from the file.
    sqlite3* connection = db.get();
    db = save_model_update_to_database(model, std::move(db), metadata);
    EXPECT_EQ(db.get(), connection);
    EXPECT_EQ(entries(metadata), 9u);
    db = save_model_update_to_database(model, std::move(db));
    ASSERT_TRUE(db);
    EXPECT_EQ(all_rows(db), rows);

    // One changed rule: one new rule row, its data already stored.
    QuillmateRule& changed = model.rules.begin()->second;
    changed.timestamp += std::chrono::milliseconds{5};
    changed.abbreviation = "changed";
    db = save_model_update_to_database(model, std::move(db), metadata);
    ASSERT_TRUE(db);
    EXPECT_EQ(all_rows(db), rows + 1);
    EXPECT_EQ(metadata.rules.size(), 4u);
}

TEST_F(ModelTest, AFailedSaveWritesNothingAndKeepsTheMetadata) {
    QuillmateModel model = sample_model();
    const fs::path dir = folder("a");
    QuillmateModelMetaData metadata;
    db_handle db = save_model_update_to_database(model, new_database(dir), metadata);
    ASSERT_TRUE(db);
    const long long rows = all_rows(db);
    const std::size_t known = entries(metadata);

    // A new rule and a variable the table refuses (no scope): all or nothing.
    add_rule(model, model.sets.begin()->second, "new", "new data", test_time(7));
    QuillmateVariable broken;
    broken.uuid = generate_uuid();
    broken.timestamp = test_time(7);
    broken.name = pooled(model, "x");
    model.variables.emplace(broken.uuid, broken);
    LogCapture log;
    db = save_model_update_to_database(model, std::move(db), metadata);
    EXPECT_FALSE(db);
    EXPECT_EQ(entries(metadata), known);
    EXPECT_EQ(all_rows(open_database(dir, true)), rows);
    EXPECT_EQ(log.lines_with("transaction failed"), 1u);
}

TEST_F(ModelTest, MetadataListsCurrentOrAllVersions) {
    QuillmateModel model = sample_model();
    QuillmateRule& rule = model.rules.begin()->second;
    rule.base_timestamp = test_time(-50);
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    rule.timestamp = test_time(30);
    db = save_model_to_database(model, std::move(db));
    ASSERT_TRUE(db);

    const QuillmateModelMetaData current = load_model_metadata(db, model, true);
    EXPECT_EQ(current.rules.size(), 3u);
    for (const QuillmateMetaData& entry : current.rules) {
        EXPECT_EQ(entry.base_timestamp, entry.timestamp);
        if (entry.uuid == rule.uuid) {
            EXPECT_EQ(entry.timestamp, test_time(30));
        }
    }
    const QuillmateModelMetaData all = load_model_metadata(db, model, false);
    EXPECT_EQ(all.rules.size(), 6u);
    EXPECT_EQ(all.hosts.size(), 2u);
    const auto stored_base = std::count_if(all.rules.begin(), all.rules.end(), [&](const auto& e) {
        return e.uuid == rule.uuid && e.base_timestamp == test_time(-50);
    });
    EXPECT_EQ(stored_base, 2);
}

TEST_F(ModelTest, UpdatesLoadWhatTheModelLacks) {
    QuillmateModel model = sample_model();
    model.expansion_stats.push_back(QuillmateStats{model.host_uuid, model.rules.begin()->first,
                                                   test_time(), test_time(), test_time(1), 3});
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    db = save_stats_to_database(model.expansion_stats, std::move(db));
    ASSERT_TRUE(db);

    // Against an empty model: everything, no metadata query.
    std::optional<QuillmateModelMetaData> metadata;
    const QuillmateModel empty = new_model();
    auto update = load_model_update_from_database(
        db, empty, expansion_preload_option::preload_256_bytes, metadata);
    ASSERT_TRUE(update);
    EXPECT_FALSE(metadata.has_value());
    EXPECT_EQ(update->hosts.size(), 1u);
    EXPECT_EQ(update->sets.size(), 2u);
    EXPECT_EQ(update->rules.size(), 3u);
    EXPECT_EQ(update->subscriptions.size(), 1u);
    EXPECT_EQ(update->variables.size(), 1u);
    EXPECT_EQ(update->extensions.size(), 1u);
    EXPECT_EQ(update->expansion_stats.size(), 1u);
    EXPECT_EQ(update->expansions.size(), 2u) << "the rule of the deleted set is not preloaded";
    EXPECT_EQ(update->string_pool, empty.string_pool);

    // Against the full model: no records, the statistics, the metadata.
    QuillmateModel full = *update;
    update = load_model_update_from_database(db, full, expansion_preload_option::preload_256_bytes,
                                             metadata);
    ASSERT_TRUE(update);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(entries(*metadata), 9u);
    EXPECT_TRUE(update->hosts.empty() && update->sets.empty() && update->rules.empty() &&
                update->subscriptions.empty() && update->variables.empty() &&
                update->extensions.empty());
    EXPECT_EQ(update->expansion_stats.size(), 1u);

    // Against a model holding sets only, one of them older than stored.
    QuillmateModel sets_only = new_model();
    sets_only.sets = full.sets;
    QuillmateSet& older = sets_only.sets.begin()->second;
    older.timestamp = test_time(-1);
    update = load_model_update_from_database(db, sets_only,
                                             expansion_preload_option::preload_256_bytes, metadata);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->hosts.size(), 1u);
    ASSERT_EQ(update->sets.size(), 1u);
    EXPECT_EQ(update->sets.begin()->first, older.uuid);
    EXPECT_EQ(update->rules.size(), 3u);
}

TEST_F(ModelTest, AnUnreadableDatabaseGivesNoUpdateRatherThanAPartialOne) {
    QuillmateModel model = sample_model();
    const fs::path dir = folder("a");
    ASSERT_TRUE(save_model_to_database(model, new_database(dir)));
    const db_handle reader = open_database(dir, true);
    const db_handle locker = raw_connection(get_database_path(dir));
    ASSERT_EQ(exec(locker, "BEGIN EXCLUSIVE;"), SQLITE_OK);

    LogCapture log;
    std::optional<QuillmateModelMetaData> metadata = QuillmateModelMetaData{};
    EXPECT_FALSE(load_model_update_from_database(
        reader, new_model(), expansion_preload_option::preload_256_bytes, metadata));
    EXPECT_FALSE(metadata.has_value());
    EXPECT_FALSE(load_model_update_from_database(reader, model,
                                                 expansion_preload_option::preload_256_bytes));
    EXPECT_GE(log.lines_with("the update is incomplete"), 2u);
    // Saving without metadata does not guess what the file holds.
    EXPECT_FALSE(save_model_update_to_database(model, open_database(dir, false)));

    ASSERT_EQ(exec(locker, "ROLLBACK;"), SQLITE_OK);
    EXPECT_TRUE(load_model_update_from_database(reader, new_model(),
                                                expansion_preload_option::preload_256_bytes));
}

TEST_F(ModelTest, EqualVersionsAreNeitherLoadedNorReplaced) {
    QuillmateModel model = sample_model();
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    // A second row of one rule with the same (uuid, timestamp).
    ASSERT_EQ(exec(db, "INSERT INTO rules SELECT * FROM rules WHERE rowid = 1;"), SQLITE_OK);
    QuillmateModel loaded = load_whole(dir);
    EXPECT_EQ(loaded.rules.size(), 3u);
    auto update =
        load_model_update_from_database(db, loaded, expansion_preload_option::preload_256_bytes);
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->rules.empty());

    // Holding older versions: the listed pairs select four rows, of which
    // the update keeps one per rule.
    for (auto& [uuid, rule] : loaded.rules) {
        rule.timestamp -= std::chrono::milliseconds{1};
    }
    update =
        load_model_update_from_database(db, loaded, expansion_preload_option::preload_256_bytes);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->rules.size(), 3u);
}

}  // namespace
}  // namespace quillmate::test
