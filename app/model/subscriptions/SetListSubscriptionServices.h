#pragma once
// The set list's side of subscriptions, publishing and the set trust: what a
// save, a deletion and a reload of the set list tell the subscription
// schedule and the publisher, what is done after each load, how a new edition
// of a subscribed set takes the old one's place, and the hooks that carry a
// set's origin to the set trust.
//
// The saves and deletions are noticed where they reach the store (an
// ObservedSetListStore wraps the set list's store), so every confirmed write
// counts, whichever road it took. Main thread only.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "model/AbbreviationSet.h"
#include "model/setlist/SetListStore.h"
#include "model/subscriptions/SubscriptionDownload.h"
#include "model/subscriptions/SubscriptionSchedule.h"

class SetStorage;

namespace SetListSubscriptions {

// A set was written: its cached next check goes, and a published set joins
// the sets waiting to be published.
void setSaved(const AbbreviationSet& set);
// Sets were deleted from the store: the schedule and the set trust forget them.
void setsDeleted(const QList<AbbreviationSetPtr>& sets);
// The set objects are about to be replaced by a reload (the sets themselves
// stay): the schedule forgets what it kept per object.
void setsLeavingList(const QList<AbbreviationSet*>& sets);
// After each load: clears the edition stamps of subscribed sets once (so
// that their next check imports the published file in full) and saves the
// sets that changed. Answers how many were cleared.
qsizetype afterSetsLoaded(SetStorage& storage);

// The texts whose script-bearing part the user allows or not.
QStringList expansionTexts(const AbbreviationSet& set);

// Takes a finished download in: an Updated result's edition becomes the
// subscribed set of the list (stored, stale rules tombstoned, the set trust
// told), every outcome is recorded as the check's result. `subscribed` must
// be a set of the list. True when the set list changed.
bool applyDownloadResult(SetStorage& storage, AbbreviationSet& subscribed,
                         const SubscriptionDownload::Result& result);

// Starts the download of a subscribed set of the current set list; its result
// is taken in by applyDownloadResult when the set is still in the list.
void downloadSubscription(const QUrl& url, AbbreviationSet& set);

// The schedule's services with the download joined to the set list; the
// importers of set files and the editor's functions are kept as given.
SubscriptionSchedule::Services scheduleServices(SubscriptionSchedule::Services given);

// Carries recordSetOrigin and subscriptionScriptTextChanged to the set trust.
void installTrustHooks();

}  // namespace SetListSubscriptions

// A store that tells the subscriptions about confirmed saves and deletions
// and forwards everything to the store it wraps.
class ObservedSetListStore final : public SetListStore {
  public:
    explicit ObservedSetListStore(std::shared_ptr<SetListStore> inner) : inner_(std::move(inner)) {}
    SetListStore& inner() { return *inner_; }

    bool setupCoreDirectories() override { return inner_->setupCoreDirectories(); }
    QString writeRefusal() const override { return inner_->writeRefusal(); }
    bool holdsWrites() const override { return inner_->holdsWrites(); }
    void whenWritesGo(std::function<void()> go) override { inner_->whenWritesGo(std::move(go)); }
    bool isNewProfile() override { return inner_->isNewProfile(); }
    SetListFetch fetchSets() override { return inner_->fetchSets(); }
    std::optional<QList<AbbreviationPtr>> fetchRules(const AbbreviationSet& set) override {
        return inner_->fetchRules(set);
    }
    std::vector<std::optional<QList<AbbreviationPtr>>> fetchRulesOfSets(
        const QList<AbbreviationSetPtr>& sets) override {
        return inner_->fetchRulesOfSets(sets);
    }
    SetSaveAnswer saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) override;
    // A set not in the list yet, stored where an import read it (any
    // thread): the subscriptions hear of it when the list places and saves it.
    std::optional<SetSaveAnswer> saveNewSetFromAnyThread(const AbbreviationSet& set) override {
        return inner_->saveNewSetFromAnyThread(set);
    }
    // Only sets the subscriptions do not follow are written this way (see
    // SetStorage::giveLoadedSetsTheirIDs).
    bool beginSetRecordsSave(const QList<AbbreviationSetPtr>& sets) override {
        return inner_->beginSetRecordsSave(sets);
    }
    std::optional<SetSaveAnswer> takeSetRecordsSaveAnswer(bool wait) override {
        return inner_->takeSetRecordsSaveAnswer(wait);
    }
    SetSaveAnswer writeTombstones(const QList<RuleTombstone>& tombstones) override {
        return inner_->writeTombstones(tombstones);
    }
    SetSaveAnswer deleteSets(const QList<AbbreviationSetPtr>& sets, bool toTrash,
                             bool tombstoneRules) override;
    QStringList takeKeptSetCopies() override { return inner_->takeKeptSetCopies(); }
    void updateCore() override { inner_->updateCore(); }
    QHash<QString, QByteArray> fetchBlobs(const QStringList& shas) override {
        return inner_->fetchBlobs(shas);
    }
    bool fetchesBlobsFromAnyThread() const override { return inner_->fetchesBlobsFromAnyThread(); }
    std::optional<QString> exportQsetFile(const QStringList& setUuids, qint64 checkIntervalSeconds,
                                          const QString& path) override {
        return inner_->exportQsetFile(setUuids, checkIntervalSeconds, path);
    }
    AbbreviationSetPtr predefinedSet(const QString& name) override { return inner_->predefinedSet(name); }
    AbbreviationSetPtr firstVersionSet() override { return inner_->firstVersionSet(); }

  private:
    std::shared_ptr<SetListStore> inner_;
};
