#pragma once
// Whether a set may run code, fetch addresses or open files. Every set has an
// origin: made here, imported from a file, subscribed to, or written by
// another host into a synced folder. A set made here is trusted; the others
// are not until the user allows them.
// An update of a subscribed set that changes any of its script-bearing texts
// (every expansion that holds a marker: scripts, includes, addresses, files)
// withdraws the permission, so the user decides again about the new code.
//
// Two stores hold the records. Where a set came from is recorded in the
// core's store (its local settings, "set_origin.<uuid>"), which every road
// shares: the core's own imports record there themselves, whichever program
// called them (the application, the command-line expander), and the
// application's roads record there through recordOrigin. The user's decision
// lives in the settings under "setTrust", keyed by the set's UUID (upper
// case): {"origin": "imported" | "subscribed" | "synced", "allowed": bool,
// "digest": the SHA-256 of the script-bearing texts the user allowed}; a
// settings record takes precedence over the core's. Sets without either
// record were made here, or were here before origins were recorded.
//
// Who calls what:
//   - the importer, after it made a set from a file: recordOrigin(uuid, imported);
//   - the set list, after each load: noteLoadedSets, which records the sets
//     that arrived from another host through a synced folder;
//   - the subscriber, when it subscribes: recordOrigin(uuid, subscribed); after
//     each update: subscriptionUpdated(uuid, the set's expansion texts);
//   - the user (the set editor's Allow button and set info sheet, the script
//     command "allowScripts"): allowSet(uuid, texts), or
//     withdrawPermission(uuid) when the user takes it back;
//   - deleting a set: forgetSet(uuid).
// Whoever shows a set's permission (the set editor) watches the changes.
// The core's records are read once per load and kept; any thread may ask.
// What a load finds is recorded in that copy at once and written to the
// core's store on a thread of its own (the first write after a start can
// wait for the core's check of the whole file); a reload, a quit or a change
// of the store waits for that write first.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class LWDefaults;

enum class SetOrigin { createdHere, imported, subscribed, synced };

// The origins recorded in the core's store, keyed by the set's UUID in upper
// case; "local" names a set made here or present before origins were
// recorded.
struct SetOriginRecords {
    QHash<QString, QString> origins;
    // Whether the sets present at the first load were recorded: from then
    // on a set of another host without a record has just arrived.
    bool baselineRecorded = false;
};

// Reading and writing the core's records (tests install their own).
struct SetOriginStore {
    // Nothing when the store cannot be read.
    std::function<std::optional<SetOriginRecords>()> read;
    // Stores the origins (an empty name removes the record) and, when
    // `baseline` is set, that the baseline was recorded; false when refused.
    std::function<bool(const QHash<QString, QString>& origins, bool baseline)> write;
    // Why the store refuses every write now, already told to the person (a
    // damaged database); empty when a refused write is news. Never waits.
    std::function<QString()> toldRefusal;
    // The core's local settings through its public interface.
    static SetOriginStore core();
};

struct SetTrustRecord {
    SetOrigin origin = SetOrigin::createdHere;
    bool allowed = false;
    // The digest of the script-bearing texts when the user allowed the set.
    QString digest;
};

namespace SetTrust {

extern const QString settingsKey;  // "setTrust"

// The store the records are kept in (nullptr: the user defaults).
void setStore(LWDefaults* store);
LWDefaults& store();
// The store of origins (nothing: the core's). Waits for a write still running.
void setOriginStore(std::optional<SetOriginStore> store);
// Waits for the write of the last load's origins, when one runs.
void finishOriginWrites();
// The origins are read once and kept until this is called (each load of
// the set list, so that sets another program imported meanwhile are seen).
void forgetCachedOrigins();

QString originName(SetOrigin origin);
std::optional<SetOrigin> originFromName(const QString& name);

// The set's record; nothing for a set made here.
std::optional<SetTrustRecord> recordForSet(const QString& setUUID);
// A set imported or subscribed to starts (again) untrusted; createdHere
// removes the record. Recorded in both stores.
void recordOrigin(const QString& setUUID, SetOrigin origin);
// After a load of the set list: every set (its UUID and the UUID of the host
// that wrote it) without a record gets one. A set of this host is "local";
// a set of another host arrived through a synced folder, unless this is the
// first load since origins are recorded (those sets were here before and
// keep working as they did). The records hold at once; the store gets them
// beside the caller's work (a refused write goes again with the next load).
void noteLoadedSets(const QList<std::pair<QString, QString>>& setsAndHosts, const QString& localHost);
void allowSet(const QString& setUUID, const QStringList& expansionTexts);
void withdrawPermission(const QString& setUUID);
// After a subscription update: withdraws the permission when the
// script-bearing texts differ from those allowed; true when it did.
bool subscriptionUpdated(const QString& setUUID, const QStringList& expansionTexts);
void forgetSet(const QString& setUUID);

// Called on the thread that changed a record, after an origin was recorded,
// a permission given or withdrawn, or a set forgotten; answers a key for
// removeChangeObserver.
int addChangeObserver(std::function<void(const QString& setUUID)> observer);
void removeChangeObserver(int key);

// Made here, or allowed by the user. An empty UUID (a rule without a set)
// counts as made here.
bool isTrusted(const QString& setUUID);

// Whether the expansion can hold anything that runs or reaches outside:
// every marker starts with "{", so a text without one cannot.
bool isScriptBearing(const QString& expansionText);
// SHA-256 (hex) over the script-bearing texts, independent of their order.
QString scriptBearingDigest(const QStringList& expansionTexts);

}  // namespace SetTrust
