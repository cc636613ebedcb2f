#include "model/AbbreviationSet.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QTextDocument>
#include <QThread>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"
#include "model/RuleImages.h"
#include "model/RuleModelServices.h"
#include "model/setlist/SetExpansionCounts.h"

const QString AbbreviationSet::enabledKey = QStringLiteral("enabled");
const QString AbbreviationSet::regexKey = QStringLiteral("regex");
const QString AbbreviationSet::correctionsKey = QStringLiteral("corrections");
const QString AbbreviationSet::expansionSoundKey = QStringLiteral("expansionSound");
const QString AbbreviationSet::notesKey = QStringLiteral("notes");
const QString AbbreviationSet::prefixKey = QStringLiteral("prefix");
const QString AbbreviationSet::suffixKey = QStringLiteral("suffix");
const QString AbbreviationSet::quickSearchAbbreviationKey = QStringLiteral("quickSearchAbbreviation");
const QString AbbreviationSet::quickSearchExpansionKey = QStringLiteral("quickSearchExpansion");
const QString AbbreviationSet::quickSearchKeywordKey = QStringLiteral("quickSearchKeyword");
const QString AbbreviationSet::defaultWholeWordKey = QStringLiteral("defaultWholeWord");
const QString AbbreviationSet::defaultCaseKey = QStringLiteral("defaultCase");
const QString AbbreviationSet::publishKey = QStringLiteral("publish");
const QString AbbreviationSet::publicationDateKey = QStringLiteral("publicationDate");
const QString AbbreviationSet::publicationScriptKey = QStringLiteral("publicationScript");
const QString AbbreviationSet::usePublicationScriptKey = QStringLiteral("usePublicationScript");
const QString AbbreviationSet::publishingIntervalKey = QStringLiteral("publishingInterval");
const QString AbbreviationSet::subscribeKey = QStringLiteral("subscribe");
const QString AbbreviationSet::redirectSubscriptionKey = QStringLiteral("redirectSubscription");
const QString AbbreviationSet::subscriptionPausedKey = QStringLiteral("subscriptionPaused");
const QString AbbreviationSet::subscriptionModDateKey = QStringLiteral("subscriptionModDate");
const QString AbbreviationSet::lastImportDateKey = QStringLiteral("lastImportDate");
const QString AbbreviationSet::importHeaderLengthKey = QStringLiteral("import header length");
const QString AbbreviationSet::fileStampKey = QStringLiteral("fileStamp");
const QString AbbreviationSet::serverStampKey = QStringLiteral("serverStamp");
const QString AbbreviationSet::lastSubscriptionCheckDateKey =
    QStringLiteral("lastSubscriptionCheckDate");
const QString AbbreviationSet::subscriptionCheckIntervalKey =
    QStringLiteral("subscriptionCheckInterval");
const QString AbbreviationSet::subscriptionOverriddenCheckIntervalKey =
    QStringLiteral("subscriptionOverriddenCheckInterval");
const QString AbbreviationSet::failedSubscriptionChecksKey =
    QStringLiteral("failedSubscriptionChecks");
const QString AbbreviationSet::subscriptionCheckFailureKey =
    QStringLiteral("subscriptionCheckFailure");
const QString AbbreviationSet::lastFailureNotificationDateKey =
    QStringLiteral("lastFailureNotificationDate");
const QString AbbreviationSet::editionKey = QStringLiteral("edition");
const QString AbbreviationSet::launchKey = QStringLiteral("launch");

namespace {

// A value read as an integer: nothing for a value without an integer reading.
std::optional<qlonglong> integerValue(const QVariant& value) {
    if (!value.isValid()) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? 1 : 0;
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (ok) {
        return number;
    }
    const double real = value.toDouble(&ok);
    if (ok) {
        return static_cast<qlonglong>(real);
    }
    return std::nullopt;
}

// A value read as a truth value: nothing for a value without one.
std::optional<bool> booleanValue(const QVariant& value) {
    if (!value.isValid()) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("yes") || text == QLatin1String("true")) {
            return true;
        }
        if (text == QLatin1String("no") || text == QLatin1String("false")) {
            return false;
        }
    }
    if (const std::optional<qlonglong> number = integerValue(value)) {
        return *number != 0;
    }
    return std::nullopt;
}


bool setNamedOnMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

}  // namespace

AbbreviationSet::AbbreviationSet() {
    Logger::logWithLevel(Logger::Trace, "set init");
    visibleName_ = QCoreApplication::translate("AbbreviationSet", "New Set");
}

