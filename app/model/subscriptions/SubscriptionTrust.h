#pragma once
// What a subscription may bring in without the user's word. Rules of a new
// edition that carry markers able to run code or act on the system (scripts,
// shell, includes, keystrokes, files and addresses) arrive disabled when they
// are new or their expansion changed, until the user approves them; rules
// the user approved in an earlier edition stay as they were when unchanged.
//
// The origin of a set and the user's permission to run its code are kept by
// the set trust (built elsewhere): recordSetOrigin and
// subscriptionScriptTextChanged are the hooks it installs.
#include <QList>
#include <QString>

#include <functional>

#include "model/AbbreviationSet.h"

namespace SubscriptionTrust {

enum class SetOrigin { CreatedHere, Imported, Subscribed };

struct Hooks {
    std::function<void(const QString& setUuid, SetOrigin origin)> recordSetOrigin;
    std::function<void(const QString& setUuid)> subscriptionScriptTextChanged;
};
void installHooks(Hooks hooks);
void recordSetOrigin(const QString& setUuid, SetOrigin origin);

// Whether the user allowed plain HTTP for this subscription, on this host
// (HTTPS is required otherwise).
bool allowsPlainHttp(const AbbreviationSet& set);
void setAllowsPlainHttp(const AbbreviationSet& set, bool allow);

// True when the text holds a marker that can run code or act on the system.
bool isCodeBearingText(const QString& expansion);
bool isCodeBearing(const Abbreviation& rule);

// Disables the new or changed code-bearing rules of `incoming` (compared by
// UUID with `previous`, which may be null for a first import); answers them.
// Tells the set trust when any were found.
QList<AbbreviationPtr> disableUnapprovedCodeBearingRules(AbbreviationSet& incoming,
                                                         const AbbreviationSet* previous);

}  // namespace SubscriptionTrust
