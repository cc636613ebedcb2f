#include "model/RefusedExpansions.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace RefusedExpansions {

namespace {

struct Known {
    std::mutex mutex;
    QHash<QString, QString> shaByRule;
    std::atomic<std::uint64_t> generation{0};
    // Read without the lock: most rules are asked about on a healthy base,
    // where nothing was ever refused.
    std::atomic<qsizetype> size{0};
};

Known& known() {
    static Known instance;
    return instance;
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
    const std::lock_guard lock(k.mutex);
    if (k.generation.load(std::memory_order_relaxed) != askedAt) {
        return;
    }
    k.shaByRule.insert(ruleUuid, sha);
    k.size.store(k.shaByRule.size(), std::memory_order_release);
}

bool isRefused(const QString& ruleUuid, const QString& sha) {
    Known& k = known();
    if (k.size.load(std::memory_order_acquire) == 0 || ruleUuid.isEmpty()) {
        return false;
    }
    const std::lock_guard lock(k.mutex);
    const auto found = k.shaByRule.constFind(ruleUuid);
    return found != k.shaByRule.constEnd() && *found == sha;
}

qsizetype count() {
    return known().size.load(std::memory_order_acquire);
}

void forgetAll() {
    Known& k = known();
    const std::lock_guard lock(k.mutex);
    k.shaByRule.clear();
    k.size.store(0, std::memory_order_release);
    k.generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace RefusedExpansions
