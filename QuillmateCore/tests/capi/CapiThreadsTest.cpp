// Calls from several threads at once: the exports serialise themselves, so
// readers never see a writer's half-done change and the kept results,
// search contexts and caches stay consistent (run under the sanitizers).
#include <array>
#include <atomic>
#include <string>
#include <thread>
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

}  // namespace
}  // namespace quillmate::test
