#include "platform/sim/ClipboardSim.h"

namespace platform::sim {

std::optional<ClipboardContents> ClipboardSim::save(std::chrono::milliseconds deadline) {
    if (!types().isEmpty() && responseTime_ > deadline)
        return std::nullopt;
    ClipboardContents saved;
    for (const QString& type : types())
        saved[type] = read(type);
    return saved;
}

long ClipboardSim::publish(const ClipboardContents& contents, const QStringList& lazyTypes,
                           LazyProvider provider) {
    contents_ = contents;
    lazyTypes_ = provider ? lazyTypes : QStringList();
    provider_ = std::move(provider);
    owner_ = QLatin1String(kOwnOwner);
    responseTime_ = {};
    return ++changeCount_;
}

void ClipboardSim::saveInBackground(ClipboardSaveLimits limits,
                                    std::function<void(ClipboardSaveResult)> done) {
    if (deferred_) {
        pending_.emplace_back(limits, std::move(done));
        return;
    }
    ++saves_;
    ClipboardSaveResult result;
    const auto count = types().size();
    if (count > 0 && (responseTime_ > limits.perTarget || responseTime_ * count > limits.total)) {
        result.failure = QStringLiteral("a type did not arrive in time");
    } else {
        ClipboardContents saved;
        for (const QString& type : types())
            saved[type] = read(type);
        result.contents = std::move(saved);
    }
    done(std::move(result));
}

void ClipboardSim::completePendingSaves() {
    auto pending = std::move(pending_);
    pending_.clear();
    const bool deferred = deferred_;
    deferred_ = false;
    for (auto& [limits, done] : pending)
        saveInBackground(limits, std::move(done));
    deferred_ = deferred;
}

long ClipboardSim::restore(const ClipboardContents& saved) {
    return publish(saved);
}

void ClipboardSim::copyAsOtherApplication(const ClipboardContents& contents, const QString& owner,
                                          std::chrono::milliseconds responseTime) {
    contents_ = contents;
    lazyTypes_.clear();
    provider_ = {};
    owner_ = owner;
    responseTime_ = responseTime;
    ++changeCount_;
}

QByteArray ClipboardSim::read(const QString& mimeType) {
    if (lazyTypes_.contains(mimeType) && provider_) {
        ++lazyRequests_;
        return provider_(mimeType);
    }
    const auto found = contents_.find(mimeType);
    return found == contents_.end() ? QByteArray() : found->second;
}

void ClipboardSim::readForPaste(const QString& mimeType,
                                std::function<void(const QByteArray&)> arrive) {
    QByteArray data = read(mimeType);
    if (!answersTravel_) {
        arrive(data);
        return;
    }
    travelling_.push_back([arrive = std::move(arrive), data = std::move(data)] { arrive(data); });
}

void ClipboardSim::answersArrive() {
    auto arriving = std::move(travelling_);
    travelling_.clear();
    for (auto& arrive : arriving)
        arrive();
}

QStringList ClipboardSim::types() const {
    QStringList all;
    for (const auto& [type, data] : contents_)
        all.push_back(type);
    for (const QString& type : lazyTypes_) {
        if (!all.contains(type))
            all.push_back(type);
    }
    return all;
}

}  // namespace platform::sim
