#include "model/Abbreviation.h"

#include <QUuid>

#include <cmath>

#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"
#include "model/StoredRuleLoad.h"

namespace {

constexpr std::uint32_t statusMask = 0xFFu;
constexpr int typeShift = 8;
constexpr int caseShift = 10;
constexpr int manualCaseShift = 12;
constexpr std::uint32_t wholeWordBit = 1u << 14;
constexpr std::uint32_t manualWholeWordBit = 1u << 15;
constexpr std::uint32_t adjustBit = 1u << 16;
constexpr std::uint32_t mustSaveBit = 1u << 17;
constexpr std::uint32_t chainPreviousBit = 1u << 18;
constexpr std::uint32_t chainNextBit = 1u << 19;
constexpr std::uint32_t strikeThroughBit = 1u << 20;
constexpr std::uint32_t tempMarkBit = 1u << 21;

std::uint32_t field(std::uint32_t flags, int shift) {
    return (flags >> shift) & 3u;
}

QString randomUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QDateTime now() {
    return QDateTime::currentDateTimeUtc();
}

// The rule this thread is making from stored data, if any.
thread_local const Abbreviation* ruleBeingLoaded = nullptr;

}  // namespace

StoredRuleLoad::StoredRuleLoad(const Abbreviation& rule) : previous_(ruleBeingLoaded) {
    ruleBeingLoaded = &rule;
}

StoredRuleLoad::~StoredRuleLoad() {
    ruleBeingLoaded = previous_;
}

bool StoredRuleLoad::isLoading(const Abbreviation& rule) {
    return ruleBeingLoaded == &rule;
}

const QString Abbreviation::htmlMark = QStringLiteral("<!-- HTML Expansion-->\n");

Abbreviation::Abbreviation(StoredIdentity) {
    // The abbreviation starts empty as its members do (no conflict map, no
    // suffix hash): a new rule has no search texts to drop.
    setMustSave(true);
    setExpansionWithSavingBlob(QString(), false);
    // Case meaning 0; the manual options equal the effective ones.
    setFlagBits(adjustBit, adjustBit);
}

Abbreviation::Abbreviation() : Abbreviation(StoredIdentity{}) {
    setUuid(randomUUID());
    setHostUuid(RuleModelServices::current().hostUUID());
    timestamp_ = now();
}

Abbreviation::~Abbreviation() {
    delete seldom_.load();
}

Abbreviation::Seldom& Abbreviation::seldomMade() const {
    Seldom* held = seldom_.load(std::memory_order_acquire);
    if (held != nullptr) {
        return *held;
    }
    // Readers on several threads may make one at once: the first kept wins.
    auto made = std::make_unique<Seldom>();
    if (seldom_.compare_exchange_strong(held, made.get(), std::memory_order_acq_rel)) {
        return *made.release();
    }
    return *held;
}

const QVariantMap& Abbreviation::abbrOptions() const {
    static const QVariantMap none;
    const Seldom* held = seldom();
    return held != nullptr ? held->options : none;
}

bool Abbreviation::hasOptions() const {
    const Seldom* held = seldom();
    return held != nullptr && !held->options.isEmpty();
}

const QString& Abbreviation::seldomText(QString Seldom::*field) const {
    static const QString none;
    const Seldom* held = seldom();
    return held != nullptr ? held->*field : none;
}

void Abbreviation::keepUnpacked(bool packed, QString Seldom::*field, const QString& text) {
    if (packed) {
        if (Seldom* held = seldom_.load(); held != nullptr && !(held->*field).isNull()) {
            held->*field = QString();
        }
    } else if (!text.isNull() || seldom() != nullptr) {
        seldomForChange().*field = text;
    }
}

const QString& Abbreviation::storedDateLanguage() const {
    static const QString none;
    const Seldom* held = seldom();
    return held != nullptr ? held->dateLanguage : none;
}

AbbreviationPtr Abbreviation::create() {
    return std::make_shared<Abbreviation>();
}

AbbreviationPtr Abbreviation::createForStoredIdentity() {
    return std::make_shared<Abbreviation>(StoredIdentity{});
}

AbbreviationPtr Abbreviation::abbreviationWithExpansion(const QString& abbreviation,
                                                        const QString& expansion) {
    AbbreviationPtr rule = create();
    rule->setAbbreviation(abbreviation);
    rule->setExpansionWithSavingBlob(expansion, true);
    rule->setCaseMeaning(CaseMatch);
    rule->setMustSave(true);
    return rule;
}

