// The conflict map and suffix hash of a rule, its status codes, the questions
// about conflicts with preceding sets, and the small display operations.
#include <QHash>
#include <QMutex>

#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/RuleImages.h"
#include "model/RuleModelServices.h"

namespace {

constexpr qsizetype conflictMapLength = 100;

std::uint32_t maskOf(QStringView upper) {
    std::uint32_t mask = 0;
    const qsizetype n = std::min(upper.size(), conflictMapLength);
    for (qsizetype i = 0; i < n; ++i) {
        mask |= 1u << (upper[i].unicode() % 32);
    }
    return mask;
}

}  // namespace

void Abbreviation::updateConflictMapAndSuffixHash() {
    conflictMap_ = 0;
    suffixHash_ = 0;
    const QString upper = upperAbbreviation();
    const qsizetype n = upper.size();
    if (abbreviation_.size() == 1 || n == 1) {
        const char16_t c = upper.back().unicode();
        suffixHash_ = c;
        conflictMap_ = 1u << (c % 32);
        return;
    }
    if (abbreviation_.isEmpty()) {
        return;
    }
    conflictMap_ = maskOf(upper);
    suffixHash_ = n >= 3 ? suffix3HashOfString(upper) : suffix2HashOfString(upper);
}

std::uint32_t Abbreviation::conflictMapForString(QStringView text) {
    if (text.isEmpty()) {
        return 0;
    }
    return maskOf(TextCase::upperCased(text));
}

std::uint64_t Abbreviation::suffix3HashOfString(QStringView text) {
    const qsizetype n = text.size();
    if (n < 3) {
        return 0;
    }
    return (static_cast<std::uint64_t>(text[n - 3].unicode()) << 16) +
           (static_cast<std::uint64_t>(text[n - 2].unicode()) << 8) +
           static_cast<std::uint64_t>(text[n - 1].unicode());
}

std::uint64_t Abbreviation::suffix2HashOfString(QStringView text) {
    const qsizetype n = text.size();
    if (n < 2) {
        return 0;
    }
    return (static_cast<std::uint64_t>(text[n - 2].unicode()) << 8) +
           static_cast<std::uint64_t>(text[n - 1].unicode());
}

std::uint64_t Abbreviation::suffix1HashOfString(QStringView text) {
    return text.isEmpty() ? 0 : static_cast<std::uint64_t>(text.back().unicode());
}

int Abbreviation::compareSuffix(const Abbreviation& other) const {
    if (suffixHash_ == other.suffixHash_) {
        return 0;
    }
    return suffixHash_ < other.suffixHash_ ? -1 : 1;
}

// --- Status -------------------------------------------------------------------------

void Abbreviation::updateConflictStatusCheaply() {
    if (abbreviation_.isEmpty()) {
        setStatus(StatusEmpty);
    } else if (abbreviation_.contains(QLatin1Char('\t'))) {
        setStatus(StatusTab);
    } else {
        setStatus(StatusFine);
    }
}

// The status is asked for even when the line is not written: asking runs the
// deferred adjustment. The identity is made into text only for the line.
void Abbreviation::logUpdatedStatus() const {
    const int code = status();
    if (Logger::isEnabled(Logger::Debug)) {
        Logger::logWithLevel(Logger::Debug, "++ updated status of %@ = %@", uuid(), code);
    }
}

void Abbreviation::updateStatusWithoutOverlaps() {
    updateConflictStatusCheaply();
    logUpdatedStatus();
}

void Abbreviation::updateStatusOnly() {
    if (abbreviation_.isEmpty()) {
        setStatus(StatusEmpty);
    } else if (abbreviation_.contains(QLatin1Char('\t'))) {
        setStatus(StatusTab);
    } else if (containingSet_ != nullptr && containingSet_->setIsEnabled()) {
        if (containingSet_->abbreviationInConflictWith(*this)) {
            setStatus(StatusConflict);
        } else if (overlapsWithPrecedingSets()) {
            setStatus(StatusOverlap);
        } else {
            setStatus(StatusFine);
        }
    } else {
        setStatus(StatusFine);
    }
    logUpdatedStatus();
}

