// Damage of pages of a small database, as misdirected or torn writes leave
// it: short patches at many offsets of every page, one leaf written over
// another, a table's root emptied, a table's root emptied with its index's
// (a well-formed file), a partial last page, pages of an older copy of the
// file put back, and one to three random pages at once (another page
// written over one, a run of random bytes, a page of zeros). Whatever the
// damage, a file the check calls sound, and a rebuild, hold exactly the
// rows the file held before it was damaged, every value of every row; or
// the rebuild does not happen: the file then stays byte for byte as it is
// and counts as unreadable, so that the backup is offered.
//
// QM_REBUILD_FUZZ_SEEDS=<n> runs n random cases instead of the table's,
// from QM_REBUILD_FUZZ_FIRST=<seed> on (1 unless given).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "../common/PageDamage.h"
#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"
#include "db/QuillmateDBTransaction.h"

namespace quillmate::test {
namespace {

constexpr long long fuzz_page_size = 4096;

void fuzz_patch(const fs::path& file, long long offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every row of every table is kept whole: the witness of the rows digests
// every value, so a changed byte in any row is found. A stored expansion's
// data has its own digest instead, which withholds that one value: a file
// found sound may hold one that is refused when read (`values_by_length`).
std::string_view kept_columns(std::string_view table, bool values_by_length) {
    if (table == "expansion_blobs" && values_by_length) {
        return "sha, timestamp, size, length(data)";
    }
    return "*";
}

// Every row of every table, each as its values' SQL literals, sorted.
std::vector<std::string> every_row(const fs::path& file, bool values_by_length = false) {
    std::vector<std::string> rows;
    const db_handle db = raw_connection(file);
    sqlite3_stmt* tables = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name;", -1,
                       &tables, nullptr);
    while (sqlite3_step(tables) == SQLITE_ROW) {
        const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db.get(),
                           ("SELECT " + std::string{kept_columns(table, values_by_length)} +
                            " FROM \"" + table + "\" NOT INDEXED;")
                               .c_str(),
                           -1, &read, nullptr);
        if (table == "table_witness") {
            sqlite3_finalize(read);
            continue;  // made anew by a rebuild
        }
        while (sqlite3_step(read) == SQLITE_ROW) {
            std::string row = table;
            for (int i = 0; i < sqlite3_column_count(read); ++i) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(read, i));
                row += '|' + std::to_string(sqlite3_column_type(read, i)) + ':' +
                       std::string(bytes != nullptr ? bytes : "",
                                   static_cast<std::size_t>(sqlite3_column_bytes(read, i)));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(read);
    }
    sqlite3_finalize(tables);
    std::ranges::sort(rows);
    return rows;
}

// The rows only one of the two lists holds, each marked with the side
// that holds it: what a failed comparison shows.
std::vector<std::string> rows_differing(const std::vector<std::string>& found,
                                        const std::vector<std::string>& wanted) {
    std::vector<std::string> only;
    std::ranges::set_difference(found, wanted, std::back_inserter(only));
    for (std::string& row : only) {
        row.insert(0, "kept, not stored: ");
    }
    std::vector<std::string> lacking;
    std::ranges::set_difference(wanted, found, std::back_inserter(lacking));
    for (std::string& row : lacking) {
        only.push_back("stored, not kept: " + row);
    }
    return only;
}

// The b-tree page type byte of each page (1-based), from the file's bytes.
std::vector<unsigned char> page_types(const std::string& bytes) {
    std::vector<unsigned char> types(1, 0);
    for (long long page = 1; page * fuzz_page_size <= static_cast<long long>(bytes.size());
         ++page) {
        const long long header = (page - 1) * fuzz_page_size + (page == 1 ? 100 : 0);
        types.push_back(static_cast<unsigned char>(bytes[static_cast<std::size_t>(header)]));
    }
    return types;
}

struct page_damage {
    std::string name;
    std::function<void(const fs::path& file)> apply;
};

// The table of damages, made from the base's own pages and from those of
// an older copy of it.
std::vector<page_damage> damages_of(const fs::path& base, const std::string& older) {
    const std::string bytes = read_file(base);
    const std::vector<unsigned char> types = page_types(bytes);
    const long long pages = static_cast<long long>(types.size()) - 1;
    std::vector<page_damage> damages;
    std::mt19937 random(20261216);
    // On every page one patch: the b-tree header of every other page, a
    // place of the body of the rest.
    for (long long page = 1; page <= pages; ++page) {
        const long long header = page == 1 ? 100 : 0;
        const long long at =
            page % 2 == 1
                ? header
                : header + 8 + static_cast<long long>(random() % (fuzz_page_size - header - 16));
        std::string patch(8, '\0');
        for (char& c : patch) {
            c = static_cast<char>(random() & 0xFF);
        }
        const long long offset = (page - 1) * fuzz_page_size + at;
        damages.push_back(
            {"8 bytes at page " + std::to_string(page) + " + " + std::to_string(at),
             [offset, patch](const fs::path& file) { fuzz_patch(file, offset, patch); }});
    }
    // The first table leaves (0x0D) each written over the next one.
    std::vector<long long> leaves;
    for (long long page = 2; page <= pages; ++page) {
        if (types[page] == 0x0D) {
            leaves.push_back(page);
        }
    }
    for (std::size_t i = 0; leaves.size() > 1 && i < std::min<std::size_t>(leaves.size(), 4); ++i) {
        const long long from = leaves[i];
        const long long to = leaves[(i + 1) % leaves.size()];
        {
            const std::string page =
                bytes.substr(static_cast<std::size_t>((from - 1) * fuzz_page_size), fuzz_page_size);
            damages.push_back({"leaf " + std::to_string(from) + " over " + std::to_string(to),
                               [to, page](const fs::path& file) {
                                   fuzz_patch(file, (to - 1) * fuzz_page_size, page);
                               }});
        }
    }
    // Each b-tree's root made an empty leaf of its kind, and each table's
    // root with its index's: a well-formed file whose table and index agree.
    {
        const auto empty_of = [](bool table) {
            std::string empty(fuzz_page_size, '\0');
            empty[0] = table ? '\x0D' : '\x0A';
            empty[5] = '\x10';
            return empty;
        };
        const db_handle db = raw_connection(base);
        sqlite3_stmt* roots = nullptr;
        sqlite3_prepare_v2(db.get(),
                           "SELECT t.name, t.rootpage, t.type, (SELECT min(i.rootpage) FROM "
                           "sqlite_schema AS i WHERE i.type = 'index' AND i.tbl_name = t.name AND "
                           "i.rootpage > 0) FROM sqlite_schema AS t WHERE t.rootpage > 1;",
                           -1, &roots, nullptr);
        while (sqlite3_step(roots) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(roots, 0));
            const long long root = sqlite3_column_int64(roots, 1);
            const bool table =
                std::string_view{reinterpret_cast<const char*>(sqlite3_column_text(roots, 2))} ==
                "table";
            const long long index = sqlite3_column_int64(roots, 3);
            damages.push_back(
                {name + "'s root emptied", [root, empty = empty_of(table)](const fs::path& file) {
                     fuzz_patch(file, (root - 1) * fuzz_page_size, empty);
                 }});
            if (table && index > 1) {
                damages.push_back({name + " and its index emptied",
                                   [root, index, leaf = empty_of(true),
                                    entries = empty_of(false)](const fs::path& file) {
                                       fuzz_patch(file, (root - 1) * fuzz_page_size, leaf);
                                       fuzz_patch(file, (index - 1) * fuzz_page_size, entries);
                                   }});
            }
        }
        sqlite3_finalize(roots);
    }
    // Each page that differs in an older copy of the file put back as it was
    // there: well-formed pages of another time.
    for (long long page = 1; page <= pages; ++page) {
        const auto at = static_cast<std::size_t>((page - 1) * fuzz_page_size);
        if (at + fuzz_page_size > older.size() ||
            older.compare(at, fuzz_page_size, bytes, at, fuzz_page_size) == 0) {
            continue;
        }
        damages.push_back({"page " + std::to_string(page) + " of an older copy",
                           [page, old = older.substr(at, fuzz_page_size)](const fs::path& file) {
                               fuzz_patch(file, (page - 1) * fuzz_page_size, old);
                           }});
    }
    for (const long long cut : {1234LL, fuzz_page_size}) {
        damages.push_back(
            {"the last " + std::to_string(cut) + " bytes cut", [cut](const fs::path& file) {
                 fs::resize_file(file, fs::file_size(file) - static_cast<std::uintmax_t>(cut));
             }});
    }
    // One to three random pages at once, a table of seeds; beside them the
    // seeds a longer run found: bytes changed inside a stored expansion,
    // whose length (all the witness counts of it) stays as it was.
    unsigned seeds = 60;
    unsigned first = 1;
    std::vector<unsigned> chosen{328, 1375};
    if (const char* asked = std::getenv("QM_REBUILD_FUZZ_SEEDS")) {
        seeds = static_cast<unsigned>(std::strtoul(asked, nullptr, 10));
        damages.clear();
        chosen.clear();
    }
    if (const char* asked = std::getenv("QM_REBUILD_FUZZ_FIRST")) {
        first = std::max(1U, static_cast<unsigned>(std::strtoul(asked, nullptr, 10)));
    }
    for (unsigned seed = first; seed < first + seeds; ++seed) {
        chosen.push_back(seed);
    }
    for (const unsigned seed : chosen) {
        const page_damage_plan plan = random_page_damage(bytes, seed * 7919U);
        damages.push_back({"seed " + std::to_string(seed) + ": " + plan.description,
                           [plan](const fs::path& file) {
                               std::string damaged = read_file(file);
                               apply_page_damage(damaged, plan);
                               write_file(file, damaged);
                           }});
    }
    return damages;
}