AbbreviationPtr Abbreviation::abbreviationWithAbbreviation(const Abbreviation& source) {
    return source.copy();
}

AbbreviationPtr Abbreviation::copy() const {
    AbbreviationPtr rule = create();
    rule->copyFrom(*this);
    return rule;
}

void Abbreviation::copyFrom(const Abbreviation& source) {
    setAbbreviation(source.abbreviation());
    const bool storeData = source.expansionSha().isEmpty();
    switch (source.expansionType()) {
        case PictureType:
            setPictureWithSavingBlob(source.picture(), storeData);
            break;
        case FormattedType:
            setFormattedExpansionWithSavingBlob(source.formattedExpansion(), storeData);
            break;
        default:
            setExpansionWithSavingBlob(source.expansionString(), storeData);
            break;
    }
    if (!source.expansionSha().isEmpty()) {
        setExpansionSha(source.expansionSha());
    }
    setRank(source.rank());
    setCaseMeaning(source.caseMeaning());
    setExpansionType(source.expansionType());
    setExpansionMimeType(source.expansionMimeType());
    setWholeWord(source.wholeWord());
    setDateLanguage(source.storedDateLanguage());
    setChainWithNext(source.chainWithNext());
    setChainWithPrevious(source.chainWithPrevious());
    // The user's own choices, bit for bit (the effective ones above may differ).
    const std::uint32_t sourceFlags = source.flags();
    setFlagBits(manualWholeWordBit | (3u << manualCaseShift),
                sourceFlags & (manualWholeWordBit | (3u << manualCaseShift)));
    setFlagBits(adjustBit, adjustBit);
    if (source.hasOptions()) {
        seldomForChange().options = source.abbrOptions();
    } else if (Seldom* held = seldom_.load()) {
        held->options.clear();
    }
    setUuid(randomUUID());
    setHostUuid(RuleModelServices::current().hostUUID());
    timestamp_ = source.timestamp();
    baseTimestamp_ = QDateTime();
    containingSet_ = source.containingSet_;
    setFlagBits(mustSaveBit, mustSaveBit);
    dropSearchTexts();
}

// --- Identity ----------------------------------------------------------------

// An identity in the usual form is packed; any other is kept in the seldom
// part as it was given (imported files carry IDs of other forms).
QString Abbreviation::uuid() const {
    return uuid_.isPacked() ? uuid_.text() : seldomText(&Seldom::uuid);
}

bool Abbreviation::hasUuid() const {
    return uuid_.isPacked() || !seldomText(&Seldom::uuid).isEmpty();
}

void Abbreviation::setUuid(const QString& uuid) {
    keepUnpacked(uuid_.pack(uuid), &Seldom::uuid, uuid);
}

QString Abbreviation::hostUuid() const {
    return hostUuid_.isPacked() ? hostUuid_.text() : seldomText(&Seldom::hostUuid);
}

void Abbreviation::setHostUuid(const QString& uuid) {
    keepUnpacked(hostUuid_.pack(uuid), &Seldom::hostUuid, uuid);
}

void Abbreviation::setTimestamp(const QDateTime& timestamp) {
    if (timestamp_ != timestamp) {
        timestamp_ = timestamp;
    }
}

void Abbreviation::setBaseTimestamp(const QDateTime& timestamp) {
    if (baseTimestamp_ != timestamp) {
        baseTimestamp_ = timestamp;
    }
}

void Abbreviation::setRank(double rank) {
    if (rank_ == rank) {  // NaN never compares equal, so it always counts as a change
        return;
    }
    rank_ = rank;
    setMustAdjustStatus(true);
    setMustSave(true);
}

QString Abbreviation::uniqueID() const {
    return QStringLiteral("rule-") + uuid();
}

void Abbreviation::setContainingSetTemporarily(AbbreviationSet* set) {
    containingSet_ = set;
}

