// The rule list of a set: lookups, ranks, adding, copying, moving and
// deleting rules, and the filtered list the set editor shows.
#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <algorithm>

#include "foundation/Logger.h"
#include "model/AbbreviationSearch.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"

namespace {

QList<qsizetype> sortedUnique(QList<qsizetype> indexes) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

QString indexText(const QList<qsizetype>& indexes) {
    QStringList parts;
    for (const qsizetype index : indexes) {
        parts.append(QString::number(index));
    }
    return parts.join(QLatin1Char(','));
}

}  // namespace

// --- Lookup --------------------------------------------------------------------------------

AbbreviationPtr AbbreviationSet::abbreviationAtIndex(qsizetype index) const {
    if (index < 0 || index >= list_.size()) {
        return nullptr;
    }
    return list_[index];
}

AbbreviationPtr AbbreviationSet::abbreviationWithAbbreviation(const QString& text) const {
    for (const AbbreviationPtr& rule : list_) {
        if (rule->abbreviation() == text) {
            return rule;
        }
    }
    return nullptr;
}

qsizetype AbbreviationSet::indexOfAbbreviation(const Abbreviation* rule) const {
    for (qsizetype i = 0; i < list_.size(); ++i) {
        if (list_[i].get() == rule) {
            return i;
        }
    }
    return notFound;
}

qsizetype AbbreviationSet::indexOfFilteredPrefix(const QString& prefix) const {
    const QList<AbbreviationPtr>& rules = filteredList_ ? *filteredList_ : list_;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (rules[i]->abbreviation().startsWith(prefix, Qt::CaseInsensitive)) {
            return i;
        }
    }
    return notFound;
}

bool AbbreviationSet::anyExpansionContains(const QString& text) const {
    return std::any_of(list_.begin(), list_.end(), [&text](const AbbreviationPtr& rule) {
        return rule->expansionString().contains(text);
    });
}

std::optional<QString> AbbreviationSet::unusedEscapeString(const QStringList& candidates) const {
    if (candidates.isEmpty()) {
        return std::nullopt;
    }
    // One pass over the expansions: which candidates occur, and which numbers
    // follow the first candidate as "<first><number>;".
    QList<bool> used(candidates.size(), false);
    QSet<int> usedNumbers;
    const QString& first = candidates.first();
    constexpr int largestNumber = 999998;
    for (const AbbreviationPtr& rule : list_) {
        const QString text = rule->expansionString();
        for (qsizetype c = 0; c < candidates.size(); ++c) {
            if (!used[c] && text.contains(candidates[c])) {
                used[c] = true;
            }
        }
        if (first.isEmpty()) {
            continue;
        }
        for (qsizetype at = text.indexOf(first); at >= 0; at = text.indexOf(first, at + 1)) {
            qsizetype end = at + first.size();
            const qsizetype digits = end;
            while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128) {
                ++end;
            }
            // A number with a leading zero is no form "%d" writes.
            if (end == digits || end >= text.size() || text[end] != QLatin1Char(';') ||
                text[digits] == QLatin1Char('0') || end - digits > 6) {
                continue;
            }
            usedNumbers.insert(text.mid(digits, end - digits).toInt());
        }
    }
    for (qsizetype c = 0; c < candidates.size(); ++c) {
        if (!used[c]) {
            return candidates[c];
        }
    }
    for (int n = 1; n <= largestNumber; ++n) {
        if (!usedNumbers.contains(n)) {
            return QStringLiteral("%1%2;").arg(first).arg(n);
        }
    }
    return std::nullopt;
}

// --- Ranks and adding ---------------------------------------------------------------------

void AbbreviationSet::fitRankOfAbbreviationToNewIndex(Abbreviation& rule, qsizetype target) const {
    if (!isRegExSet()) {
        rule.setRank(0.0);
        return;
    }
    const qsizetype n = list_.size();
    const qsizetype i = std::min(std::max<qsizetype>(target, 0), n);
    double rank = 1.0;
    if (n == 0) {
        rank = 1.0;
    } else if (i == 0) {
        rank = list_.first()->rank() / 2.0;
    } else if (target < n) {
        rank = (list_[i - 1]->rank() + list_[i]->rank()) / 2.0;
    } else {
        rank = list_.last()->rank() + 1.0;
    }
    rule.setRank(rank);
}