AbbreviationSet::~AbbreviationSet() {
    // A pending save is dropped, never written from here: the set list
    // flushes its sets before it lets them go.
    RuleModelServices::current().setDestroyed(*this);
    SetExpansionCounts::forgetSet(*this);
    // The rules outlive the set when somebody still holds them: they must not
    // point at it any longer.
    for (const AbbreviationPtr& rule : list_) {
        if (rule->containingSet() == this) {
            rule->setContainingSetTemporarily(nullptr);
        }
    }
}

// --- Identity -----------------------------------------------------------------------

QString AbbreviationSet::uniqueID() {
    if (uniqueID_.isEmpty()) {
        const RuleModelServices& services = RuleModelServices::current();
        uniqueID_ = services.makeUniqueSetID();
        uniqueIDNeedsSaving_ = true;
        // The lookup by ID must find the set now: the set list drops its index.
        services.willChange(QStringLiteral("uniqueID"));
    }
    return uniqueID_;
}

void AbbreviationSet::setUniqueID(const QString& id) {
    uniqueID_ = id;
    uniqueIDNeedsSaving_ = false;
}

void AbbreviationSet::setUuid(const QString& uuid) {
    uuid_ = uuid;
}

void AbbreviationSet::setSubscriptionUuid(const QString& uuid) {
    subscriptionUuid_ = uuid;
}

void AbbreviationSet::setTimestamp(const QDateTime& timestamp) {
    timestamp_ = timestamp;
}

void AbbreviationSet::setBaseTimestamp(const QDateTime& timestamp) {
    baseTimestamp_ = timestamp;
}

void AbbreviationSet::setHostUuid(const QString& uuid) {
    hostUuid_ = uuid;
}

void AbbreviationSet::setApplications(const QVariantMap& applications) {
    applications_ = applications;
}

bool AbbreviationSet::isEqual(const AbbreviationSet& other) const {
    return &other == this || uniqueID_ == other.uniqueID_;
}

std::size_t AbbreviationSet::hash() const {
    return qHash(uniqueID_);
}

QString AbbreviationSet::scriptDescription() const {
    return QStringLiteral("set \"%1\"").arg(visibleName());
}

// --- Enabling ------------------------------------------------------------------------

bool AbbreviationSet::setIsEnabled() const {
    return booleanValue(options_.value(enabledKey)).value_or(true);
}

void AbbreviationSet::setSetIsEnabled(bool enabled) {
    setSetIsEnabledInvalidateOverlaps(enabled, true);
}

void AbbreviationSet::setSetIsEnabledInvalidateOverlaps(bool enabled, bool invalidate) {
    saveOption(enabledKey, enabled);
    for (const AbbreviationPtr& rule : list_) {
        rule->updateStatusWithoutOverlaps();
    }
    if (invalidate) {
        RuleModelServices::current().invalidateSetOverlapsFromSet(*this);
    }
}

// --- Names ----------------------------------------------------------------------------

void AbbreviationSet::setVisibleName(const QString& name) {
    if (name == visibleName_) {
        return;
    }
    // Off the main thread the set is one being read from the store, which
    // nobody holds yet: there is nobody to tell, and the services may be
    // replaced on the main thread meanwhile.
    if (setNamedOnMainThread()) {
        RuleModelServices::current().willChange(QStringLiteral("setVisibleName"));
    }
    visibleName_ = name;
}

QString AbbreviationSet::suggestedFileName(const std::optional<QString>& name) const {
    QString text = name.value_or(visibleName());
    for (const QChar c : {QChar(u'/'), QChar(u'\\'), QChar(u':'), QChar(u'~')}) {
        text.replace(c, QLatin1Char('-'));
    }
    const auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); };
    qsizetype start = 0;
    while (start < text.size() && trimmable(text[start])) {
        ++start;
    }
    qsizetype end = text.size();
    while (end > start && trimmable(text[end - 1])) {
        --end;
    }
    text = text.mid(start, end - start);
    if (text.isEmpty()) {
        return QStringLiteral("Set");
    }
    if (text.size() > 50) {
        text.truncate(50);
    }
    return text;
}

