// A backup put in place of a damaged file takes every rule the damaged file
// still reads that the backup lacks, read as the load reads it: past the
// damaged pages of the rules, the sets and the stored expansions. A rule
// whose expansion cannot be read is named, never silently dropped.
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "../common/RunProgram.h"
#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"

namespace quillmate::test {
namespace {

constexpr long long carry_page_size = 4096;

// The leaves of a table, in page order.
std::vector<long long> carry_leaves(const fs::path& file, std::string_view table) {
    std::vector<long long> pages;
    const db_handle db = raw_connection(file);
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY "
                       "pageno;",
                       -1, &raw, nullptr);
    sqlite3_bind_text(raw, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(raw) == SQLITE_ROW) {
        pages.push_back(sqlite3_column_int64(raw, 0));
    }
    sqlite3_finalize(raw);
    return pages;
}

void carry_zero_page(const fs::path& file, long long page) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((page - 1) * carry_page_size);
    const std::string zeros(carry_page_size, '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// The damage as the project's generator of damaged files makes it.
void carry_damage_by_generator(const fs::path& file, const std::vector<std::string>& damage) {
    const fs::path generator = fs::path{QM_TEST_DATA_DIR} / "db" / "mk_db_damage.py";
    const fs::path said = file.parent_path().parent_path() / "generator-said.txt";
    // DAMAGE FILE [ARGUMENT]
    std::vector<std::string> args{"/usr/bin/python3", generator.string(), damage.front(),
                                  file.string()};
    args.insert(args.end(), damage.begin() + 1, damage.end());
    EXPECT_EQ(run_program(args, said), 0)
        << "mk_db_damage.py " << damage.front() << ": " << read_file(said);
}

// A text of its own for each rule that does not compress to nothing, so
// that the stored expansions fill several pages.
std::string carry_expansion(int i) {
    std::string text = "expansion " + std::to_string(i) + ": ";
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(i + 1);
    while (text.size() < 400) {
        state = state * 1664525u + 1013904223u;
        text.push_back(static_cast<char>('a' + (state >> 24) % 26));
    }
    return text;
}

class RestoreCarryTest : public DatabaseTest {
  protected:
    void TearDown() override {
        internal::forget_all_damage();
        DatabaseTest::TearDown();
    }
};

struct carry_case {
    const char* name;
    std::function<void(const fs::path&)> damage;
};

TEST_F(RestoreCarryTest, EveryRuleTheDamagedFileReadsIsInTheRestoredFileOrNamed) {
    const auto generator = [](std::vector<std::string> damage) {
        return [damage](const fs::path& file) { carry_damage_by_generator(file, damage); };
    };
    const std::vector<carry_case> cases = {
        {"a rules leaf zeroed in the middle",
         [](const fs::path& file) {
             const std::vector<long long> leaves = carry_leaves(file, "rules");
             ASSERT_GE(leaves.size(), 4u) << "the rules fill several leaves";
             carry_zero_page(file, leaves[leaves.size() / 2]);
         }},
        {"rules_leaf_over_blobs", generator({"rules_leaf_over_blobs"})},
        {"schema_over_last_rules_leaf", generator({"schema_over_last_rules_leaf"})},
        {"rules_root_and_index", generator({"rules_root_and_index"})},
        {"an expansion leaf zeroed in the middle",
         [](const fs::path& file) {
             const std::vector<long long> leaves = carry_leaves(file, "expansion_blobs");
             ASSERT_GE(leaves.size(), 4u) << "the expansions fill several leaves";
             carry_damage_by_generator(
                 file, {"expansion_leaf_zeroed", std::to_string(leaves.size() / 2)});
         }},
    };
    for (const carry_case& c : cases) {
        SCOPED_TRACE(c.name);
        internal::forget_all_damage();
        // Folders named by number: the generator opens the file by a URI.
        const std::string place = std::to_string(&c - cases.data());
        const fs::path dir = folder("home-" + place);
        const fs::path file = get_database_path(dir);
        const fs::path backups = folder("backups-" + place);
        QuillmateModel model = new_model();
        // Copies: a set added may move the ones before it.
        const QuillmateSet first = add_set(model, "first");
        const QuillmateSet second = add_set(model, "second");
        // 30 rules the backup holds, then 94 written after it (one of them
        // a newer version of a rule the backup holds), a set among them.
        for (int i = 0; i < 30; ++i) {
            add_rule(model, i % 2 == 0 ? first : second, "cx" + std::to_string(i),
                     carry_expansion(i));
        }
        ASSERT_TRUE(save_model_to_database(model, new_database(dir)));
        const fs::path backup = backups / "2026-01-01T00-00-00Z";
        fs::create_directories(backup);
        fs::copy_file(file, backup / "sets.qmdb");
        {
            QuillmateModel later = new_model();
            later.host_uuid = model.host_uuid;
            QuillmateSet& same = later.sets.emplace(first.uuid, first).first->second;
            QuillmateSet& third = add_set(later, "third", test_time(1000));
            for (int i = 30; i < 124; ++i) {
                add_rule(later, i % 3 == 0 ? third : same, "cx" + std::to_string(i),
                         carry_expansion(i), test_time(1000));
            }
            QuillmateRule changed = model.rules.begin()->second;
            changed.timestamp = test_time(2000);
            changed.abbreviation = "cxchanged";
            later.rules.emplace(changed.uuid, changed);
            ASSERT_TRUE(save_model_to_database(later, open_database(dir, false)));
        }
        c.damage(file);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        // What the damaged file gives as the load reads it.
        const QuillmateModel read = load_whole(dir);
        ASSERT_FALSE(read.rules.empty());
        internal::forget_all_damage();
        const auto restored = internal::restore_newest_sound_backup(dir, backups);
        ASSERT_TRUE(restored) << restored.error().message;
        EXPECT_TRUE(internal::check_database_file(file));
        const QuillmateModel now = load_whole(dir);
        std::set<std::string> missing;
        for (const auto& [uuid, rule] : read.rules) {
            const auto found = now.rules.find(uuid);
            if (found != now.rules.end() && found->second.timestamp >= rule.timestamp) {
                continue;
            }
            missing.insert(std::string{rule.abbreviation});
            // Left behind only when its expansion cannot be read.
            EXPECT_FALSE(rule.deleted) << rule.abbreviation;
            EXPECT_FALSE(read.expansions.contains(rule.expansion_sha)) << rule.abbreviation;
        }
        EXPECT_EQ(missing.size(), restored->carried.uncarried)
            << read.rules.size() << " read, " << restored->carried.rules << " carried";
        // Those left behind are named, the first ten of them.
        EXPECT_EQ(restored->carried.uncarried_abbreviations.size(),
                  std::min<std::size_t>(missing.size(), 10));
        for (const std::string& named : restored->carried.uncarried_abbreviations) {
            EXPECT_TRUE(missing.contains(named)) << named << " is named but not missing";
        }
        for (const auto& [uuid, set] : read.sets) {
            EXPECT_TRUE(now.sets.contains(uuid)) << set.name;
        }
        // Every rule listed in the restored file expands where the damaged
        // file gave its expansion.
        for (const auto& [uuid, rule] : now.rules) {
            const auto was = read.rules.find(uuid);
            if (!rule.deleted && was != read.rules.end() &&
                read.expansions.contains(was->second.expansion_sha) &&
                was->second.expansion_sha == rule.expansion_sha) {
                EXPECT_TRUE(now.expansions.contains(rule.expansion_sha)) << rule.abbreviation;
            }
        }
    }
}

}  // namespace
}  // namespace quillmate::test