AbbreviationPtr AbbreviationSet::addNewAbbreviation() {
    if (isSubscribed()) {
        Logger::logWithLevel(Logger::Trace, "*** cannot add a rule to subscribed set %@",
                             uuid());
        return nullptr;
    }
    AbbreviationPtr rule =
        Abbreviation::abbreviationWithExpansion(prefixString() + suffixString(), QString());
    if (rule->abbreviation().isEmpty()) {
        rule->setStatus(Abbreviation::StatusEmpty);
    }
    fitRankOfAbbreviationToNewIndex(*rule, list_.size());
    list_.append(rule);
    ++listChanges_;
    if (filteredList_) {
        filteredList_->append(rule);
    }
    rule->setContainingSet(this);
    if (uuidToAbbr_) {
        uuidToAbbr_->insert(rule->uuid(), rule);
    }
    if (!rule->abbreviation().isEmpty()) {
        rule->updateConflictStatus();
    }
    save(QStringLiteral("addNewAbbreviation"));
    return rule;
}

void AbbreviationSet::insertAbbreviationAfterAbbreviation(const AbbreviationPtr& rule,
                                                          const Abbreviation* after) {
    const qsizetype existing = indexOfAbbreviation(after);
    const qsizetype position = existing == notFound ? list_.size() : existing + 1;
    fitRankOfAbbreviationToNewIndex(*rule, position);
    list_.insert(position, rule);
    ++listChanges_;
    if (filteredList_) {
        const qsizetype filtered = indexOfFilteredAbbreviation(after);
        if (filtered == notFound) {
            filteredList_->append(rule);
        } else {
            filteredList_->insert(filtered + 1, rule);
        }
    }
    rule->setContainingSet(this);
    if (uuidToAbbr_) {
        uuidToAbbr_->insert(rule->uuid(), rule);
    }
    rule->setStatus(Abbreviation::StatusEmpty);
    addPrefixesForAbbreviation(rule.get());
    rule->setMustAdjustStatus(true);
    rule->updateConflictStatus();
}

void AbbreviationSet::addFilteredAbbreviationsAtIndexesFromSet(const QList<qsizetype>& indexes,
                                                               AbbreviationSet& other) {
    QElapsedTimer started;
    started.start();
    Logger::logWithLevel(Logger::Trace, "copy abbreviations %@", indexText(indexes));
    QList<AbbreviationPtr> copies;
    for (const qsizetype index : sortedUnique(indexes)) {
        const AbbreviationPtr source = other.filteredAbbreviationAtIndex(index);
        if (!source) {
            continue;
        }
        AbbreviationPtr copy = Abbreviation::abbreviationWithAbbreviation(*source);
        copy->setContainingSetTemporarily(nullptr);
        copy->replacePrefixWith(other.prefixString(), prefixString());
        copy->replaceSuffixWith(other.suffixString(), suffixString());
        copies.append(copy);
    }
    addAbbreviationsFromArray(copies);
    Logger::logWithLevel(Logger::Trace, "copying took %@ sec",
                         QString::number(static_cast<double>(started.elapsed()) / 1000.0, 'f', 3));
}

void AbbreviationSet::addAllAbbreviationsFromSet(AbbreviationSet& other) {
    QList<AbbreviationPtr> copies;
    for (const AbbreviationPtr& source : other.list()) {
        AbbreviationPtr copy = Abbreviation::abbreviationWithAbbreviation(*source);
        copy->setContainingSetTemporarily(nullptr);
        copy->replacePrefixWith(other.prefixString(), prefixString());
        copy->replaceSuffixWith(other.suffixString(), suffixString());
        copies.append(copy);
    }
    addAbbreviationsFromArray(copies);
}

// --- Moving and sorting -------------------------------------------------------------------