QImage AbbreviationSet::icon() const {
    if (isPublished()) {
        return RuleImages::imageNamed(QStringLiteral("setPublished"));
    }
    if (!isSubscribed()) {
        return RuleImages::imageNamed(QStringLiteral("setPrivate"));
    }
    if (subscriptionIsPaused()) {
        return RuleImages::imageNamed(QStringLiteral("setSubPaused"));
    }
    if (nrFailedSubscriptionChecks() < 1) {
        return RuleImages::imageNamed(QStringLiteral("setSubscribed"));
    }
    return RuleImages::imageNamed(QStringLiteral("setSubError"));
}

// --- Options and notes -----------------------------------------------------------------

void AbbreviationSet::setSetOptions(const QVariantMap& options) {
    if (options == options_) {
        return;
    }
    options_ = options;
    save(QStringLiteral("options changed"));
    clearPatternTemplates();
}

void AbbreviationSet::setOptionForKeyWithSaving(const QVariant& value, const QString& key,
                                                bool saving) {
    if (value.isValid() && !value.isNull()) {
        options_.insert(key, value);
    } else {
        options_.remove(key);
    }
    if (key == notesKey) {
        clearPatternTemplates();
    }
    if (saving) {
        save(QStringLiteral("setOption"));
    }
}

void AbbreviationSet::saveOption(const QString& key, const QVariant& value) {
    setOptionForKeyWithSaving(value, key, true);
}

std::optional<QVariantMap> AbbreviationSet::cleanOptions() const {
    static const QStringList localOnly = {
        publishKey,         publicationScriptKey,
        usePublicationScriptKey, subscribeKey,
        subscriptionPausedKey, subscriptionModDateKey,
        lastImportDateKey,  importHeaderLengthKey,
        fileStampKey,       serverStampKey,
        lastSubscriptionCheckDateKey, subscriptionOverriddenCheckIntervalKey,
        failedSubscriptionChecksKey, subscriptionCheckFailureKey,
        editionKey};
    QVariantMap cleaned = options_;
    bool removed = false;
    for (const QString& key : localOnly) {
        removed = cleaned.remove(key) > 0 || removed;
    }
    if (!removed) {
        return std::nullopt;
    }
    return cleaned;
}

std::optional<QByteArray> AbbreviationSet::notesData() const {
    const QVariant value = options_.value(notesKey);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toByteArray();
}

void AbbreviationSet::setNotesData(const std::optional<QByteArray>& data) {
    saveOption(notesKey, data ? QVariant(*data) : QVariant());
}

QString AbbreviationSet::notesAsString() const {
    // Notes are formatted text stored as the HTML of a text document; plain
    // text reads as itself.
    const std::optional<QByteArray> data = notesData();
    if (!data || data->isEmpty()) {
        return {};
    }
    const QString text = QString::fromUtf8(*data);
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

const QStringList& AbbreviationSet::patternTemplates() {
    if (patternTemplates_) {
        return *patternTemplates_;
    }
    QStringList templates;
    const QString notes = notesAsString();
    for (const QString& rawLine : notes.split(QLatin1Char('\n'))) {
        const QString line = StringExtensions::stringByTrimmingWhitespace(rawLine);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!line.endsWith(QLatin1Char(';')) || equals <= 0) {
            continue;
        }
        templates.append(line.left(equals));
        templates.append(line.mid(equals + 1, line.size() - equals - 2));
    }
    Logger::logWithLevel(Logger::Trace, "pattern templates (%@): %@ entries", uuid_,
                         templates.size());
    patternTemplates_ = templates;
    return *patternTemplates_;
}

// --- Purpose, sound, prefix and suffix, quick search, defaults --------------------------

bool AbbreviationSet::boolOption(const QString& key, bool missing) const {
    return booleanValue(options_.value(key)).value_or(missing);
}

bool AbbreviationSet::isRegExSet() const {
    const std::optional<qlonglong> value = integerValue(options_.value(regexKey));
    return value && *value != 0;
}

void AbbreviationSet::setRegExSet(bool regex) {
    saveOption(regexKey, regex);
}

bool AbbreviationSet::containsCorrections() {
    const QVariant stored = options_.value(correctionsKey);
    if (stored.isValid()) {
        return booleanValue(stored).value_or(false);
    }
    const QString folded = TextCase::folded(visibleName(), true);
    const bool guess = folded.contains(QLatin1String("correction")) ||
                       folded.contains(QLatin1String("korrektur"));
    setOptionForKey(guess, correctionsKey);
    return guess;
}

