#include "support/ParallelForEach.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmate::internal {

void parallel_for_each_index(std::size_t count, std::size_t min_per_thread,
                             const std::function<void(std::size_t)>& work,
                             std::size_t max_threads) {
    const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t wanted = min_per_thread == 0 ? count : count / min_per_thread;
    const std::size_t threads = std::clamp<std::size_t>(
        wanted, 1, std::max<std::size_t>(1, std::min(hardware, max_threads)));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    const auto run = [&] {
        try {
            for (std::size_t i = next++; i < count && !failed; i = next++) {
                work(i);
            }
        } catch (...) {
            std::lock_guard lock(error_mutex);
            if (!first_error) {
                first_error = std::current_exception();
            }
            failed = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        try {
            for (std::size_t t = 1; t < threads; ++t) {
                helpers.emplace_back(run);
            }
        } catch (...) {
            // No thread could be started: the ones running and this thread
            // finish the work.
        }
        run();
    }
    if (first_error) {
        std::rethrow_exception(first_error);
    }
}

}  // namespace quillmate::internal