void Abbreviation::setContainingSet(AbbreviationSet* set) {
    if (set == containingSet_) {
        return;
    }
    if (containingSet_ != nullptr) {
        setMustSave(true);
    }
    containingSet_ = set;
    if (!hasUuid() && set != nullptr) {
        const QString setID = set->uniqueID();
        if (!setID.isEmpty()) {
            const QString derived = RuleModelServices::current().uuidFromKey(
                QStringList{setID, set->visibleName(), abbreviation_}.join(QLatin1Char('/')));
            setUuid(derived.isEmpty() || set->abbreviationWithUUID(derived) != nullptr
                        ? randomUUID()
                        : derived);
            set->setAbbreviationWithUUID(this);
        } else {
            setUuid(randomUUID());
        }
    } else if (!hasUuid()) {
        setUuid(randomUUID());
    }
    clearRegularExpression();
}

bool Abbreviation::hasPublisherDerivedIdentityInSetOrPublishedName(
    const AbbreviationSet& set, const QString& publishedName) const {
    return hasPublisherDerivedIdentityForSetIDSetNameOrPublishedName(
        set.uniqueIDIfPresent(), set.visibleName(), publishedName);
}

bool Abbreviation::hasPublisherDerivedIdentityForSetIDSetNameOrPublishedName(
    const QString& setID, const QString& setName, const QString& publishedName) const {
    const QString uuid = this->uuid();
    if (uuid.isEmpty() || setID.isEmpty()) {
        return false;
    }
    const auto& uuidFromKey = RuleModelServices::current().uuidFromKey;
    const auto derived = [&](const QStringList& parts) {
        return uuidFromKey(parts.join(QLatin1Char('/'))).compare(uuid, Qt::CaseInsensitive) == 0;
    };
    if (derived({setID, abbreviation_})) {
        return true;
    }
    if (!setName.isEmpty() && derived({setID, setName, abbreviation_})) {
        return true;
    }
    return !publishedName.isEmpty() && publishedName != setName &&
           derived({setID, publishedName, abbreviation_});
}

bool Abbreviation::isRegularExpression() const {
    return containingSet_ != nullptr && containingSet_->isRegExSet();
}

// --- The abbreviation -----------------------------------------------------------

