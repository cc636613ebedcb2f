#include "support/RandomNumbers.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <utility>

namespace quillmate {

namespace {

std::uint32_t random_seed() {
    try {
        return std::random_device("/dev/urandom")();
    } catch (...) {
    }
    try {
        return std::random_device()();
    } catch (...) {
    }
    // No random device at all: still give each thread its own sequence.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
                                      static_cast<std::size_t>(now));
}

}  // namespace

std::uint64_t get_random_number(std::uint64_t min, std::uint64_t max) {
    if (min > max) {
        std::swap(min, max);
    }
    // Per thread, so that concurrent evaluations never share generator state.
    thread_local boost::random::mt19937 generator(random_seed());
    return boost::random::uniform_int_distribution<std::uint64_t>(min, max)(generator);
}

}  // namespace quillmate
