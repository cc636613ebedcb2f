#include "model/QuillmateInterning.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "model/QuillmateRecords.h"
#include "model/QuillmateStringPool.h"

namespace quillmate {
namespace {

boost::uuids::uuid uuid_with(unsigned char first, unsigned char last) {
    boost::uuids::uuid uuid{};
    uuid.data[0] = first;
    uuid.data[15] = last;
    return uuid;
}

TEST(Interning, HandlesAreOneWord) {
    static_assert(sizeof(QuillmateUUID) == sizeof(void*));
    static_assert(sizeof(QuillmateRulePlacement) == sizeof(void*));
    static_assert(sizeof(QuillmateRuleExtras) == sizeof(void*));
}

TEST(Interning, EqualUuidsFromManyThreadsShareOneCopy) {
    constexpr int thread_count = 8;
    constexpr int uuid_count = 500;
    std::vector<std::vector<const boost::uuids::uuid*>> seen(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        seen[t].resize(uuid_count);
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < uuid_count; ++i) {
                // Each thread walks the values in its own order.
                const int index = (i * 7 + t * 31) % uuid_count;
                seen[t][index] = &QuillmateUUID{uuid_with(static_cast<unsigned char>(index >> 8),
                                                          static_cast<unsigned char>(index))}
                                      .get();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < thread_count; ++t)
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    // Distinct values got distinct copies.
    EXPECT_NE(seen[0][1], seen[0][2]);
}

TEST(Interning, NilUuidIsTheDefaultHandle) {
    QuillmateUUID defaulted;
    EXPECT_TRUE(defaulted.get().is_nil());
    EXPECT_EQ(defaulted, QuillmateUUID{boost::uuids::uuid{}});
    // The library's own nil handles (made inside the shared library) are the
    // same interned copy as the ones made here.
    EXPECT_EQ(&rule_placement_none().get().host_uuid.get(), &defaulted.get());
}

TEST(Interning, UuidsOrderByUnsignedBytes) {
    QuillmateUUID low{uuid_with(0x01, 0)};
    QuillmateUUID high{uuid_with(0x80, 0)};
    QuillmateUUID highest{uuid_with(0xff, 0)};
    EXPECT_LT(low, high);
    EXPECT_LT(high, highest);
    EXPECT_FALSE(highest < low);
}

TEST(Interning, DatabaseDirectories) {
    auto first = intern_database_dir("/data/hosts/a");
    auto again = intern_database_dir(std::string{"/data/hosts/a"});
    ASSERT_TRUE(first && again);
    EXPECT_EQ(&first->get(), &again->get());
    EXPECT_NE(&intern_database_dir("/data/hosts/b")->get(), &first->get());
    EXPECT_FALSE(intern_database_dir(""));
}

TEST(Interning, PlacementsOfEqualTriplesAreOneValue) {
    QuillmateUUID host{uuid_with(1, 1)};
    QuillmateUUID set{uuid_with(2, 2)};
    auto a = intern_rule_placement(intern_database_dir("/db"), host, set);
    auto b = intern_rule_placement(intern_database_dir("/db"), QuillmateUUID{uuid_with(1, 1)},
                                   QuillmateUUID{uuid_with(2, 2)});
    EXPECT_EQ(&a.get(), &b.get());
    EXPECT_NE(&a.get(), &intern_rule_placement(std::nullopt, host, set).get());
    EXPECT_NE(&a.get(), &intern_rule_placement(intern_database_dir("/db"), set, host).get());
    EXPECT_EQ(a.get().database_dir_text(), "/db");
}

TEST(Interning, EmptyTripleIsThePlacementNone) {
    const auto& none = rule_placement_none().get();
    EXPECT_TRUE(none.is_none());
    EXPECT_EQ(none.database_dir_text(), "");
    EXPECT_TRUE(none.set_uuid.get().is_nil());
    // An interned empty directory counts as no directory.
    auto empty_dir = intern_rule_placement(QuillmateDatabaseDir{std::string{}}, QuillmateUUID{},
                                           QuillmateUUID{});
    EXPECT_EQ(&empty_dir.get(), &none);
}

TEST(StringPool, InsertCountsAndReturnsPooledCopies) {
    string_pool pool;
    EXPECT_EQ(pool.insert("").size(), 0u);
    EXPECT_EQ(pool.insert_count, 1u);

    std::string source = "a longer text that is not stored inside the string";
    auto first = pool.insert(source);
    auto second = pool.insert(std::string_view{source});
    EXPECT_EQ(first.data(), second.data());
    EXPECT_NE(first.data(), source.data());
    EXPECT_EQ(pool.insert_count, 3u);
    EXPECT_EQ(pool.size(), 2u);
}

TEST(StringPool, EmplaceFindsEarlierCopyAndDoesNotCount) {
    string_pool pool;
    auto inserted = pool.insert("pooled");
    std::string owned = "pooled";
    EXPECT_EQ(pool.emplace(std::move(owned)).data(), inserted.data());

    std::string fresh = "fresh text long enough to live on the heap, not inline";
    const char* fresh_bytes = fresh.data();
    auto view = pool.emplace(std::move(fresh));
    EXPECT_EQ(view.data(), fresh_bytes);  // moved in, not copied
    EXPECT_EQ(pool.insert_count, 1u);
}

TEST(StringPool, TotalStringSize) {
    string_pool pool;
    EXPECT_EQ(pool.total_string_size(), 0u);
    pool.insert("a");
    pool.insert("bc");
    pool.insert("a");
    EXPECT_EQ(pool.total_string_size(), 3u);
}

TEST(StringPool, ViewsSurviveThousandsOfInsertions) {
    string_pool pool;
    auto short_view = pool.insert("sso");  // stored inside its string object
    auto long_view = pool.insert(std::string(100, 'x'));
    for (int i = 0; i < 20000; ++i)
        pool.insert("text " + std::to_string(i));
    EXPECT_EQ(short_view, "sso");
    EXPECT_EQ(long_view, std::string(100, 'x'));
    EXPECT_EQ(pool.insert("sso").data(), short_view.data());
    EXPECT_EQ(pool.size(), 20002u);
}

TEST(StringPool, CopiedModelsShareOnePool) {
    QuillmateModel model;
    model.string_pool = std::make_shared<string_pool>();
    QuillmateModel copy = model;
    auto view = copy.string_pool->insert("shared");
    EXPECT_EQ(model.string_pool->insert("shared").data(), view.data());
}

}  // namespace
}  // namespace quillmate
