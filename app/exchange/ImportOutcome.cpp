#include "exchange/ImportOutcome.h"

namespace exchange {

void QMImportOutcome::addSet(QMImportedSetInfo info) { sets.push_back(std::move(info)); }

void QMImportOutcome::noteSource(const QString &name) {
    if (!sawAnySource_) {
        sawAnySource_ = true;
        primarySourceName = name;
        return;
    }
    if (primarySourceName && *primarySourceName != name)
        primarySourceName.reset();
}

void QMImportOutcome::addFailure(const QString &path, const QString &reason) {
    ++failedFileCount;
    failures.push_back({path, reason});
}

void QMImportOutcome::addSwitchedOff(const QString &setName, const QStringList &abbreviations) {
    if (!abbreviations.isEmpty())
        switchedOff.push_back({setName, abbreviations});
}

bool QMImportOutcome::succeeded() const { return importedFileCount > 0 && failedFileCount == 0; }

bool QMImportOutcome::hasFullSummary() const {
    return succeeded() && legacyFileCount == 0 && !sets.empty();
}

std::int64_t QMImportOutcome::switchedOffRuleCount() const {
    std::int64_t count = 0;
    for (const auto &entry : switchedOff)
        count += entry.abbreviations.size();
    return count;
}

} // namespace exchange
