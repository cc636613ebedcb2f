// The set's side of the conflict bookkeeping: bulk status updates, the
// overlap recomputation in time-boxed slices, and the validation of a
// proposed abbreviation.
#include <QCoreApplication>

#include <algorithm>

#include "foundation/Logger.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"

void AbbreviationSet::invalidateOverlaps() {
    if (pendingOverlapUpdates_ < static_cast<std::uint64_t>(list_.size())) {
        pendingOverlapUpdates_ = everyOverlap;
    }
}

bool AbbreviationSet::updateOverlaps(bool complete, const std::function<std::int64_t()>& clockMs,
                                     std::int64_t budgetMs) {
    std::uint64_t p = std::min<std::uint64_t>(pendingOverlapUpdates_,
                                              static_cast<std::uint64_t>(list_.size()));
    pendingOverlapUpdates_ = p;
    if (p == 0) {
        return false;
    }
    const std::int64_t start = clockMs();
    QList<AbbreviationSet*> preceding;
    for (AbbreviationSet* set : RuleModelServices::current().setsBeforeSet(*this)) {
        if (set->setIsEnabled()) {
            preceding.append(set);
        }
    }
    const bool enabled = setIsEnabled();
    // A slice does not hold the main thread for a large set's first index
    // build: the build runs beside and the next slice begins once it is done.
    if (!complete && enabled) {
        bool ready = conflictIndexReady();
        for (AbbreviationSet* set : preceding) {
            ready = set->conflictIndexReady() && ready;
        }
        if (!ready) {
            return true;
        }
    }
    std::uint64_t done = 0;
    while (p > 0) {
        pendingOverlapUpdates_ = p - 1;
        // The list may have shrunk since the work started: a missing rule is skipped.
        if (const AbbreviationPtr rule = abbreviationAtIndex(static_cast<qsizetype>(p - 1))) {
            if (enabled) {
                rule->updateInternalOverlappingStatus();
                rule->updateOverlappingStatusWithPrecedingSets(preceding);
            } else {
                rule->updateConflictStatusCheaply();
            }
        }
        ++done;
        if (!complete && clockMs() - start > budgetMs) {
            Logger::logWithLevel(Logger::Trace, "updateOverlaps interrupted; %@ rules updated",
                                 static_cast<qulonglong>(done));
            if (pendingOverlapUpdates_ > 0) {
                return true;
            }
            break;
        }
        p = pendingOverlapUpdates_;
    }
    return pendingOverlapUpdates_ > 0;
}

void AbbreviationSet::quickUpdateStatusOfAbbreviations() {
    for (const AbbreviationPtr& rule : list_) {
        rule->updateStatusWithoutOverlaps();
    }
}

void AbbreviationSet::updateStatusOfAbbreviations() {
    for (const AbbreviationPtr& rule : list_) {
        rule->updateStatusOnly();
    }
}

std::optional<QString> AbbreviationSet::abbreviationErrorAtIndex(const QString& text,
                                                                 qsizetype index,
                                                                 bool consideringCase,
                                                                 bool wholeWord) {
    if (text.isEmpty()) {
        return isRegExSet() ? QCoreApplication::translate("AbbreviationSet",
                                                          "Regular expression must not be empty.")
                            : QCoreApplication::translate("AbbreviationSet",
                                                          "Abbreviation must not be empty.");
    }
    if (text.startsWith(QLatin1Char(' '))) {
        return QCoreApplication::translate("AbbreviationSet",
                                           "Abbreviation cannot begin with a space character.");
    }
    if (text.contains(QLatin1Char('\t'))) {
        return QCoreApplication::translate("AbbreviationSet",
                                           "Abbreviation must not contain TAB characters.");
    }
    if (isRegExSet()) {
        return std::nullopt;
    }
    const std::uint32_t map = Abbreviation::conflictMapForString(text);
    for (qsizetype i = 0; i < list_.size(); ++i) {
        const AbbreviationPtr& rule = list_[i];
        if (i == index || rule->conflictMap() != map) {
            continue;
        }
        if (rule->abbreviation() == text) {
            return QCoreApplication::translate("AbbreviationSet",
                                               "Abbreviation \"%1\" already exists.")
                .arg(rule->abbreviationDisplay());
        }
        if (rule->conflictsWithConsideringCaseWholeWord(text, consideringCase, wholeWord)) {
            return QCoreApplication::translate("AbbreviationSet",
                                               "Abbreviation conflicts with \"%1 (%2)\".")
                .arg(rule->abbreviationDisplay(), rule->expansionDescriptorLine());
        }
    }
    return std::nullopt;
}