bool AbbreviationSet::rearrangeAbbreviationsFromIndexesToIndex(const QList<qsizetype>& indexes,
                                                               qsizetype target) {
    if (filteredList_) {
        Logger::logWithLevel(Logger::Trace,
                             "moving elements is not supported while a filter is active");
        return false;
    }
    QList<AbbreviationPtr> moved;
    qsizetype above = 0;
    for (const qsizetype index : sortedUnique(indexes)) {
        if (index < 0 || index >= list_.size()) {
            continue;
        }
        moved.append(list_[index]);
        // Only the rows taken out above the target shift it: a row taken
        // from below leaves the target where the user dropped.
        if (index < target) {
            ++above;
        }
    }
    if (moved.isEmpty()) {
        return true;
    }
    Logger::logWithLevel(Logger::Trace, "to move: %@", moved.size());
    list_.removeIf([&moved](const AbbreviationPtr& rule) { return moved.contains(rule); });
    ++listChanges_;
    target = std::clamp<qsizetype>(target - above, 0, list_.size());
    for (qsizetype k = 0; k < moved.size(); ++k) {
        fitRankOfAbbreviationToNewIndex(*moved[k], target + k);
        list_.insert(target + k, moved[k]);
    }
    Logger::logWithLevel(Logger::Trace, "after insert: %@ rules", list_.size());
    save(QStringLiteral("moveAbbreviationsFromIndexes"));
    return true;
}

void AbbreviationSet::sortUsing(
    const std::function<bool(const Abbreviation&, const Abbreviation&)>& less) {
    if (isRegExSet()) {
        return;
    }
    const auto order = [&less](const AbbreviationPtr& a, const AbbreviationPtr& b) {
        return less(*a, *b);
    };
    std::stable_sort(list_.begin(), list_.end(), order);
    ++listChanges_;
    if (filteredList_) {
        std::stable_sort(filteredList_->begin(), filteredList_->end(), order);
    }
}

void AbbreviationSet::adoptSortedOrder(const QList<AbbreviationPtr>& sorted) {
    if (isRegExSet() || sorted.size() != list_.size()) {
        return;
    }
    list_ = sorted;
    ++listChanges_;
    if (filteredList_) {
        QHash<const Abbreviation*, qsizetype> position;
        position.reserve(list_.size());
        for (qsizetype i = 0; i < list_.size(); ++i) {
            position.insert(list_[i].get(), i);
        }
        std::stable_sort(filteredList_->begin(), filteredList_->end(),
                         [&position](const AbbreviationPtr& a, const AbbreviationPtr& b) {
                             return position.value(a.get()) < position.value(b.get());
                         });
    }
}

bool AbbreviationSet::isOrderedBy(const QString& ordering) const {
    return orderStamp_ && orderStamp_->ordering == ordering &&
           orderStamp_->listChanges == listChanges_ &&
           orderStamp_->textChanges == AbbreviationSearch::textChangeCount();
}

void AbbreviationSet::noteOrderedBy(const QString& ordering, std::uint64_t textChanges) {
    orderStamp_ = OrderStamp{ordering, listChanges_, textChanges};
}

// --- Deleting ---------------------------------------------------------------------------

void AbbreviationSet::removeRulesFromIndexes(const QList<AbbreviationPtr>& doomed) {
    if (uuidToAbbr_) {
        for (const AbbreviationPtr& rule : doomed) {
            uuidToAbbr_->remove(rule->uuid());
        }
    }
}

void AbbreviationSet::deleteFilteredAbbreviationAtIndex(qsizetype index) {
    const AbbreviationPtr rule = filteredAbbreviationAtIndex(index);
    if (!rule) {
        return;
    }
    removePrefixesForAbbreviation(rule.get());
    list_.removeIf([&rule](const AbbreviationPtr& held) { return held == rule; });
    ++listChanges_;
    if (filteredList_) {
        filteredList_->removeAt(index);
    }
    removeRulesFromIndexes({rule});
    resolveExistingConflicts();
    RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
    RuleModelServices::current().deleteRules(*this, {rule});
}

void AbbreviationSet::deleteFilteredAbbreviationsAtIndexes(const QList<qsizetype>& indexes) {
    QElapsedTimer started;
    started.start();
    Logger::logWithLevel(Logger::Trace, "remove abbreviations %@", indexText(indexes));
    const QList<qsizetype> ordered = sortedUnique(indexes);
    QList<AbbreviationPtr> doomed;
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (const AbbreviationPtr rule = filteredAbbreviationAtIndex(*it)) {
            doomed.append(rule);
        }
    }
    if (doomed.isEmpty()) {
        return;
    }
    // Marks instead of searching the list for each rule: one pass either way.
    for (const AbbreviationPtr& rule : list_) {
        rule->setTempMark(false);
    }
    for (const AbbreviationPtr& rule : doomed) {
        rule->setTempMark(true);
    }
    list_.removeIf([](const AbbreviationPtr& rule) { return rule->tempMark(); });
    ++listChanges_;
    if (filteredList_) {
        filteredList_->removeIf([](const AbbreviationPtr& rule) { return rule->tempMark(); });
    }
    for (const AbbreviationPtr& rule : doomed) {
        rule->setTempMark(false);
    }
    rebuildPrefixes();
    resolveExistingConflicts();
    RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
    removeRulesFromIndexes(doomed);
    RuleModelServices::current().deleteRules(*this, doomed);
    Logger::logWithLevel(Logger::Trace, "removing took %@ sec",
                         QString::number(static_cast<double>(started.elapsed()) / 1000.0, 'f', 3));
}

