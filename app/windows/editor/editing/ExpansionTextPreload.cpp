#include "windows/editor/editing/ExpansionTextPreload.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"

namespace editor::editing {

ExpansionTextPreload::ExpansionTextPreload(SetsSource sets, QObject* parent)
    : QObject(parent), sets_(std::move(sets)) {
    next_.setSingleShot(true);
    next_.setInterval(0);
    connect(&next_, &QTimer::timeout, this, &ExpansionTextPreload::loadSlice);
}

void ExpansionTextPreload::restart() {
    setIndex_ = 0;
    ruleIndex_ = 0;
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

void ExpansionTextPreload::loadSlice() {
    QElapsedTimer took;
    took.start();
    // The rows are asked for again each slice: the list may have changed in
    // between. The position is only where to go on; a rule missed because
    // of a change is read by the search itself.
    const QList<AbbreviationSet*> sets = sets_();
    while (setIndex_ < sets.size()) {
        const QList<AbbreviationPtr>& rules = sets[setIndex_]->list();
        while (ruleIndex_ < rules.size()) {
            const qsizetype begin = ruleIndex_;
            const qsizetype end = std::min(rules.size(), begin + batchSize);
            ruleIndex_ = end;
            QStringList shas;
            QList<const Abbreviation*> waiting;
            for (qsizetype i = begin; i < end; ++i) {
                if (!rules[i]->hasLoadedContent()) {
                    shas.append(rules[i]->expansionSha());
                    waiting.append(rules[i].get());
                }
            }
            if (!shas.isEmpty()) {
                const QHash<QString, QByteArray> fetched =
                    RuleModelServices::current().blobsForShas(shas);
                for (const Abbreviation* rule : waiting) {
                    const auto found = fetched.constFind(rule->expansionSha());
                    if (found != fetched.constEnd()) {
                        rule->installFetchedBlobData(*found);
                    }
                }
            }
            // Folding the texts costs the first search about as much as
            // reading them.
            for (qsizetype i = begin; i < end; ++i) {
                rules[i]->prepareSearchTexts();
            }
            if (took.elapsed() >= sliceBudgetMs) {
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
