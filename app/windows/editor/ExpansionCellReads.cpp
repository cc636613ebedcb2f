#include "windows/editor/ExpansionCellReads.h"

#include <algorithm>
#include <utility>

#include "model/RuleModelServices.h"

namespace editor {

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
    auto batch = std::make_shared<StoredExpansionRead>();
    const qsizetype taken = std::min(asked_.size(), batchLimit);
    for (qsizetype i = 0; i < taken; ++i) {
        batch->add(asked_[i]);
    }
    asked_.remove(0, taken);
    batch->markAsked();
    batch_ = batch;
    reading_ = std::async(
        std::launch::async, [this, batch, fetch = RuleModelServices::current().blobsForShas] {
            // Decoded to install: a long text's content is made here, not on
            // the main thread that takes it.
            batch->read(fetch);
            QMetaObject::invokeMethod(this, &ExpansionCellReads::takeBatch, Qt::QueuedConnection);
        });
}

void ExpansionCellReads::takeBatch() {
    if (!batch_) {
        return;
    }
    reading_.get();
    const std::shared_ptr<StoredExpansionRead> batch = std::exchange(batch_, nullptr);
    batch->install();
    for (const AbbreviationPtr& rule : std::as_const(batch->rules)) {
        pending_.remove(rule.get());
    }
    if (!asked_.isEmpty()) {
        startBatch();
    }
    Q_EMIT arrived();
}

}  // namespace editor