class RebuildUnderPageDamageTest : public DatabaseTest {
  protected:
    void TearDown() override {
        internal::forget_all_damage();
        DatabaseTest::TearDown();
    }
};

TEST_F(RebuildUnderPageDamageTest, ARebuildKeepsEveryRowOrLeavesTheFileAsItIs) {
    // Eighty rules in two sets with every kind of option, flag and rank,
    // and rows in the tables beside them, so that every table spans a page
    // or more.
    const fs::path base_dir = folder("base");
    std::string older;  // the file before its last ten changes
    {
        QuillmateModel model = new_model();
        QuillmateSet& first = add_set(model, "first");
        QuillmateSet& second = add_set(model, "second");
        for (int i = 0; i < 80; ++i) {
            QuillmateRule& rule =
                add_rule(model, i % 2 == 0 ? first : second, "abbr" + std::to_string(i),
                         "expansion number " + std::to_string(i) + std::string(40, 'x'));
            init_options(
                rule, i % 3 == 0
                          ? QuillmateVector<std::string_view>{"case_match", "expand_on_match"}
                      : i % 3 == 1 ? QuillmateVector<std::string_view>{"case_ignore", "chain_next"}
                                   : QuillmateVector<std::string_view>{"expand_at_word_break"});
            rule.enabled = i % 7 != 3;
            rule.deleted = i == 41;
            rule.rank = i % 5 == 0 ? 2.5 + i : 0.0;
        }
        ASSERT_TRUE(save_model_to_database(model, new_database(base_dir)));
        db_handle db = open_database(base_dir, false);
        for (int i = 0; i < 40; ++i) {
            if (i == 30) {
                older = read_file(get_database_path(base_dir));
            }
            const std::string insert = "INSERT INTO settings(timestamp, key, value) VALUES (" +
                                       std::to_string(i) + ", 'key" + std::to_string(i) + "', '\"" +
                                       std::string(60, 'v') + "\"');";
            const std::array<std::string_view, 1> statements{insert};
            db = internal::run_transaction(std::move(db), statements);
            ASSERT_TRUE(db);
        }
    }
    const fs::path base = get_database_path(base_dir);
    ASSERT_TRUE(internal::check_database_file(base));
    const std::vector<std::string> base_rows = every_row(base);
    const std::vector<std::string> base_values_by_length = every_row(base, true);
    const std::string base_bytes = read_file(base);

    int rebuilt = 0;
    int refused = 0;
    int n = 0;
    int sound = 0;
    for (const page_damage& damage : damages_of(base, older)) {
        SCOPED_TRACE(damage.name);
        const fs::path dir = folder("case" + std::to_string(n++));
        const fs::path file = get_database_path(dir);
        write_file(file, base_bytes);
        damage.apply(file);
        const std::string damaged = read_file(file);
        internal::forget_all_damage();

        const auto outcome = internal::rebuild_database_from_records(dir);
        if (outcome) {
            ++rebuilt;
            EXPECT_EQ(read_file(outcome->set_aside), damaged) << "the damaged file is kept aside";
            EXPECT_TRUE(internal::check_database_file(file));
            EXPECT_EQ(rows_differing(every_row(file), base_rows), std::vector<std::string>{})
                << "a rebuild holds every row, unchanged";
        } else {
            if (outcome.error().code == QuillmateErrorCode::invalid_argument) {
                // The start would call the file sound and use it as it is.
                ++sound;
                EXPECT_EQ(rows_differing(every_row(file, true), base_values_by_length),
                          std::vector<std::string>{})
                    << "a file found sound holds every row, unchanged";
            }
            EXPECT_EQ(read_file(file), damaged) << outcome.error().message;
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
                << "nothing is set aside or left beside the file";
            if (outcome.error().code == QuillmateErrorCode::corrupt) {
                ++refused;
                const auto listed = internal::damaged_databases();
                EXPECT_TRUE(std::ranges::any_of(listed, [](const internal::damaged_database& d) {
                    return !d.unreadable_reason.empty();
                })) << "a file that cannot be rebuilt whole counts as unreadable";
            }
        }
        fs::remove_all(dir);
    }
    // The table reaches both roads: damage that every witness sees around is
    // rebuilt, damage to the rows or to their only witness is refused.
    std::printf("%d rebuilt, %d refused, %d found sound of %d\n", rebuilt, refused, sound, n);
    EXPECT_GE(rebuilt, 3);
    EXPECT_GT(refused, 5);
}

}  // namespace
}  // namespace quillmate::test