void AbbreviationSet::setContainsCorrections(bool corrections) {
    if (restrictedEditing()) {
        Logger::logWithLevel(Logger::Trace, "*** cannot change purpose of subscribed set %@", uuid_);
        return;
    }
    saveOption(correctionsKey, corrections);
}

QString AbbreviationSet::expansionSound() {
    const QVariant stored = options_.value(expansionSoundKey);
    if (stored.isValid()) {
        return stored.toString();
    }
    return LWDefaults::userDefaults().stringForKey(containsCorrections()
                                                       ? QStringLiteral("Correction Sound")
                                                       : QStringLiteral("Expansion Sound"));
}

void AbbreviationSet::setExpansionSound(const QString& sound) {
    saveOption(expansionSoundKey, sound);
}

QString AbbreviationSet::prefixString() const {
    return options_.value(prefixKey).toString();
}

QString AbbreviationSet::suffixString() const {
    return options_.value(suffixKey).toString();
}

void AbbreviationSet::setPrefixString(const QString& prefix) {
    const QString old = prefixString();
    for (const AbbreviationPtr& rule : list_) {
        rule->replacePrefixWith(old, prefix);
    }
    rebuildPrefixes();
    saveOption(prefixKey, prefix);
}

void AbbreviationSet::setSuffixString(const QString& suffix) {
    const QString old = suffixString();
    for (const AbbreviationPtr& rule : list_) {
        rule->replaceSuffixWith(old, suffix);
    }
    rebuildPrefixes();
    saveOption(suffixKey, suffix);
}

void AbbreviationSet::setupPrefixesAndSuffixes() {
    if (!options_.contains(prefixKey)) {
        options_.insert(prefixKey, QString(""));
        options_.insert(suffixKey, QString(""));
    }
}

int AbbreviationSet::quickSearchMask() {
    const bool fallback = !containsCorrections();
    int mask = 0;
    if (boolOption(quickSearchAbbreviationKey, fallback)) {
        mask |= 1;
    }
    if (boolOption(quickSearchExpansionKey, fallback)) {
        mask |= 2;
    }
    return mask;
}

void AbbreviationSet::setQuickSearchMask(int mask) {
    saveOption(quickSearchAbbreviationKey, (mask & 1) != 0);
    saveOption(quickSearchExpansionKey, (mask & 2) != 0);
}

QString AbbreviationSet::quickSearchKeyword() const {
    return options_.value(quickSearchKeywordKey).toString();
}

void AbbreviationSet::setQuickSearchKeyword(const std::optional<QString>& keyword) {
    saveOption(quickSearchKeywordKey, keyword.value_or(QString("")));
}

bool AbbreviationSet::matchesQuickSearchKeywords(const QStringList& words) const {
    const QString keywords = quickSearchKeyword();
    if (keywords.isEmpty()) {
        return words.isEmpty();
    }
    for (const QString& piece : keywords.toLower().split(QLatin1Char(' '))) {
        if (words.contains(piece)) {
            return true;
        }
    }
    return false;
}

int AbbreviationSet::defaultWholeWordOption() {
    const QVariant stored = options_.value(defaultWholeWordKey);
    if (!stored.isValid()) {
        return containsCorrections() ? 0 : 1;
    }
    const std::optional<qlonglong> value = integerValue(stored);
    return value && *value != 0 ? 1 : 0;
}

void AbbreviationSet::setDefaultWholeWordOption(int option) {
    if (restrictedEditing()) {
        Logger::logWithLevel(Logger::Trace, "*** cannot change default option of subscribed set %@",
                             uuid_);
        return;
    }
    saveOption(defaultWholeWordKey, option);
}

int AbbreviationSet::defaultCaseOptionTag() {
    const QVariant stored = options_.value(defaultCaseKey);
    if (!stored.isValid()) {
        return containsCorrections() ? 2 : 1;
    }
    const std::optional<qlonglong> value = integerValue(stored);
    if (!value || *value < 0 || *value > 2) {
        return 1;
    }
    return static_cast<int>(*value);
}

void AbbreviationSet::setDefaultCaseOptionTag(int tag) {
    if (restrictedEditing()) {
        Logger::logWithLevel(Logger::Trace, "*** cannot change default option of subscribed set %@",
                             uuid_);
        return;
    }
    saveOption(defaultCaseKey, tag);
}

bool AbbreviationSet::isSubscribed() const {
    return !options_.value(subscribeKey).toString().isEmpty();
}

bool AbbreviationSet::isPublished() const {
    return !options_.value(publishKey).toString().isEmpty();
}

