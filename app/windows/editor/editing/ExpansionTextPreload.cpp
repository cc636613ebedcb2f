#include "windows/editor/editing/ExpansionTextPreload.h"

#include <QElapsedTimer>

#include <chrono>
#include <utility>

#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"
#include "model/StoredExpansionRead.h"

namespace editor::editing {

// A batch of rules, those of them whose texts are read beside the main thread.
struct ExpansionTextPreload::BesideRead {
    QList<AbbreviationPtr> batch;  // every rule of the batch: folded once the texts are in
    StoredExpansionRead waiting;
};

ExpansionTextPreload::ExpansionTextPreload(SetsSource sets, QObject* parent)
    : QObject(parent), sets_(std::move(sets)) {
    next_.setSingleShot(true);
    next_.setInterval(0);
    connect(&next_, &QTimer::timeout, this, &ExpansionTextPreload::loadSlice);
}

ExpansionTextPreload::~ExpansionTextPreload() {
    // The worker's last step posts to this object: it must have happened
    // before the object goes (its pending events go with it).
    if (besideReading_.valid()) {
        besideReading_.wait();
    }
}

void ExpansionTextPreload::restart() {
    setIndex_ = 0;
    ruleIndex_ = 0;
    toFold_.clear();
    folded_ = 0;
    passComplete_ = false;
    next_.start();
}

void ExpansionTextPreload::ensureRunning() {
    if (!passComplete_ && !next_.isActive()) {
        next_.start();
    }
}

bool ExpansionTextPreload::rulesAtLeast(qsizetype count) const {
    qsizetype rules = 0;
    for (AbbreviationSet* set : sets_()) {
        rules += set->list().size();
    }
    return rules >= count;
}

void ExpansionTextPreload::startBesideRead(std::shared_ptr<BesideRead> read) {
    besideRead_ = read;
    read->waiting.markAsked();
    besideReading_ = std::async(
        std::launch::async, [this, read, fetch = RuleModelServices::current().blobsForShas] {
            // Decoded to install: a long text's content is made here, not
            // on the main thread that takes it.
            read->waiting.read(fetch);
            QMetaObject::invokeMethod(this, &ExpansionTextPreload::loadSlice, Qt::QueuedConnection);
        });
}

bool ExpansionTextPreload::takeArrivedRead() {
    if (!besideRead_) {
        return true;
    }
    if (besideReading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return false;
    }
    besideReading_.get();
    const std::shared_ptr<BesideRead> read = std::exchange(besideRead_, nullptr);
    read->waiting.install();
    toFold_ = read->batch;
    folded_ = 0;
    return true;
}

bool ExpansionTextPreload::foldWithin(const QElapsedTimer& slice) {
    // Folding the texts costs the first search about as much as reading
    // them.
    while (folded_ < toFold_.size()) {
        if (slice.elapsed() >= sliceBudgetMs) {
            return false;
        }
        toFold_[folded_++]->prepareSearchTexts();
    }
    toFold_.clear();
    folded_ = 0;
    return true;
}

void ExpansionTextPreload::loadSlice() {
    QElapsedTimer took;
    took.start();
    if (!takeArrivedRead()) {
        return;  // its arrival comes back here
    }
    if (!foldWithin(took)) {
        next_.start();
        return;
    }
    const bool readBeside = RuleModelServices::current().blobsForShasFromAnyThread();
    // The rows are asked for again each slice: the list may have changed in
    // between. The position is only where to go on; a rule missed because
    // of a change is read by the search itself.
    const QList<AbbreviationSet*> sets = sets_();
    while (setIndex_ < sets.size()) {
        const QList<AbbreviationPtr>& rules = sets[setIndex_]->list();
        while (ruleIndex_ < rules.size()) {
            if (took.elapsed() >= sliceBudgetMs) {
                next_.start();
                return;
            }
            const qsizetype begin = ruleIndex_;
            const qsizetype end = std::min(rules.size(), begin + batchSize);
            ruleIndex_ = end;
            auto read = std::make_shared<BesideRead>();
            for (qsizetype i = begin; i < end; ++i) {
                if (rules[i]->awaitsStoredContent()) {
                    read->waiting.add(rules[i]);
                }
            }
            if (!read->waiting.rules.isEmpty() && readBeside) {
                read->batch = rules.mid(begin, end - begin);
                startBesideRead(std::move(read));
                return;
            }
            if (!read->waiting.rules.isEmpty()) {
                read->waiting.markAsked();
                read->waiting.read(RuleModelServices::current().blobsForShas);
                read->waiting.install();
            }
            toFold_ = rules.mid(begin, end - begin);
            folded_ = 0;
            if (!foldWithin(took)) {
                next_.start();
                return;
            }
        }
        ++setIndex_;
        ruleIndex_ = 0;
    }
    passComplete_ = true;
    // From the event loop: the waiting search then does not add its own
    // time to this slice's.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (passComplete_ && onPassComplete_) {
                onPassComplete_();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace editor::editing
