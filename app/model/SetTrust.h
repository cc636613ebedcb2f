#pragma once
// Whether a set may run code, fetch addresses or open files. Every set has an
// origin: made here, imported from a file, or subscribed to. A set made here
// is trusted; an imported or subscribed set is not until the user allows it.
// An update of a subscribed set that changes any of its script-bearing texts
// (every expansion that holds a marker: scripts, includes, addresses, files)
// withdraws the permission, so the user decides again about the new code.
//
// The records live in the settings under "setTrust", keyed by the set's UUID
// (upper case): {"origin": "imported" | "subscribed", "allowed": bool,
// "digest": the SHA-256 of the script-bearing texts the user allowed}. Sets
// without a record were made here.
//
// Who calls what:
//   - the importer, after it made a set from a file: recordOrigin(uuid, imported);
//   - the subscriber, when it subscribes: recordOrigin(uuid, subscribed); after
//     each update: subscriptionUpdated(uuid, the set's expansion texts);
//   - the set editor, when the user allows the set: allowSet(uuid, texts), or
//     withdrawPermission(uuid) when the user takes it back;
//   - deleting a set: forgetSet(uuid).
#include <QString>
#include <QStringList>

#include <optional>

class LWDefaults;

enum class SetOrigin { createdHere, imported, subscribed };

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

QString originName(SetOrigin origin);
std::optional<SetOrigin> originFromName(const QString& name);

// The set's record; nothing for a set made here.
std::optional<SetTrustRecord> recordForSet(const QString& setUUID);
// A set imported or subscribed to starts (again) untrusted; createdHere
// removes the record.
void recordOrigin(const QString& setUUID, SetOrigin origin);
void allowSet(const QString& setUUID, const QStringList& expansionTexts);
void withdrawPermission(const QString& setUUID);
// After a subscription update: withdraws the permission when the
// script-bearing texts differ from those allowed; true when it did.
bool subscriptionUpdated(const QString& setUUID, const QStringList& expansionTexts);
void forgetSet(const QString& setUUID);

// Made here, or allowed by the user. An empty UUID (a rule without a set)
// counts as made here.
bool isTrusted(const QString& setUUID);

// Whether the expansion can hold anything that runs or reaches outside:
// every marker starts with "{", so a text without one cannot.
bool isScriptBearing(const QString& expansionText);
// SHA-256 (hex) over the script-bearing texts, independent of their order.
QString scriptBearingDigest(const QStringList& expansionTexts);

}  // namespace SetTrust
