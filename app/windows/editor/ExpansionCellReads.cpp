#include "windows/editor/ExpansionCellReads.h"

#include <QStringList>

#include <utility>
#include <vector>

#include "model/RefusedExpansions.h"
#include "model/RuleModelServices.h"

namespace editor {

// The rules of one read, their digests and kinds as they were when asked;
// the worker touches only the digests and kinds, and writes the answers.
struct ExpansionCellReads::Batch {
    QList<AbbreviationPtr> rules;
    QStringList shas;
    std::vector<int> types;
    std::vector<bool> found;
    std::vector<Abbreviation::DecodedBlobData> decoded;
    std::uint64_t askedAt = 0;  // a refusal answered to it is remembered
};

ExpansionCellReads::ExpansionCellReads(QObject* parent) : QObject(parent) {}

ExpansionCellReads::~ExpansionCellReads() {
    // The worker's last step posts to this object: it must have happened
    // before the object goes (its pending events go with it).
    if (reading_.valid()) {
        reading_.wait();
    }
}

bool ExpansionCellReads::awaits(const AbbreviationPtr& rule) {
    if (!rule || !rule->awaitsStoredContent()) {
        return false;
    }
    if (pending_.contains(rule.get())) {
        return true;
    }
    const RuleModelServices& services = RuleModelServices::current();
    if (!services.blobsForShasFromAnyThread || !services.blobsForShasFromAnyThread()) {
        return false;
    }
    pending_.insert(rule.get());
    asked_.append(rule);
    // Once the drawing that asks is over: its cells go in one batch.
    if (!batch_ && !startQueued_) {
        startQueued_ = true;
        QMetaObject::invokeMethod(this, &ExpansionCellReads::startBatch, Qt::QueuedConnection);
    }
    return true;
}

void ExpansionCellReads::startBatch() {
    startQueued_ = false;
    if (batch_ || asked_.isEmpty()) {
        return;
    }
    // A screenful is one batch; more (a view that asks every row) goes in
    // batches of this size, so that taking one in stays short.
    constexpr qsizetype batchLimit = 256;
    auto batch = std::make_shared<Batch>();
    batch->rules = asked_.mid(0, batchLimit);
    asked_.remove(0, batch->rules.size());
    for (const AbbreviationPtr& rule : std::as_const(batch->rules)) {
        batch->shas.append(rule->expansionSha());
        batch->types.push_back(rule->expansionType());
    }
    batch->askedAt = RefusedExpansions::generation();
    batch_ = batch;
    reading_ = std::async(std::launch::async, [this, batch, fetch = RuleModelServices::current().blobsForShas] {
        // Decoded to install: a long text's content is made here, not on
        // the main thread that takes it.
        Abbreviation::decodeFetchedToInstall(fetch(batch->shas), batch->shas, batch->types, 0, batch->found,
                                             batch->decoded);
        QMetaObject::invokeMethod(this, &ExpansionCellReads::takeBatch, Qt::QueuedConnection);
    });
}

void ExpansionCellReads::takeBatch() {
    if (!batch_) {
        return;
    }
    reading_.get();
    const std::shared_ptr<Batch> batch = std::exchange(batch_, nullptr);
    // A rule changed meanwhile refuses what was read for what it named before.
    for (qsizetype i = 0; i < batch->rules.size(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (batch->found[at]) {
            batch->rules[i]->installDecodedBlobData(batch->shas[i], batch->decoded[at]);
        } else {
            batch->rules[i]->noteStoredExpansionRefused(batch->shas[i], batch->askedAt);
        }
        pending_.remove(batch->rules[i].get());
    }
    if (!asked_.isEmpty()) {
        startBatch();
    }
    Q_EMIT arrived();
}

}  // namespace editor
