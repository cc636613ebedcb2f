#include "model/RefusedExpansions.h"

#include <QHash>

#include <array>
#include <atomic>
#include <mutex>

namespace RefusedExpansions {

namespace {

// The rules are spread over many small tables, each with its own lock: a
// damaged base refuses the expansions of nearly all of its 100,000 rules,
// and one table of them all, grown on the main thread as the refusals come
// in, held it for tens of milliseconds each time it grew (and every reader
// waited on one lock meanwhile).
constexpr std::size_t shardCount = 64;

struct Shard {
    std::mutex mutex;
    QHash<QString, QString> shaByRule;
};

struct Known {
    std::array<Shard, shardCount> shards;
    std::atomic<std::uint64_t> generation{0};
    // Read without a lock: most rules are asked about on a healthy base,
    // where nothing was ever refused.
    std::atomic<qsizetype> size{0};
};

Known& known() {
    static Known instance;
    return instance;
}

Shard& shardOf(Known& k, const QString& ruleUuid) {
    return k.shards[qHash(ruleUuid) % shardCount];
}

}  // namespace

std::uint64_t generation() {
    return known().generation.load(std::memory_order_acquire);
}

void remember(const QString& ruleUuid, const QString& sha, std::uint64_t askedAt) {
    if (ruleUuid.isEmpty() || sha.isEmpty()) {
        return;
    }
    Known& k = known();
    Shard& shard = shardOf(k, ruleUuid);
    const std::lock_guard lock(shard.mutex);
    // forgetAll holds every shard's lock while it moves the generation on.
    if (k.generation.load(std::memory_order_relaxed) != askedAt) {
        return;
    }
    const qsizetype before = shard.shaByRule.size();
    shard.shaByRule.insert(ruleUuid, sha);
    if (shard.shaByRule.size() != before) {
        k.size.fetch_add(1, std::memory_order_acq_rel);
    }
}

bool isRefused(const QString& ruleUuid, const QString& sha) {
    Known& k = known();
    if (k.size.load(std::memory_order_acquire) == 0 || ruleUuid.isEmpty()) {
        return false;
    }
    Shard& shard = shardOf(k, ruleUuid);
    const std::lock_guard lock(shard.mutex);
    const auto found = shard.shaByRule.constFind(ruleUuid);
    return found != shard.shaByRule.constEnd() && *found == sha;
}

qsizetype count() {
    return known().size.load(std::memory_order_acquire);
}

void forgetAll() {
    Known& k = known();
    std::array<std::unique_lock<std::mutex>, shardCount> locks;
    for (std::size_t i = 0; i < shardCount; ++i) {
        locks[i] = std::unique_lock(k.shards[i].mutex);
    }
    for (Shard& shard : k.shards) {
        shard.shaByRule.clear();
    }
    k.size.store(0, std::memory_order_release);
    k.generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace RefusedExpansions