bool AbbreviationSet::subscriptionIsPaused() const {
    return options_.contains(subscriptionPausedKey);
}

int AbbreviationSet::nrFailedSubscriptionChecks() const {
    return options_.value(failedSubscriptionChecksKey).toString().toInt();
}

// --- Rules ---------------------------------------------------------------------------------

AbbreviationPtr AbbreviationSet::sharedRule(const Abbreviation* rule) const {
    if (rule == nullptr) {
        return nullptr;
    }
    return const_cast<Abbreviation*>(rule)->shared_from_this();
}

void AbbreviationSet::setList(const QList<AbbreviationPtr>& rules) {
    list_ = rules;
    ++listChanges_;
    uuidToAbbr_.reset();
    rebuildPrefixes();
}

AbbreviationPtr AbbreviationSet::abbreviationWithUUID(const QString& uuid) {
    if (!uuidToAbbr_) {
        uuidToAbbr_.emplace();
        for (const AbbreviationPtr& rule : list_) {
            if (!rule->uuid().isEmpty()) {
                uuidToAbbr_->insert(rule->uuid(), rule);
            }
        }
    }
    return uuidToAbbr_->value(uuid).lock();
}

void AbbreviationSet::setAbbreviationWithUUID(Abbreviation* rule) {
    if (uuidToAbbr_ && rule != nullptr) {
        std::weak_ptr<Abbreviation> held = rule->weak_from_this();
        uuidToAbbr_->insert(rule->uuid(), held);
    }
}

void AbbreviationSet::addAbbreviation(const AbbreviationPtr& rule) {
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
    rule->setStatus(Abbreviation::StatusEmpty);
    addPrefixesForAbbreviation(rule.get());
    rule->setMustAdjustStatus(true);
    rule->updateConflictStatus();
    RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
}

void AbbreviationSet::addAbbreviationsFromArray(const QList<AbbreviationPtr>& rules) {
    for (const AbbreviationPtr& rule : rules) {
        fitRankOfAbbreviationToNewIndex(*rule, list_.size());
        list_.append(rule);
        ++listChanges_;
        rule->setContainingSet(this);
        if (uuidToAbbr_) {
            uuidToAbbr_->insert(rule->uuid(), rule);
        }
        rule->setStatus(Abbreviation::StatusEmpty);
        addPrefixesForAbbreviation(rule.get());
    }
    for (const AbbreviationPtr& rule : rules) {
        rule->updateConflictStatusWithoutFollowingSets();
    }
    RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
    save(QStringLiteral("addAbbreviationsFromArray"));
}

void AbbreviationSet::addCopiesOfAbbreviations(const QList<AbbreviationPtr>& rules) {
    QList<AbbreviationPtr> copies;
    const QString prefix = prefixString();
    const QString suffix = suffixString();
    for (const AbbreviationPtr& rule : rules) {
        AbbreviationPtr copy = rule->copy();
        const AbbreviationSet* from = rule->containingSet();
        copy->setContainingSetTemporarily(nullptr);
        copy->replacePrefixWith(from != nullptr ? from->prefixString() : QString(), prefix);
        copy->replaceSuffixWith(from != nullptr ? from->suffixString() : QString(), suffix);
        copies.append(copy);
    }
    addAbbreviationsFromArray(copies);
}

qsizetype AbbreviationSet::deleteAbbreviations(const QList<AbbreviationPtr>& rules) {
    // Membership by identity through a hash: deleting many rules of a large
    // set stays one pass over the list.
    QList<AbbreviationPtr> doomed;
    QSet<const Abbreviation*> members;
    for (const AbbreviationPtr& rule : rules) {
        if (rule && rule->containingSet() == this && !members.contains(rule.get())) {
            members.insert(rule.get());
            doomed.append(rule);
        }
    }
    if (doomed.isEmpty()) {
        return 0;
    }
    const qsizetype before = list_.size();
    const auto isDoomed = [&members](const AbbreviationPtr& held) {
        return members.contains(held.get());
    };
    list_.removeIf(isDoomed);
    ++listChanges_;
    if (filteredList_) {
        filteredList_->removeIf(isDoomed);
    }
    if (uuidToAbbr_) {
        for (const AbbreviationPtr& rule : doomed) {
            uuidToAbbr_->remove(rule->uuid());
        }
    }
    rebuildPrefixes();
    resolveExistingConflicts();
    RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
    RuleModelServices::current().deleteRules(*this, doomed);
    return before - list_.size();
}

