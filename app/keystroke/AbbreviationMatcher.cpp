#include "keystroke/AbbreviationMatcher.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <thread>

#include "foundation/LWDefaults.h"
#include "keystroke/ActiveRuleSource.h"
#include "keystroke/KeystrokeLog.h"
#include "keystroke/TypingBuffer.h"
#include "model/AbbreviationSet.h"
#include "model/RuleMatchIndex.h"
#include "model/RuleModelServices.h"

namespace keystroke {

namespace {

bool sameMembers(const QList<AbbreviationSet*>& a, const QList<AbbreviationSet*>& b) {
    if (a.size() != b.size())
        return false;
    QList<AbbreviationSet*> sortedA = a;
    QList<AbbreviationSet*> sortedB = b;
    std::sort(sortedA.begin(), sortedA.end());
    std::sort(sortedB.begin(), sortedB.end());
    return sortedA == sortedB;
}

bool sameApplication(const FrontApplicationFacts& a, const FrontApplicationFacts& b) {
    return a.pid == b.pid && a.applicationName() == b.applicationName();
}

}  // namespace

AbbreviationMatcher::AbbreviationMatcher(ActiveRuleSource& source) : source_(source) {}

AbbreviationMatcher::~AbbreviationMatcher() {
    // The build owns what it reads; waiting keeps a test's rules from being
    // released on the worker thread after the test ended.
    if (pending_.valid())
        pending_.wait();
}

void AbbreviationMatcher::flushAbbreviations() {
    ++generation_;
    cachedProcess_.reset();
    cachedOwn_ = false;
    cachedActiveSets_.clear();
    cached_.reset();
    kept_.clear();
    pendingSets_.clear();
    pendingBuilt_.reset();
    // A build under way finishes into nothing: its generation is old.
}

void AbbreviationMatcher::takeFinishedBuild() {
    if (!pending_.valid() ||
        pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    std::shared_ptr<Built> built = pending_.get();
    pendingBuilt_.reset();
    if (pendingGeneration_ != generation_ || !built)
        return;
    pendingSets_.clear();
    if (keepConditionalRules(*built)) {
        startBuild(built, false);
        return;
    }
    adopt(built);
}

bool AbbreviationMatcher::keepConditionalRules(Built& built) {
    // Rules overlapped by a rule of a preceding set while some set was
    // skipped: kept when the overlapping rule lies only in sets that are not
    // active here. Asked on this thread, where the sets' indexes live.
    QList<AbbreviationPtr> kept;
    for (const Built::Conditional& conditional : built.conditional) {
        if (!conditional.rule->overlapsWithSets(conditional.collectedBefore))
            kept.append(conditional.rule);
    }
    built.conditional.clear();
    built.literalRules.append(kept);
    return !kept.isEmpty();
}

void AbbreviationMatcher::adopt(const std::shared_ptr<Built>& built) {
    built->literalRules.clear();
    kept_.push_front(built);
    while (kept_.size() > kKeptIndexes)
        kept_.pop_back();
    if (!cachedOwn_ && sameMembers(built->sets, cachedActiveSets_) && !cached_)
        cached_ = built;
}

void AbbreviationMatcher::buildNow() {
    // A build under way for these sets finishes into nothing: this one
    // answers from now on.
    ++generation_;
    pendingSets_.clear();
    std::shared_ptr<Built> built = snapshot(cachedActiveSets_);
    ++buildCount_;
    collect(*built);
    keepConditionalRules(*built);
    buildIndex(*built, *indexBuilds_);
    adopt(built);
}

void AbbreviationMatcher::buildIndex(Built& built, std::atomic<std::uint64_t>& counter) {
    built.index = RuleMatchIndex::build(built.literalRules, built.regexRules);
    ++counter;
}

void AbbreviationMatcher::finishPendingBuild() {
    // Building a second index beside one under way for the same sets only
    // doubles the work (the first key after the start met the start's build
    // still running and built the whole index again on this thread).
    while (!cached_ && pending_.valid() && pendingBuilt_ && pendingGeneration_ == generation_ &&
           sameMembers(pendingSets_, cachedActiveSets_)) {
        const std::shared_ptr<Built> built = pendingBuilt_;
        if (built->claimed.exchange(true)) {
            // Its worker is at it: what is left of it is less than a build.
            pending_.wait();
            takeFinishedBuild();
            continue;
        }
        // Its worker has not begun (and may be held): the work is done here,
        // and the worker finishes into nothing.
        ++generation_;
        pendingSets_.clear();
        pendingBuilt_.reset();
        if (built->collectFirst)
            collect(*built);
        keepConditionalRules(*built);
        buildIndex(*built, *indexBuilds_);
        adopt(built);
    }
}

void AbbreviationMatcher::checkAbbreviations(const FrontApplicationFacts& front, bool own) {
    takeFinishedBuild();
    if (cachedProcess_ && sameApplication(*cachedProcess_, front) && cachedOwn_ == own &&
        (cached_ || pending_.valid())) {
        return;
    }
    if (own) {
        // Nothing expands inside our own windows.
        cachedProcess_ = front;
        cachedOwn_ = true;
        cachedActiveSets_.clear();
        cached_ = std::make_shared<Built>();
        return;
    }
    const QList<AbbreviationSet*> active = source_.activeSetsForApplication(front.applicationName());
    const bool wasOwn = cachedOwn_;
    cachedProcess_ = front;
    cachedOwn_ = false;
    if (!wasOwn && sameMembers(active, cachedActiveSets_) && (cached_ || pending_.valid())) {
        log(-1, QStringLiteral("reusing active sets for %1").arg(front.applicationName()));
        return;
    }
    cachedActiveSets_ = active;
    cached_.reset();
    for (const std::shared_ptr<Built>& kept : kept_) {
        if (sameMembers(kept->sets, active)) {
            cached_ = kept;
            return;
        }
    }
    if (pending_.valid() && sameMembers(pendingSets_, active))
        return;

    std::shared_ptr<Built> built = snapshot(active);
    ++buildCount_;
    startBuild(built, true);
}

void AbbreviationMatcher::startBuild(const std::shared_ptr<Built>& built, bool collectFirst) {
    built->collectFirst = collectFirst;
    built->claimed = false;
    const auto work = [counter = indexBuilds_](const std::shared_ptr<Built>& target) {
        if (target->collectFirst)
            collect(*target);
        buildIndex(*target, *counter);
    };
    if (!background_) {
        built->claimed = true;
        work(built);
        std::promise<std::shared_ptr<Built>> promise;
        pending_ = promise.get_future();
        pendingSets_ = built->sets;
        pendingGeneration_ = generation_;
        promise.set_value(built);
        takeFinishedBuild();
        return;
    }
    if (pending_.valid()) {
        // The previous build is for other sets; it is left to finish alone.
        std::thread([old = std::move(pending_)]() mutable { old.wait(); }).detach();
    }
    std::promise<std::shared_ptr<Built>> promise;
    pending_ = promise.get_future();
    pendingBuilt_ = built;
    pendingSets_ = built->sets;
    pendingGeneration_ = generation_;
    std::thread([built, work, gate = backgroundGate_, promise = std::move(promise)]() mutable {
        if (gate)
            gate();
        if (!built->claimed.exchange(true))
            work(built);
        promise.set_value(built);
    }).detach();
}

std::shared_ptr<AbbreviationMatcher::Built> AbbreviationMatcher::snapshot(
    const QList<AbbreviationSet*>& activeSets) {
    auto built = std::make_shared<Built>();
    built->sets = activeSets;
    built->ruleCountHint = source_.ruleCountHint();
    const QSet<AbbreviationSet*> active(activeSets.begin(), activeSets.end());
    for (AbbreviationSet* set : source_.setsWithoutHeaders()) {
        if (!set)
            continue;
        Built::SetSnapshot snapshot;
        snapshot.set = set;
        snapshot.included = active.contains(set) && set->setIsEnabled();
        snapshot.regex = set->isRegExSet();
        if (snapshot.included) {
            if (!snapshot.regex)
                source_.updateOverlaps(*set);
            // A copy of the list: the set may change its own meanwhile.
            snapshot.rules = set->list();
        }
        built->snapshots.append(snapshot);
    }
    return built;
}

// Runs on the build's thread: the rules' flags are atomic and their lists
// are the snapshot's own copies.
void AbbreviationMatcher::collect(Built& built) {
    bool skipped = false;
    QList<AbbreviationSet*> collected;
    for (const Built::SetSnapshot& snapshot : built.snapshots) {
        if (!snapshot.included) {
            skipped = true;
            continue;
        }
        if (snapshot.regex) {
            for (const AbbreviationPtr& rule : snapshot.rules) {
                if (!rule->isStrikeThrough())
                    built.regexRules.append(rule);
            }
            continue;
        }
        const auto taken = [](const AbbreviationPtr& rule) {
            return rule->isEnabled() && rule->status() != Abbreviation::StatusOverlap;
        };
        if (built.literalRules.isEmpty() &&
            std::all_of(snapshot.rules.begin(), snapshot.rules.end(), taken)) {
            // The first set's whole list, shared rather than copied rule by
            // rule: a large set's start would otherwise count every rule's
            // handle up here.
            built.literalRules = snapshot.rules;
            collected.append(snapshot.set);
            continue;
        }
        // Room for every rule once, made when rules are copied one by one
        // (a list shared from the first set is copied into it here).
        if (built.ruleCountHint > 0 && built.literalRules.capacity() < built.ruleCountHint)
            built.literalRules.reserve(built.ruleCountHint);
        for (const AbbreviationPtr& rule : snapshot.rules) {
            if (!rule->isEnabled())
                continue;
            if (rule->status() != Abbreviation::StatusOverlap) {
                built.literalRules.append(rule);
            } else if (skipped) {
                built.conditional.append({rule, collected});
            }
        }
        collected.append(snapshot.set);
    }
    built.snapshots.clear();
}

bool AbbreviationMatcher::isReady() {
    takeFinishedBuild();
    return cached_ != nullptr;
}

void AbbreviationMatcher::waitUntilReady() {
    // A build may start a second one for rules kept after all.
    while (pending_.valid()) {
        pending_.wait();
        takeFinishedBuild();
    }
}

const AbbreviationMatcher::Built* AbbreviationMatcher::current() {
    if (!cached_)
        takeFinishedBuild();
    if (!cached_ && cachedProcess_ && !cachedOwn_)
        finishPendingBuild();
    if (!cached_ && cachedProcess_ && !cachedOwn_)
        buildNow();
    return cached_.get();
}

qsizetype AbbreviationMatcher::literalCount() const {
    return cached_ && cached_->index ? cached_->index->literalCount() : 0;
}

qsizetype AbbreviationMatcher::regexCount() const {
    return cached_ && cached_->index ? cached_->index->regexCount() : 0;
}

AbbreviationPtr AbbreviationMatcher::findAbbreviationInActiveSets(const QString& text) {
    const Built* built = current();
    if (!built || !built->index || text.isEmpty())
        return nullptr;
    return built->index->findLiteral(text);
}

AbbreviationPtr AbbreviationMatcher::findRegexAbbreviationMatchingString(const QString& text) {
    const Built* built = current();
    if (!built || !built->index || text.isEmpty())
        return nullptr;
    return built->index->findRegex(text);
}

AbbreviationPtr AbbreviationMatcher::matchingAbbreviationInBuffer(const QString& buffer,
                                                                  bool* removeExpansionMarker) {
    if (removeExpansionMarker)
        *removeExpansionMarker = false;
    const Built* built = current();
    if (!built || !built->index || buffer.isEmpty())
        return nullptr;
    RuleModelServices::current().setCaptureGroups({});
    if (AbbreviationPtr literal = built->index->findLiteral(buffer))
        return literal;
    if (built->regexRules.isEmpty())
        return nullptr;

    regexStatFinalCount_ = std::uint64_t(built->regexRules.size());
    QElapsedTimer timer;
    timer.start();
    // The text since the last Tab, Enter or Return, and within it the text
    // since the last expansion: one backward pass over the buffer.
    qsizetype start = 0;
    qsizetype afterMark = -1;
    for (qsizetype i = buffer.size() - 1; i >= 0; --i) {
        const char16_t unit = buffer.at(i).unicode();
        if (unit == TypingBuffer::kTabMarker || unit == TypingBuffer::kEnterMarker ||
            unit == TypingBuffer::kReturnMarker) {
            start = i + 1;
            break;
        }
        if (unit == TypingBuffer::kExpansionMarker && afterMark < 0)
            afterMark = i + 1;
    }
    const QString sinceControl = start == 0 ? buffer : buffer.mid(start);
    const QString afterExpansion = afterMark < 0 ? sinceControl : buffer.mid(afterMark);
    QString withoutMarks = sinceControl;
    if (afterMark >= 0)
        withoutMarks.remove(QChar(TypingBuffer::kExpansionMarker));

    AbbreviationPtr found;
    if (withoutMarks.size() == afterExpansion.size()) {
        // No expansion mark: chaining makes no difference, and the index
        // tries only the patterns that can end with the last character.
        found = built->index->findRegex(afterExpansion);
        regexStatMatchCount_ += regexStatFinalCount_;
    } else {
        for (const AbbreviationPtr& rule : built->regexRules) {
            ++regexStatMatchCount_;
            if (rule->chainWithPrevious()) {
                if (rule->regExMatchesPattern(withoutMarks)) {
                    if (removeExpansionMarker)
                        *removeExpansionMarker = true;
                    found = rule;
                    break;
                }
            } else if (rule->regExMatchesPattern(afterExpansion)) {
                found = rule;
                break;
            }
        }
    }
    const double elapsed = double(timer.nsecsElapsed()) * 1e-9;
    regexStatTotalTime_ += elapsed;
    regexStatMaxTime_ = std::max(regexStatMaxTime_, elapsed);
    return found;
}

// --- Modifier buffer strings ---------------------------------------------------------

QString AbbreviationMatcher::modifierBehavior(const QString& name) {
    const QVariant value = LWDefaults::userDefaults().objectForKey(name + QStringLiteral("Magic"));
    if (!value.isValid() || value.isNull() || LWDefaults::isAbsentMarker(value))
        return QStringLiteral("char");
    const QString text = value.toString();
    return text.isEmpty() || text == QStringLiteral("-NONE-") ? QStringLiteral("char") : text;
}

char16_t AbbreviationMatcher::modifierCharacter(const QString& name) {
    if (name == QLatin1String("control"))
        return 0x2303;
    if (name == QLatin1String("option"))
        return 0x2325;
    if (name == QLatin1String("shift"))
        return 0x21E7;
    if (name == QLatin1String("command"))
        return 0x2318;
    if (name == QLatin1String("space"))
        return 0x02FD;
    return 0;
}

QString AbbreviationMatcher::modifierBufferString(const QString& name) {
    const char16_t character = modifierCharacter(name);
    return character ? QString(QChar(character)) : QString();
}

QStringList AbbreviationMatcher::activeModifierBufferStrings() {
    QStringList strings;
    for (const char* name : {"control", "option", "shift", "command", "space"}) {
        const QString modifier = QString::fromLatin1(name);
        if (modifierBehavior(modifier) == QLatin1String("char"))
            strings.append(modifierBufferString(modifier));
    }
    return strings;
}

QString AbbreviationMatcher::removeModifierStringsFromString(const QString& text) {
    QString result = text;
    for (const QString& mark : activeModifierBufferStrings())
        result.remove(mark);
    return result;
}

// --- Key history --------------------------------------------------------------------------

void AbbreviationMatcher::appendKeyHistory(const QString& entry) {
    keyHistory_ += entry;
    truncateKeyHistory();
}

void AbbreviationMatcher::appendKeyHistory(QLatin1StringView entry) {
    keyHistory_ += entry;
    trimKeyHistory();
}

void AbbreviationMatcher::trimKeyHistory() {
    // Key events append several times per keystroke: cutting only after the
    // history doubled keeps the cut off the typing path's cost.
    if (keyHistory_.size() > 2 * kKeyHistoryLimit)
        truncateKeyHistory();
}

void AbbreviationMatcher::appendKeyEvent(bool down, QLatin1StringView modifierPrefix, int keyCode) {
    char digits[16];
    int length = 0;
    unsigned value = keyCode < 0 ? unsigned(-keyCode) : unsigned(keyCode);
    do {
        digits[length++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && length < 12);
    if (keyCode < 0)
        digits[length++] = '-';
    keyHistory_ += QLatin1Char(down ? '+' : '-');
    keyHistory_ += modifierPrefix;
    while (length > 0)
        keyHistory_ += QLatin1Char(digits[--length]);
    trimKeyHistory();
}

void AbbreviationMatcher::truncateKeyHistory() {
    if (keyHistory_.size() > kKeyHistoryLimit)
        keyHistory_.replace(0, keyHistory_.size() - kKeyHistoryKept, QStringLiteral(".."));
}

}  // namespace keystroke
