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

// The text after the last occurrence of the mark, or the whole text.
QString afterLast(const QString& text, char16_t mark) {
    const qsizetype at = text.lastIndexOf(QChar(mark));
    return at < 0 ? text : text.mid(at + 1);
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
    // A build under way finishes into nothing: its generation is old.
}

void AbbreviationMatcher::takeFinishedBuild() {
    if (!pending_.valid() ||
        pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    std::shared_ptr<Built> built = pending_.get();
    if (pendingGeneration_ != generation_ || !built)
        return;
    kept_.push_front(built);
    while (kept_.size() > kKeptIndexes)
        kept_.pop_back();
    if (!cachedOwn_ && sameMembers(built->sets, cachedActiveSets_) && !cached_)
        cached_ = built;
    pendingSets_.clear();
}

void AbbreviationMatcher::adopt(std::shared_ptr<Built> built) {
    cached_ = std::move(built);
    cachedActiveSets_ = cached_->sets;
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

    std::shared_ptr<Built> built = collect(active);
    ++buildCount_;
    if (!background_) {
        built->index = RuleMatchIndex::build(built->literalRulesForBuild, built->regexRules);
        built->literalRulesForBuild.clear();
        kept_.push_front(built);
        while (kept_.size() > kKeptIndexes)
            kept_.pop_back();
        cached_ = built;
        return;
    }
    if (pending_.valid()) {
        // The previous build is for other sets; it is left to finish alone.
        std::thread([old = std::move(pending_)]() mutable { old.wait(); }).detach();
    }
    std::promise<std::shared_ptr<Built>> promise;
    pending_ = promise.get_future();
    pendingSets_ = active;
    pendingGeneration_ = generation_;
    std::thread([built, promise = std::move(promise)]() mutable {
        built->index = RuleMatchIndex::build(built->literalRulesForBuild, built->regexRules);
        built->literalRulesForBuild.clear();
        promise.set_value(built);
    }).detach();
}

std::shared_ptr<AbbreviationMatcher::Built> AbbreviationMatcher::collect(
    const QList<AbbreviationSet*>& activeSets) {
    auto built = std::make_shared<Built>();
    built->sets = activeSets;
    const QSet<AbbreviationSet*> active(activeSets.begin(), activeSets.end());
    const qsizetype hint = source_.ruleCountHint();
    if (hint > 0)
        built->literalRulesForBuild.reserve(hint);
    bool skipped = false;
    QList<AbbreviationSet*> collected;
    int leftOut = 0;
    for (AbbreviationSet* set : source_.setsWithoutHeaders()) {
        if (!set || !active.contains(set) || !set->setIsEnabled()) {
            skipped = true;
            continue;
        }
        if (set->isRegExSet()) {
            for (const AbbreviationPtr& rule : set->list()) {
                if (!rule->isStrikeThrough())
                    built->regexRules.append(rule);
            }
            continue;
        }
        source_.updateOverlaps(*set);
        for (const AbbreviationPtr& rule : set->list()) {
            if (!rule->isEnabled())
                continue;
            if (rule->status() != Abbreviation::StatusOverlap) {
                built->literalRulesForBuild.append(rule);
            } else if (skipped && !rule->overlapsWithSets(collected)) {
                // Overlapped only by a rule of a set that is not active here.
                built->literalRulesForBuild.append(rule);
            } else {
                ++leftOut;
            }
        }
        collected.append(set);
    }
    // Counts only: abbreviations are the user's own text.
    log(-1, QStringLiteral("collected %1 (+%2) abbreviations, %3 overlapped")
                .arg(built->literalRulesForBuild.size())
                .arg(built->regexRules.size())
                .arg(leftOut));
    return built;
}

bool AbbreviationMatcher::isReady() {
    takeFinishedBuild();
    return cached_ != nullptr;
}

void AbbreviationMatcher::waitUntilReady() {
    if (pending_.valid())
        pending_.wait();
    takeFinishedBuild();
}

const AbbreviationMatcher::Built* AbbreviationMatcher::current() {
    if (!cached_)
        takeFinishedBuild();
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
    QString sinceControl = buffer;
    for (const char16_t control : {char16_t(9), char16_t(3), char16_t(13)})
        sinceControl = afterLast(sinceControl, TypingBuffer::controlCharacterMarker(control)[0].unicode());
    const QString afterExpansion = afterLast(sinceControl, TypingBuffer::kExpansionMarker);
    QString withoutMarks = sinceControl;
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

void AbbreviationMatcher::truncateKeyHistory() {
    if (keyHistory_.size() > kKeyHistoryLimit)
        keyHistory_.replace(0, keyHistory_.size() - kKeyHistoryKept, QStringLiteral(".."));
}

}  // namespace keystroke