qsizetype AbbreviationSet::resolveExistingConflicts() {
    qsizetype changed = 0;
    for (const AbbreviationPtr& rule : list_) {
        if (rule->status() != Abbreviation::StatusConflict) {
            continue;
        }
        if (!abbreviationInConflictWith(*rule)) {
            rule->setStatus(rule->overlapsWithPrecedingSets() ? Abbreviation::StatusOverlap
                                                              : Abbreviation::StatusFine);
            ++changed;
        }
    }
    if (changed > 0) {
        RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
    }
    return changed;
}

qsizetype AbbreviationSet::markRulesYieldingTo(const Abbreviation& rule) {
    if (!setIsEnabled() || rule.containingSet() != this || !rule.canConflict()) {
        return 0;
    }
    qsizetype changed = 0;
    for (const Abbreviation* yielding : prefixList().rulesYieldingTo(rule)) {
        const int status = yielding->status();
        if (status == Abbreviation::StatusFine || status == Abbreviation::StatusOverlap) {
            sharedRule(yielding)->setStatus(Abbreviation::StatusConflict);
            ++changed;
        }
    }
    if (changed > 0) {
        RuleModelServices::current().invalidateSetOverlapsAfterSet(*this);
    }
    return changed;
}

AbbreviationPtr AbbreviationSet::abbreviationYieldingTo(const Abbreviation& rule) {
    if (!setIsEnabled() || rule.containingSet() != this || !rule.canConflict()) {
        return nullptr;
    }
    return sharedRule(prefixList().firstRuleYieldingTo(rule));
}

// --- Conflict index ----------------------------------------------------------------------

PrefixList& AbbreviationSet::prefixList() {
    if (!prefixList_) {
        // A large set's pieces are cut on a worker: the overlap slices ask
        // conflictIndexReady() and come back instead of holding the thread.
        prefixList_ = std::make_unique<PrefixList>();
        prefixList_->addEveryRule(list_);
    }
    return *prefixList_;
}

bool AbbreviationSet::conflictIndexReady() {
    return !setIsEnabled() || prefixList().readyForQueries();
}

void AbbreviationSet::rebuildPrefixes() {
    Logger::logWithLevel(Logger::Trace, "rebuildPrefixes");
    prefixList_.reset();
}

void AbbreviationSet::addPrefixesForAbbreviation(const Abbreviation* rule) {
    if (prefixList_) {
        prefixList_->addAbbreviationPrefixes(rule);
    }
}

void AbbreviationSet::removePrefixesForAbbreviation(const Abbreviation* rule) {
    if (prefixList_) {
        prefixList_->removeAbbreviationPrefixes(rule);
    }
}

void AbbreviationSet::updatePrefixesForAbbreviation(const Abbreviation* rule) {
    removePrefixesForAbbreviation(rule);
    addPrefixesForAbbreviation(rule);
}

AbbreviationPtr AbbreviationSet::abbreviationInConflictWith(const Abbreviation& rule) {
    if (!setIsEnabled()) {
        return nullptr;
    }
    return sharedRule(prefixList().abbreviationInConflictWith(rule));
}

// --- Saving ---------------------------------------------------------------------------------

void AbbreviationSet::saveChangedAbbreviation(const QString& reason, Abbreviation* rule) {
    RuleModelServices::current().saveSet(*this, reason, rule);
}

// --- Header rows -----------------------------------------------------------------------------

AbbreviationHeaderSet& AbbreviationHeaderSet::abbreviationHeaderSet() {
    static AbbreviationHeaderSet* header = [] {
        auto* made = new AbbreviationHeaderSet();
        made->setVisibleName(QString(""));
        return made;
    }();
    return *header;
}

AbbreviationHeaderSet& AbbreviationHeaderSet::regularExpressionHeaderSet() {
    static AbbreviationHeaderSet* header = [] {
        auto* made = new AbbreviationHeaderSet();
        made->setVisibleName(QStringLiteral("REGULAR EXPRESSIONS"));
        made->setOptionForKeyWithSaving(1, regexKey, false);
        return made;
    }();
    return *header;
}

void AbbreviationHeaderSet::setVisibleName(const QString& name) {
    if (name.isSharedWith(uniqueID_) && !uniqueID_.isNull()) {
        return;
    }
    uniqueID_ = name;
    visibleName_ = QCoreApplication::translate("AbbreviationSet", name.toUtf8().constData());
}
