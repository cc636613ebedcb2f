#pragma once
// The set object: an ordered list of rules with the set's persistent options,
// its identity in the core and the conflict index of its abbreviations. The
// set owns its rules (shared, so that a command that handles a rule keeps it
// alive while the set drops it). Everything here runs on the main thread.
//
// Saving goes through RuleModelServices::saveSet, which the set storage
// fills; the set list operations here are the ones the rule object, the
// conflict index and the scripting commands need.
#include <QByteArray>
#include <QHash>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "foundation/scripting/QMScriptCommand.h"
#include "model/Abbreviation.h"
#include "model/PrefixList.h"

class AbbreviationSet : public QMScriptable {
  public:
    AbbreviationSet();
    ~AbbreviationSet() override;
    AbbreviationSet(const AbbreviationSet&) = delete;
    AbbreviationSet& operator=(const AbbreviationSet&) = delete;

    // The option keys.
    static const QString enabledKey, regexKey, correctionsKey, expansionSoundKey, notesKey,
        prefixKey, suffixKey, quickSearchAbbreviationKey, quickSearchExpansionKey,
        quickSearchKeywordKey, defaultWholeWordKey, defaultCaseKey, publishKey,
        publicationDateKey, publicationScriptKey, usePublicationScriptKey, publishingIntervalKey,
        subscribeKey, redirectSubscriptionKey, subscriptionPausedKey, subscriptionModDateKey,
        lastImportDateKey, importHeaderLengthKey, fileStampKey, serverStampKey,
        lastSubscriptionCheckDateKey, subscriptionCheckIntervalKey,
        subscriptionOverriddenCheckIntervalKey, failedSubscriptionChecksKey,
        subscriptionCheckFailureKey, lastFailureNotificationDateKey, editionKey, launchKey;

    // --- Identity ------------------------------------------------------------------
    // Created on first demand.
    QString uniqueID();
    // The stored ID, empty when none was made yet.
    const QString& uniqueIDIfPresent() const { return uniqueID_; }
    void setUniqueID(const QString& id);
    const QString& uuid() const { return uuid_; }
    void setUuid(const QString& uuid);
    const QString& subscriptionUuid() const { return subscriptionUuid_; }
    void setSubscriptionUuid(const QString& uuid);
    const QDateTime& timestamp() const { return timestamp_; }
    void setTimestamp(const QDateTime& timestamp);
    const QDateTime& baseTimestamp() const { return baseTimestamp_; }
    void setBaseTimestamp(const QDateTime& timestamp);
    const QString& hostUuid() const { return hostUuid_; }
    void setHostUuid(const QString& uuid);
    double rank() const { return rank_; }
    void setRank(double rank) { rank_ = rank; }
    int version() const { return version_; }
    QVariantMap applications() const { return applications_; }
    void setApplications(const QVariantMap& applications);
    virtual bool isHeader() const { return false; }
    bool isEqual(const AbbreviationSet& other) const;
    std::size_t hash() const;
    QString description() const { return visibleName_; }
    QString scriptDescription() const override;

    // --- Enabling ---------------------------------------------------------------------
    virtual bool setIsEnabled() const;
    void setSetIsEnabled(bool enabled);
    void setSetIsEnabledInvalidateOverlaps(bool enabled, bool invalidate);

    // --- Names ------------------------------------------------------------------------
    QString visibleName() const { return visibleName_; }
    virtual void setVisibleName(const QString& name);
    QString suggestedFileName(const std::optional<QString>& name = std::nullopt) const;
    virtual QImage icon() const;

    // --- Options and notes ------------------------------------------------------------
    QVariantMap setOptions() const { return options_; }
    void setSetOptions(const QVariantMap& options);
    QVariant optionForKey(const QString& key) const { return options_.value(key); }
    void setOptionForKeyWithSaving(const QVariant& value, const QString& key, bool saving);
    void setOptionForKey(const QVariant& value, const QString& key) {
        setOptionForKeyWithSaving(value, key, true);
    }
    std::optional<QVariantMap> cleanOptions() const;
    std::optional<QByteArray> notesData() const;
    void setNotesData(const std::optional<QByteArray>& data);
    QString notesAsString() const;
    const QStringList& patternTemplates();
    void clearPatternTemplates() { patternTemplates_.reset(); }