bool Abbreviation::updateConflictStatusWithoutFollowingSets() {
    const int old = static_cast<int>(flags() & 0xFFu);
    const bool wasEnabled = isEnabled();
    updateStatusOnly();
    if (Logger::isEnabled(Logger::Debug)) {
        Logger::logWithLevel(Logger::Debug, "++ update conflict (%@): %@->%@", uuid(), old,
                             static_cast<int>(flags() & 0xFFu));
    }
    if (containingSet_ == nullptr) {
        return wasEnabled || isEnabled();
    }
    // A conflict is the pair's, not the first-checked rule's: the rules this
    // one keeps from firing are in conflict now, and those its old text kept
    // from firing are free again, whatever its own status was.
    // A rule that had no abbreviation (a new one is added so) or a tab kept
    // no rule from firing: only the others' conflicts may have ended.
    const bool keptOthers = old < 1 || old > 3;
    const qsizetype resolved = keptOthers ? containingSet_->resolveExistingConflicts() : 0;
    containingSet_->markRulesYieldingTo(*this);
    if (wasEnabled) {
        return resolved < 2;
    }
    return isEnabled();
}

void Abbreviation::updateConflictStatus() {
    if (updateConflictStatusWithoutFollowingSets() && containingSet_ != nullptr) {
        RuleModelServices::current().invalidateSetOverlapsAfterSet(*containingSet_);
    }
}

void Abbreviation::updateInternalOverlappingStatus() {
    const int current = static_cast<int>(flags() & 0xFFu);
    if (isRegularExpression() || (current >= 1 && current <= 3)) {
        return;
    }
    const bool conflict =
        containingSet_ != nullptr && containingSet_->abbreviationInConflictWith(*this) != nullptr;
    setStatus(conflict ? StatusConflict : StatusFine);
}

void Abbreviation::updateOverlappingStatusWithPrecedingSets(const QList<AbbreviationSet*>& sets) {
    const int current = static_cast<int>(flags() & 0xFFu);
    if (isRegularExpression() || (current >= 1 && current <= 150)) {
        return;
    }
    setStatus(StatusFine);
    for (AbbreviationSet* set : sets) {
        if (set->abbreviationInConflictWith(*this)) {
            setStatus(StatusOverlap);
            return;
        }
    }
}

bool Abbreviation::overlapsWithSets(const QList<AbbreviationSet*>& sets) const {
    if (isRegularExpression()) {
        return false;
    }
    for (AbbreviationSet* set : sets) {
        if (set->setIsEnabled() && set->abbreviationInConflictWith(*this)) {
            return true;
        }
    }
    return false;
}

bool Abbreviation::overlapsWithPrecedingSets() const {
    if (containingSet_ == nullptr) {
        return false;
    }
    return overlapsWithSets(RuleModelServices::current().setsBeforeSet(*containingSet_));
}

QList<AbbreviationSet*> Abbreviation::overlappingPreviousSets() const {
    QList<AbbreviationSet*> result;
    if (isRegularExpression() || containingSet_ == nullptr) {
        return result;
    }
    for (AbbreviationSet* set : RuleModelServices::current().setsBeforeSet(*containingSet_)) {
        if (set->setIsEnabled() && set->abbreviationInConflictWith(*this) &&
            !result.contains(set)) {
            result.append(set);
        }
    }
    return result;
}

AbbreviationPtr Abbreviation::lastConflictingAbbreviation() const {
    if (isRegularExpression() || containingSet_ == nullptr) {
        return nullptr;
    }
    AbbreviationPtr last;
    for (AbbreviationSet* set : RuleModelServices::current().setsBeforeSet(*containingSet_)) {
        if (AbbreviationPtr found = set->abbreviationInConflictWith(*this)) {
            last = found;
        }
    }
    return last;
}

