// Calls from several threads at once: the exports serialise themselves, so
// readers never see a writer's half-done change and the kept results,
// search contexts and caches stay consistent (run under the sanitizers).
#include <array>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CapiTestSupport.h"

namespace quillmate::test {
namespace {

TEST(CapiThreads, AnyThreadMayCallAnyExport) {
    TempBase base;
    ASSERT_EQ(set_quillmate_base_dirs_without_synced_dirs(base.text().c_str()), 0);
    char host[40];
    ASSERT_EQ(get_local_host_uuid(host), 0);
    constexpr int thread_count = 6;
    constexpr int rounds = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                const std::string time = fmt::format("2025-02-01T00:{:02d}:{:02d}.000Z", t, round);
                const std::string document = model_document(host, 2, "T", time);
                std::vector<char> small(8);
                const std::size_t needed =
                    save_quillmate_model(document.c_str(), small.data(), small.size());
                std::vector<char> answer(needed);
                if (save_quillmate_model(document.c_str(), answer.data(), answer.size()) !=
                        needed ||
                    std::string(answer.data()).find("\"rules\"") == std::string::npos) {
                    ++failures;
                }
                const std::string setting = fmt::format(R"({{"thread{}":{}}})", t, round);
                if (update_local_settings(setting.c_str()) != 1) {
                    ++failures;
                }
                std::array<char, 40> search{};
                if (create_search_context("xq", nullptr, search.data()) != 1) {
                    ++failures;
                }
                std::array<char, 256> result{};
                get_search_result(search.data(), nullptr, result.data(), result.size());
                std::vector<char> diagnostics(65536);
                get_quillmate_diagnostic_info(diagnostics.data(), diagnostics.size());
                quillmate_model_update_available();
                // The kept results of one thread's retries are never another's.
                std::vector<char> expansion(4);
                const std::string typed = fmt::format("t{} xq{} ", t, round % 2);
                const std::size_t size = find_and_expand_abbreviation(
                    typed.c_str(), "app", expansion.data(), expansion.size(), nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                if (size > expansion.size()) {
                    expansion.resize(size);
                    find_and_expand_abbreviation(typed.c_str(), "app", expansion.data(),
                                                 expansion.size(), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
                }
                if (size == 0 ||
                    std::string(expansion.data()).find(fmt::format("xq{}", round % 2)) ==
                        std::string::npos) {
                    ++failures;
                }
                if (contains_quillmate_lang("{date}") != 1) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::vector<char> settings(4096);
    get_all_local_settings(settings.data(), settings.size());
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_NE(std::string(settings.data()).find(fmt::format(R"("thread{}":{})", t, rounds - 1)),
                  std::string::npos)
            << settings.data();
    }
    shut_down_quillmate();
}

// Three sets (one of them deleted) of rules in an order of their own, some
// deleted, each with an expansion of its own.
std::string paged_model_document(std::string_view host) {
    struct Set {
        char digit;
        int rules;
        bool deleted;
    };
    constexpr std::array<Set, 3> sets{{{'1', 1300, false}, {'2', 300, false}, {'3', 40, true}}};
    std::string json =
        fmt::format(R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[)", host);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const Set& set = sets[s];
        json += fmt::format(
            R"({}{{"uuid":"5c5d5e5f-0000-4000-8000-{:012d}","name":"Set {}",)"
            R"("timestamp":"2025-01-01T00:00:00.000Z","deleted":{},)"
            R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","rules":[)",
            s == 0 ? "" : ",", s, set.digit, set.deleted);
        for (int r = 0; r < set.rules; ++r) {
            json += fmt::format(R"({}{{"uuid":"7e7f7071-0000-4000-8000-{}{:011d}","timestamp":)"
                                R"("2025-02-01T00:00:00.000Z","rank":{},"abbreviation":"p{}x{}",)"
                                R"("abbreviation_type":"text/plain","expansion_type":"text/plain",)"
                                R"("deleted":{},"expansion":"Page text {} of set {}"}})",
                                r == 0 ? "" : ",", set.digit, r, (r * 37) % 101, set.digit, r,
                                r % 7 == 3, r, set.digit);
        }
        json += "]}";
    }
    return json + "]}";
}

std::string compact_page(const std::string& set, bool include_deleted, int from, int to) {
    const std::size_t needed =
        get_all_quillmate_set_rules_compact(set.c_str(), include_deleted, from, to, nullptr, 0);
    std::string page(needed, '\0');
    get_all_quillmate_set_rules_compact(set.c_str(), include_deleted, from, to, page.data(),
                                        page.size());
    page.resize(needed - 1);
    return page;
}

// A client reads a large base as pages on several threads, which the core
// writes beside each other: the pages (the grouping they are found by built
// by whichever comes first, the expansions read from the load's packed
// store, a page long enough to be written on threads of its own) are the
// ones a single reader gets, and a listing of the sets in between (it
// writes the counts into the live sets) still runs alone.
TEST(CapiThreads, CompactPagesReadOnSeveralThreadsAtOnceAreTheOnesOneThreadReads) {
    TempBase base;
    ASSERT_EQ(set_quillmate_base_dirs_without_synced_dirs(base.text().c_str()), 0);
    char host[40];
    ASSERT_EQ(get_local_host_uuid(host), 0);
    const std::string document = paged_model_document(host);
    std::vector<char> saved(1 << 23);
    ASSERT_LE(save_quillmate_model(document.c_str(), saved.data(), saved.size()), saved.size());
    // A fresh load: the grouping is not built yet and the expansions are packed.
    shut_down_quillmate();
    ASSERT_EQ(set_quillmate_base_dirs_without_synced_dirs(base.text().c_str()), 0);

    using Request = std::tuple<std::string, bool, int, int>;
    std::vector<Request> requests;
    for (int s = 0; s < 3; ++s) {
        const std::string set = fmt::format("5c5d5e5f-0000-4000-8000-{:012d}", s);
        for (const bool include_deleted : {false, true}) {
            for (int from = 0; from < 1400; from += 250) {
                requests.emplace_back(set, include_deleted, from, from + 250);
            }
        }
    }
    requests.emplace_back(std::get<0>(requests.front()), true, 0, 1300);

    constexpr int thread_count = 6;
    std::vector<std::map<Request, std::string>> read(thread_count);
    std::atomic<int> listings{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < requests.size(); ++i) {
                const Request& request =
                    requests[(i + static_cast<std::size_t>(t) * 5) % requests.size()];
                const auto& [set, include_deleted, from, to] = request;
                read[t][request] = compact_page(set, include_deleted, from, to);
                if (t == 0) {
                    std::vector<char> sets(1 << 16);
                    if (get_all_quillmate_sets(nullptr, false, sets.data(), sets.size()) <
                        sets.size()) {
                        ++listings;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(listings.load(), static_cast<int>(requests.size()));
    for (const Request& request : requests) {
        const auto& [set, include_deleted, from, to] = request;
        const std::string alone = compact_page(set, include_deleted, from, to);
        ASSERT_EQ(alone.front(), '[') << alone;
        for (int t = 0; t < thread_count; ++t) {
            EXPECT_EQ(read[t][request], alone) << set << " " << include_deleted << " " << from;
        }
    }
    // The pages hold what the model does: the long page every rule of the
    // first set, each with its expansion.
    const std::string whole = compact_page(std::get<0>(requests.front()), true, 0, 1300);
    EXPECT_NE(whole.find("Page text 1299 of set 1"), std::string::npos);
    EXPECT_EQ(compact_page(std::get<0>(requests.front()), false, 0, 2000).size() < whole.size(),
              true);
    shut_down_quillmate();
}

}  // namespace
}  // namespace quillmate::test