void AbbreviationSet::deleteAbbreviationsAtIndexes(const QList<qsizetype>& indexes) {
    const std::optional<QString> filter = visibleFilter_;
    filterAbbreviations(std::nullopt);
    deleteFilteredAbbreviationsAtIndexes(indexes);
    filterAbbreviations(filter);
}

void AbbreviationSet::deleteAllAbbreviations() {
    const QList<AbbreviationPtr> doomed = list_;
    list_.clear();
    ++listChanges_;
    rebuildPrefixes();
    resolveExistingConflicts();
    if (filteredList_) {
        filteredList_->clear();
    }
    if (uuidToAbbr_) {
        uuidToAbbr_->clear();
    }
    RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
    if (!doomed.isEmpty()) {
        RuleModelServices::current().deleteRules(*this, doomed);
    }
}

qsizetype AbbreviationSet::deleteAbbreviationsNotInSet(const QList<AbbreviationPtr>& kept) {
    Logger::logWithLevel(Logger::Trace, "removeAbbreviationsNotInHashSet");
    QMultiHash<std::size_t, const Abbreviation*> byHash;
    for (const AbbreviationPtr& rule : kept) {
        byHash.insert(rule->hash(), rule.get());
    }
    QList<AbbreviationPtr> doomed;
    for (const AbbreviationPtr& rule : list_) {
        bool found = false;
        for (auto it = byHash.constFind(rule->hash()); it != byHash.constEnd() && it.key() == rule->hash();
             ++it) {
            if (rule->isEqual(**it)) {
                found = true;
                break;
            }
        }
        if (!found) {
            doomed.append(rule);
        }
    }
    return deleteAbbreviations(doomed);
}

// --- Filter ---------------------------------------------------------------------------------

void AbbreviationSet::awaitFilterAbbreviations(const QString& text) {
    visibleFilter_ = text;
    filteredList_.emplace();
    filterBase_.reset();  // the empty list is no result to narrow
}

void AbbreviationSet::updateFiltered() {
    filterAbbreviations(visibleFilter_);
}

qsizetype AbbreviationSet::filteredCount() const {
    return filteredList_ ? filteredList_->size() : list_.size();
}

QString AbbreviationSet::visibleFilteredCount() const {
    if (filteredList_) {
        return filteredList_->isEmpty() ? QStringLiteral("--")
                                        : QString::number(filteredList_->size());
    }
    return QString::number(list_.size());
}

AbbreviationPtr AbbreviationSet::filteredAbbreviationAtIndex(qsizetype index) const {
    const QList<AbbreviationPtr>& rules = filteredList_ ? *filteredList_ : list_;
    if (index < 0 || index >= rules.size()) {
        return nullptr;
    }
    return rules[index];
}

qsizetype AbbreviationSet::indexOfFilteredAbbreviation(const Abbreviation* rule) const {
    const QList<AbbreviationPtr>& rules = filteredList_ ? *filteredList_ : list_;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (rules[i].get() == rule) {
            return i;
        }
    }
    return notFound;
}

qint64 AbbreviationSet::savedScrollOrigin() const {
    return visibleFilter_.value_or(QString()) == savedScrollFilter_ ? savedScrollOrigin_ : 0;
}

void AbbreviationSet::setSavedScrollOrigin(qint64 origin) {
    savedScrollOrigin_ = origin;
    savedScrollFilter_ = visibleFilter_.value_or(QString());
}

void AbbreviationSet::setSavedSelectedAbbreviation(const AbbreviationPtr& rule) {
    savedSelectedAbbreviation_ = rule;
}

qsizetype AbbreviationSet::indexOfSavedSelectedAbbreviation() const {
    const AbbreviationPtr rule = savedSelectedAbbreviation_.lock();
    return rule ? indexOfFilteredAbbreviation(rule.get()) : notFound;
}