    // --- Purpose, sound, prefix and suffix, quick search, defaults ---------------------
    bool isRegExSet() const;
    void setRegExSet(bool regex);
    bool containsCorrections();
    void setContainsCorrections(bool corrections);
    QString expansionSound();
    void setExpansionSound(const QString& sound);
    QString prefixString() const;
    QString suffixString() const;
    void setPrefixString(const QString& prefix);
    void setSuffixString(const QString& suffix);
    void setupPrefixesAndSuffixes();
    int quickSearchMask();
    void setQuickSearchMask(int mask);
    QString quickSearchKeyword() const;
    void setQuickSearchKeyword(const std::optional<QString>& keyword);
    bool matchesQuickSearchKeywords(const QStringList& words) const;
    bool showPicturesInQuickSearch() const { return true; }
    int defaultWholeWordOption();
    void setDefaultWholeWordOption(int option);
    int defaultCaseOptionTag();
    void setDefaultCaseOptionTag(int tag);
    bool isSubscribed() const;
    bool isPublished() const;
    bool subscriptionIsPaused() const;
    int nrFailedSubscriptionChecks() const;
    bool restrictedEditing() const { return isSubscribed(); }

    // --- Rules --------------------------------------------------------------------------
    qsizetype count() const { return list_.size(); }
    const QList<AbbreviationPtr>& list() const { return list_; }
    void setList(const QList<AbbreviationPtr>& rules);
    AbbreviationPtr abbreviationWithUUID(const QString& uuid);
    void setAbbreviationWithUUID(Abbreviation* rule);
    // Appends the rule, gives it this set, status and conflict status; no save.
    void addAbbreviation(const AbbreviationPtr& rule);
    // Appends the rules, updates their conflict status once per batch and saves.
    void addAbbreviationsFromArray(const QList<AbbreviationPtr>& rules);
    // Adds a copy of each rule, in the given order; in each copy the common
    // prefix and suffix of the rule's own set give way to this set's.
    void addCopiesOfAbbreviations(const QList<AbbreviationPtr>& rules);
    // Removes those of the rules that this set holds (rules of other sets are
    // ignored) and answers how many it removed.
    qsizetype deleteAbbreviations(const QList<AbbreviationPtr>& rules);
    // The rules of status 100 that no longer conflict; answers how many changed.
    qsizetype resolveExistingConflicts();

    // --- Conflict index --------------------------------------------------------------------
    PrefixList& prefixList();
    void rebuildPrefixes();
    void addPrefixesForAbbreviation(const Abbreviation* rule);
    void removePrefixesForAbbreviation(const Abbreviation* rule);
    void updatePrefixesForAbbreviation(const Abbreviation* rule);
    // A rule of this (enabled) set that conflicts with the rule, or none.
    AbbreviationPtr abbreviationInConflictWith(const Abbreviation& rule);

    // --- Saving ---------------------------------------------------------------------------
    virtual void saveChangedAbbreviation(const QString& reason, Abbreviation* rule);
    void save(const QString& reason) { saveChangedAbbreviation(reason, nullptr); }

  protected:
    QString uniqueID_;
    QString visibleName_;

  private:
    bool boolOption(const QString& key, bool missing) const;
    void saveOption(const QString& key, const QVariant& value);
    AbbreviationPtr sharedRule(const Abbreviation* rule) const;

    int version_ = 0;
    QVariantMap options_;
    std::optional<QStringList> patternTemplates_;
    QList<AbbreviationPtr> list_;
    std::optional<QHash<QString, std::weak_ptr<Abbreviation>>> uuidToAbbr_;
    std::unique_ptr<PrefixList> prefixList_;
    QString uuid_;
    QString subscriptionUuid_;
    QDateTime timestamp_;
    QString hostUuid_;
    QDateTime baseTimestamp_;
    double rank_ = 1.0;
    QVariantMap applications_;
};

using AbbreviationSetPtr = std::shared_ptr<AbbreviationSet>;

// The two header rows of the set table: they never save and are never enabled.
class AbbreviationHeaderSet : public AbbreviationSet {
  public:
    static AbbreviationHeaderSet& abbreviationHeaderSet();
    static AbbreviationHeaderSet& regularExpressionHeaderSet();

    bool isHeader() const override { return true; }
    bool setIsEnabled() const override { return false; }
    QImage icon() const override { return {}; }
    void setVisibleName(const QString& name) override;
    void saveChangedAbbreviation(const QString&, Abbreviation*) override {}
};
