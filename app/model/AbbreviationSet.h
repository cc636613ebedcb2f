#pragma once
// The set object: an ordered list of rules with the set's persistent options,
// its identity in the core and the conflict index of its abbreviations. The
// set owns its rules (shared, so that a command that handles a rule keeps it
// alive while the set drops it). Everything here runs on the main thread; the
// filter of a large list reads its rules on a few helper threads meanwhile.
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

#include <cstdint>
#include <functional>
#include <limits>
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
    // Created on first demand; the set list stores an ID made so when it
    // loads (see uniqueIDNeedsSaving).
    QString uniqueID();
    // The stored ID, empty when none was made yet.
    const QString& uniqueIDIfPresent() const { return uniqueID_; }
    // Takes an ID (read from the store, or made by a caller that saves the set).
    void setUniqueID(const QString& id);
    // Whether the ID was made on demand and no save has stored it yet.
    bool uniqueIDNeedsSaving() const { return uniqueIDNeedsSaving_; }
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

    // --- Rule list, ranks and filter (AbbreviationSetRules.cpp) -------------------------
    // The index answered when nothing is found.
    static constexpr qsizetype notFound = std::numeric_limits<qsizetype>::max();
    AbbreviationPtr abbreviationAtIndex(qsizetype index) const;
    // The first rule whose abbreviation equals the text exactly.
    AbbreviationPtr abbreviationWithAbbreviation(const QString& text) const;
    qsizetype indexOfAbbreviation(const Abbreviation* rule) const;
    // The first filtered rule whose abbreviation begins with the text, ignoring case.
    qsizetype indexOfFilteredPrefix(const QString& prefix) const;
    bool anyExpansionContains(const QString& text) const;
    // The first candidate no expansion contains; else the first candidate
    // numbered "%1%2;" from 1 up; nothing when every one is used. One pass
    // over the expansions whatever the number of candidates tried.
    std::optional<QString> unusedEscapeString(const QStringList& candidates) const;
    // Gives the rule the rank that places it at the index of the list (a
    // regular-expression set keeps its order by rank; other sets use 0).
    void fitRankOfAbbreviationToNewIndex(Abbreviation& rule, qsizetype target) const;
    // A new empty rule at the end (none for a subscribed set); saves.
    AbbreviationPtr addNewAbbreviation();
    // Inserts the rule after the other one (at the end when it is not here); no save.
    void insertAbbreviationAfterAbbreviation(const AbbreviationPtr& rule, const Abbreviation* after);
    void addFilteredAbbreviationsAtIndexesFromSet(const QList<qsizetype>& indexes,
                                                  AbbreviationSet& other);
    void addAllAbbreviationsFromSet(AbbreviationSet& other);
    // Moves the rules at the list indexes so that the first of them lands at
    // the target as the user saw the list before the move; refused (false)
    // while a filter is active.
    bool rearrangeAbbreviationsFromIndexesToIndex(const QList<qsizetype>& indexes, qsizetype target);
    // A stable sort of the list (and of the filtered list); nothing for a
    // regular-expression set. Ranks stay.
    void sortUsing(const std::function<bool(const Abbreviation&, const Abbreviation&)>& less);
    // Takes the order of `sorted`, which holds exactly the set's rules (the
    // caller sorted them, e.g. with precomputed keys); the filtered list
    // follows. Nothing for a regular-expression set or a list of another size.
    void adoptSortedOrder(const QList<AbbreviationPtr>& sorted);
    void deleteFilteredAbbreviationAtIndex(qsizetype index);
    void deleteFilteredAbbreviationsAtIndexes(const QList<qsizetype>& indexes);
    void deleteAbbreviationsAtIndexes(const QList<qsizetype>& indexes);
    void deleteAllAbbreviations();
    // Deletes every rule that is not equal to one of the kept rules.
    qsizetype deleteAbbreviationsNotInSet(const QList<AbbreviationPtr>& kept);

    // --- Filter (AbbreviationSetFilter.cpp) ----------------------------------------------
    // Shows the rules whose texts hold every word of the text (folded: case
    // and diacritics ignored), those holding a text in double quotes (case
    // ignored), or the most recently expanded ones; all rules without text.
    void filterAbbreviations(const std::optional<QString>& text);
    // The same for several sets at once (the set editor's search field): the
    // rules of all of them are searched together, on a few threads when many.
    static void filterAbbreviationsOfSets(const QList<AbbreviationSet*>& sets,
                                          const std::optional<QString>& text);
    // Filters by the text with no rule shown yet: the caller filters again
    // once the rules' texts are held (no result of an older text meanwhile).
    void awaitFilterAbbreviations(const QString& text);
    void updateFiltered();
    bool isFiltered() const { return filteredList_.has_value(); }
    const std::optional<QString>& visibleFilter() const { return visibleFilter_; }
    qsizetype filteredCount() const;
    QString visibleFilteredCount() const;
    AbbreviationPtr filteredAbbreviationAtIndex(qsizetype index) const;
    qsizetype indexOfFilteredAbbreviation(const Abbreviation* rule) const;
    // The rules shown: the filtered ones, or all of them without a filter.
    const QList<AbbreviationPtr>& filteredList() const {
        return filteredList_ ? *filteredList_ : list_;
    }
    // Whether the list was put (or found) in the named order and neither the
    // list nor any rule's texts changed since (the named order must depend
    // on nothing else: the abbreviations or the expansions' descriptors).
    bool isOrderedBy(const QString& ordering) const;
    // Notes the order, found with the texts as they were at the count of
    // text changes given (AbbreviationSearch::textChangeCount() before).
    void noteOrderedBy(const QString& ordering, std::uint64_t textChanges);
    qint64 savedScrollOrigin() const;
    void setSavedScrollOrigin(qint64 origin);
    void setSavedSelectedAbbreviation(const AbbreviationPtr& rule);
    qsizetype indexOfSavedSelectedAbbreviation() const;

    // --- Conflicts and overlaps (AbbreviationSetOverlaps.cpp) ------------------------
    // Rules, counted from the end of the list, whose overlap status is still
    // to be recomputed; everyOverlap means all of them.
    static constexpr std::uint64_t everyOverlap = 999999;
    std::uint64_t pendingOverlapUpdates() const { return pendingOverlapUpdates_; }
    void invalidateOverlaps();
    // Recomputes overlap statuses from the end of the list. Without
    // `complete` it stops once `budgetMs` have passed on the clock (which
    // answers milliseconds) and answers true while work is left; the next
    // call resumes at the next lower index.
    bool updateOverlaps(bool complete, const std::function<std::int64_t()>& clockMs,
                        std::int64_t budgetMs = 50);
    void quickUpdateStatusOfAbbreviations();
    void updateStatusOfAbbreviations();
    // Why the text cannot be the abbreviation of the rule at the index, or nothing.
    std::optional<QString> abbreviationErrorAtIndex(const QString& text, qsizetype index,
                                                    bool consideringCase, bool wholeWord);

    // --- Conflict index --------------------------------------------------------------------
    PrefixList& prefixList();
    // Whether conflict queries answer at once; otherwise the index's first
    // build goes on beside, and background work comes back to it later.
    bool conflictIndexReady();
    void rebuildPrefixes();
    void addPrefixesForAbbreviation(const Abbreviation* rule);
    void removePrefixesForAbbreviation(const Abbreviation* rule);
    void updatePrefixesForAbbreviation(const Abbreviation* rule);
    // A rule of this (enabled) set that conflicts with the rule, or none.
    AbbreviationPtr abbreviationInConflictWith(const Abbreviation& rule);
    // The rule of this set now keeps the rules that yield to it from ever
    // firing: those that were not in conflict are now. Answers how many
    // changed (the following sets' overlaps are invalidated then).
    qsizetype markRulesYieldingTo(const Abbreviation& rule);
    // A rule of this (enabled) set that the rule keeps from ever firing: the
    // other side of a conflict, shown on both rules. None when there is none.
    AbbreviationPtr abbreviationYieldingTo(const Abbreviation& rule);

    // --- Saving ---------------------------------------------------------------------------
    virtual void saveChangedAbbreviation(const QString& reason, Abbreviation* rule);
    void save(const QString& reason) { saveChangedAbbreviation(reason, nullptr); }

  protected:
    QString uniqueID_;
    QString visibleName_;
    bool uniqueIDNeedsSaving_ = false;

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
    std::optional<QList<AbbreviationPtr>> filteredList_;
    std::optional<QString> visibleFilter_;
    // Counts every change of list_ (rules added, removed or moved): results
    // computed from the list hold while it stays the same.
    std::uint64_t listChanges_ = 0;
    // What the filtered list was computed from, while it may be narrowed by
    // a longer text instead of searching the whole list again: the folded
    // words, and the list and the rules' texts as they were then.
    struct FilterBase {
        QStringList foldedWords;
        std::uint64_t listChanges = 0;
        std::uint64_t textChanges = 0;
    };
    std::optional<FilterBase> filterBase_;
    // The order the list was last put or found in (isOrderedBy).
    struct OrderStamp {
        QString ordering;
        std::uint64_t listChanges = 0;
        std::uint64_t textChanges = 0;
    };
    std::optional<OrderStamp> orderStamp_;
    qint64 savedScrollOrigin_ = 0;
    QString savedScrollFilter_;
    std::weak_ptr<Abbreviation> savedSelectedAbbreviation_;
    std::uint64_t pendingOverlapUpdates_ = 0;

    void removeRulesFromIndexes(const QList<AbbreviationPtr>& doomed);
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