void Abbreviation::setAbbreviationDirectly(const QString& abbreviation) {
    abbreviation_ = abbreviation;
    Seldom* held = seldom_.load();
    if (held != nullptr) {
        held->upperAbbreviation.clear();
    }
    const bool ascii = std::all_of(abbreviation_.cbegin(), abbreviation_.cend(),
                                   [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        QString upper = TextCase::upperCased(abbreviation_);
        if (upper != abbreviation_) {
            seldomForChange().upperAbbreviation = std::move(upper);
        }
    }
    updateConflictMapAndSuffixHash();
    dropSearchTexts();
}

QString Abbreviation::upperAbbreviation() const {
    if (const Seldom* held = seldom(); held != nullptr && !held->upperAbbreviation.isNull()) {
        return held->upperAbbreviation;
    }
    // ASCII, or upper case already: only ASCII letters can still change.
    const bool lower = std::any_of(abbreviation_.cbegin(), abbreviation_.cend(),
                                   [](QChar c) { return c >= u'a' && c <= u'z'; });
    return lower ? TextCase::upperCased(abbreviation_) : abbreviation_;
}

void Abbreviation::setAbbreviation(const QString& abbreviation) {
    if (abbreviation == abbreviation_) {
        return;
    }
    setAbbreviationDirectly(abbreviation);
    if (containingSet_ != nullptr) {
        containingSet_->updatePrefixesForAbbreviation(this);
    }
    setMustSave(true);
    setMustAdjustStatus(true);
}

// --- Options -------------------------------------------------------------------

void Abbreviation::setFlagBits(std::uint32_t mask, std::uint32_t value) {
    std::uint32_t old = flags_.load(std::memory_order_relaxed);
    while (!flags_.compare_exchange_weak(old, (old & ~mask) | (value & mask),
                                         std::memory_order_acq_rel)) {
    }
}

int Abbreviation::expansionType() const {
    return static_cast<int>(field(flags(), typeShift));
}

void Abbreviation::setExpansionType(int type) {
    const auto value = static_cast<std::uint32_t>(type) & 3u;
    if (field(flags(), typeShift) == value) {
        return;
    }
    setFlagBits(3u << typeShift, value << typeShift);
    dropSearchTexts();
    setMustSave(true);
    setMustAdjustStatus(true);
}

int Abbreviation::caseMeaning() const {
    adjustStatus();
    return static_cast<int>(field(flags(), caseShift));
}

int Abbreviation::manualCaseMeaning() const {
    return static_cast<int>(field(flags(), manualCaseShift));
}

void Abbreviation::setCaseMeaning(int meaning) {
    const auto value = static_cast<std::uint32_t>(meaning) & 3u;
    const std::uint32_t f = flags();
    if (field(f, caseShift) == value && field(f, manualCaseShift) == value) {
        return;
    }
    setFlagBits((3u << caseShift) | (3u << manualCaseShift),
                (value << caseShift) | (value << manualCaseShift));
    setMustSave(true);
    setMustAdjustStatus(true);
}

QString Abbreviation::caseMeaningString() const {
    switch (caseMeaning()) {
        case CaseIgnore:
            return QStringLiteral("ignore");
        case CaseApply:
            return QStringLiteral("apply");
        default:
            return QStringLiteral("match");
    }
}

int Abbreviation::caseMeaningFromString(const QString& text) {
    if (text.endsWith(QLatin1String("ignore"))) {
        return CaseIgnore;
    }
    if (text.endsWith(QLatin1String("apply"))) {
        return CaseApply;
    }
    return CaseMatch;
}

void Abbreviation::setCaseMeaningString(const QString& text) {
    setCaseMeaning(caseMeaningFromString(text));
}

bool Abbreviation::wholeWord() const {
    adjustStatus();
    return (flags() & wholeWordBit) != 0;
}

bool Abbreviation::manualWholeWord() const {
    return (flags() & manualWholeWordBit) != 0;
}

void Abbreviation::setWholeWord(bool wholeWord) {
    const std::uint32_t f = flags();
    if (((f & wholeWordBit) != 0) == wholeWord && ((f & manualWholeWordBit) != 0) == wholeWord) {
        return;
    }
    setFlagBits(wholeWordBit | manualWholeWordBit,
                wholeWord ? (wholeWordBit | manualWholeWordBit) : 0u);
    setMustSave(true);
    setMustAdjustStatus(true);
}

namespace {
bool flagSet(std::uint32_t flags, std::uint32_t bit) {
    return (flags & bit) != 0;
}
}  // namespace

bool Abbreviation::chainWithPrevious() const {
    return flagSet(flags(), chainPreviousBit);
}
void Abbreviation::setChainWithPrevious(bool chain) {
    if (chainWithPrevious() != chain) {
        setFlagBits(chainPreviousBit, chain ? chainPreviousBit : 0u);
        setMustSave(true);
    }
}
bool Abbreviation::chainWithNext() const {
    return flagSet(flags(), chainNextBit);
}
void Abbreviation::setChainWithNext(bool chain) {
    if (chainWithNext() != chain) {
        setFlagBits(chainNextBit, chain ? chainNextBit : 0u);
        setMustSave(true);
    }
}
bool Abbreviation::isStrikeThrough() const {
    return flagSet(flags(), strikeThroughBit);
}
void Abbreviation::setStrikeThrough(bool strikeThrough) {
    if (isStrikeThrough() != strikeThrough) {
        setFlagBits(strikeThroughBit, strikeThrough ? strikeThroughBit : 0u);
        setMustSave(true);
    }
}
bool Abbreviation::tempMark() const {
    return flagSet(flags(), tempMarkBit);
}
void Abbreviation::setTempMark(bool mark) {
    setFlagBits(tempMarkBit, mark ? tempMarkBit : 0u);
}

int Abbreviation::status() const {
    adjustStatus();
    return static_cast<int>(flags() & statusMask);
}

void Abbreviation::setStatus(int status) {
    setFlagBits(statusMask, static_cast<std::uint32_t>(status) & statusMask);
}

bool Abbreviation::isEnabled() const {
    const std::uint32_t f = flags();
    const std::uint32_t status = f & statusMask;
    return (status == 0 || status > 150) && !flagSet(f, strikeThroughBit);
}

QVariant Abbreviation::optionForKey(const QString& key) const {
    return abbrOptions().value(key);
}

void Abbreviation::setOptionForKey(const QVariant& value, const QString& key) {
    QVariantMap options = abbrOptions();
    if (value.isValid() && !value.isNull()) {
        options.insert(key, value);
    } else {
        options.remove(key);
    }
    if (!options.isEmpty() || seldom() != nullptr) {
        seldomForChange().options = options;
    }
    dropSearchTexts();
    setMustSave(true);
    if (containingSet_ != nullptr) {
        containingSet_->saveChangedAbbreviation(QStringLiteral("option changed"), this);
    }
}

std::optional<QString> Abbreviation::comment() const {
    const QVariant value = abbrOptions().value(QStringLiteral("comment"));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

void Abbreviation::setComment(const QString& comment) {
    const QString trimmed = StringExtensions::stringByTrimmingWhitespace(comment);
    setOptionForKey(trimmed.isEmpty() ? QVariant() : QVariant(trimmed), QStringLiteral("comment"));
}

void Abbreviation::setDefaultCaseMeaningIfPossible() {
    const int preferred = containingSet_ != nullptr ? containingSet_->defaultCaseOptionTag()
                                                    : static_cast<int>(CaseIgnore);
    int meaning = preferred;
    if (letterCount(abbreviation_) == 0) {
        meaning = CaseIgnore;
    } else if (preferred == CaseApply && !canApplyCaseWithAbbreviation(abbreviation_)) {
        meaning = CaseIgnore;
    }
    setCaseMeaning(meaning);
}

void Abbreviation::setDefaultWholeWordIfPossible() {
    const int preferred = containingSet_ != nullptr ? containingSet_->defaultWholeWordOption() : 1;
    bool whole = true;
    if (preferred == 0) {
        whole = !abbreviation_.isEmpty() && TextCase::isWordCharacter(abbreviation_.back().unicode());
    }
    setWholeWord(whole);
}

// --- Change marks ---------------------------------------------------------------

void Abbreviation::setMustSave(bool mustSave) {
    if (!mustSave) {
        setFlagBits(mustSaveBit, 0u);
        return;
    }
    if (StoredRuleLoad::isLoading(*this)) {
        return;  // the stored state is filled in: nobody changed the rule
    }
    if (!isMustSaveSet()) {
        baseTimestamp_ = timestamp_;
        setFlagBits(mustSaveBit, mustSaveBit);
    }
    timestamp_ = now();
}

bool Abbreviation::isMustSaveSet() const {
    return flagSet(flags(), mustSaveBit);
}

void Abbreviation::setMustAdjustStatus(bool adjust) {
    setFlagBits(adjustBit, adjust ? adjustBit : 0u);
    clearRegularExpression();
}

bool Abbreviation::mustAdjustStatus() const {
    return flagSet(flags(), adjustBit);
}

void Abbreviation::adjustStatus() const {
    std::uint32_t old = flags();
    while (flagSet(old, adjustBit)) {
        const bool isRegex = isRegularExpression();
        bool whole = false;
        if (flagSet(old, manualWholeWordBit)) {
            whole = !abbreviation_.isEmpty() &&
                    (TextCase::isWordCharacter(abbreviation_.back().unicode()) || isRegex);
        }
        std::uint32_t meaning = field(old, manualCaseShift);
        if (!isRegex) {
            if (letterCount(abbreviation_) == 0) {
                meaning = CaseIgnore;
            } else if (meaning == CaseApply && !canApplyCaseWithAbbreviation(abbreviation_)) {
                meaning = CaseIgnore;
            }
        }
        const std::uint32_t updated =
            (old & ~(adjustBit | wholeWordBit | patternTimedOutBit | (3u << caseShift))) |
            (whole ? wholeWordBit : 0u) | (meaning << caseShift);
        // A writer that changed the flags meanwhile makes this run again with
        // its values; two readers that both got here publish the same result.
        if (flags_.compare_exchange_weak(old, updated, std::memory_order_acq_rel)) {
            if (Seldom* held = seldom_.load(std::memory_order_acquire)) {
                held->pattern.store(nullptr);
            }
            return;
        }
    }
}

// --- Equality -----------------------------------------------------------------------

bool Abbreviation::isEqual(const Abbreviation& other) const {
    return typeid(*this) == typeid(other) && abbreviation_ == other.abbreviation_ &&
           expansionType() == other.expansionType() &&
           expansionString() == other.expansionString();
}

std::size_t Abbreviation::hash() const {
    return qHash(abbreviation_);
}

QString Abbreviation::description() const {
    return QStringLiteral("\"%1\"").arg(abbreviation_);
}

QString Abbreviation::scriptDescription() const {
    return QStringLiteral("rule \"%1\"").arg(abbreviation_);
}