AbbreviationPtr Abbreviation::abbreviationKeptFromFiring(bool waitForIndex) const {
    if (containingSet_ == nullptr || !isEnabled() || !canConflict()) {
        return nullptr;
    }
    if (!waitForIndex && !containingSet_->conflictIndexReady()) {
        return nullptr;
    }
    return containingSet_->abbreviationYieldingTo(*this);
}

// --- Display ----------------------------------------------------------------------------

QImage Abbreviation::icon() const {
    if (isStrikeThrough()) {
        return RuleImages::imageNamed(QStringLiteral("redX"));
    }
    const int code = status();
    if (code >= 1 && code <= 150) {
        return RuleImages::imageNamed(QStringLiteral("error"));
    }
    if (code == StatusOverlap) {
        return RuleImages::imageNamed(QStringLiteral("cautionIcon"));
    }
    if (code == StatusFine && isRegularExpression()) {
        return RuleImages::imageNamed(regularExpressionErrorMessage().isEmpty() ? QStringLiteral("upDown")
                                                                       : QStringLiteral("error"));
    }
    if (code == StatusFine && abbreviationKeptFromFiring(false)) {
        return RuleImages::imageNamed(QStringLiteral("cautionIcon"));
    }
    return {};
}

QImage Abbreviation::optionsSymbol() const {
    QString name;
    switch (caseMeaning()) {
        case CaseIgnore:
            name = QStringLiteral("ignore");
            break;
        case CaseApply:
            name = QStringLiteral("apply");
            break;
        default:
            name = QStringLiteral("match");
            break;
    }
    if (wholeWord()) {
        name += QLatin1Char('W');
    }
    return RuleImages::imageNamed(name);
}

QImage Abbreviation::wholeWordImage(bool dark) const {
    QString name = wholeWord() ? QStringLiteral("whole") : QStringLiteral("partial");
    if (dark) {
        name += QStringLiteral("-dark");
    }
    return RuleImages::imageNamed(name);
}

QString Abbreviation::optionsDescriptor() const {
    QString text;
    switch (caseMeaning()) {
        case CaseIgnore:
            text = QStringLiteral("a=A");
            break;
        case CaseApply:
            text = QStringLiteral("a\u21E7A");
            break;
        default:
            text = QStringLiteral("a\u2260A");
            break;
    }
    if (wholeWord()) {
        text += QChar(0x25A0);
    }
    return text;
}

int Abbreviation::optionsSortKey() const {
    const int whole = wholeWord() ? 1 : 0;
    switch (caseMeaning()) {
        case CaseIgnore:
            return whole;
        case CaseMatch:
            return 2 + whole;
        case CaseApply:
            return 4 + whole;
        default:
            return 99;
    }
}

QString Abbreviation::attributesDescription() const {
    QString caseName;
    switch (caseMeaning()) {
        case CaseMatch:
            caseName = QStringLiteral("match");
            break;
        case CaseIgnore:
            caseName = QStringLiteral("ignore");
            break;
        case CaseApply:
            caseName = QStringLiteral("apply");
            break;
        default:
            caseName = QStringLiteral("unknown");
            break;
    }
    QString kind;
    const int type = expansionType();
    if (type == FormattedType) {
        kind = QStringLiteral("formatted");
    } else if (type == PictureType) {
        kind = QStringLiteral("picture");
    } else if (isHTML()) {
        kind = QStringLiteral("HTML");
    } else {
        kind = QStringLiteral("plain");
    }
    if (type != PictureType) {
        const qsizetype length =
            isHTML() ? expansionString().size() - htmlMark.size() : expansionString().size();
        kind += QStringLiteral("#%1").arg(length);
    }
    QString regex;
    if (isRegularExpression()) {
        regex = QStringLiteral(", regex");
        if (chainWithPrevious()) {
            regex += QStringLiteral("/prev");
        }
        if (chainWithNext()) {
            regex += QStringLiteral("/next");
        }
    }
    return QStringLiteral("%1, %2, %3%4")
        .arg(wholeWord() ? QStringLiteral("whole word") : QStringLiteral("part"), caseName, kind,
             regex);
}
