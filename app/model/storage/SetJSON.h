#pragma once
// A set's two records in the core: the set record and, for a subscribed set,
// the subscription record; and a set object built from both. Every record
// written here passes the core's verifier: URLs are percent-encoded (a
// "file:" URL is rebuilt from its local path), intervals are integers, and the
// keys the verifier requires are always present.
#include <QJsonObject>

#include <functional>

#include "model/AbbreviationSet.h"

namespace SetJSON {

QJsonObject toSetJSONDictionary(AbbreviationSet& set);
// Empty for a set that is not subscribed.
QJsonObject toSubscriptionJSONDictionary(AbbreviationSet& set);

// Loads the rules of a set whose record carries none (the bridge asks the core).
using RuleLoader = std::function<QList<AbbreviationPtr>(AbbreviationSet& set)>;

// A new set from a set record and a subscription record (empty when the set
// is not subscribed). Nothing is marked for saving and no save is scheduled.
AbbreviationSetPtr fromJSONDictionaries(const QJsonObject& setRecord,
                                        const QJsonObject& subscriptionRecord,
                                        const RuleLoader& loadRules);

// The subscription values kept in the set's options.
QString subscriptionSource(const AbbreviationSet& set);
qint64 subscriptionSuggestedCheckIntervalSeconds(const AbbreviationSet& set);
// The interval in effect: the larger of the suggested one (none: a day) and
// the user's own, at least 15 minutes.
qint64 subscriptionCheckIntervalSeconds(const AbbreviationSet& set);

}  // namespace SetJSON
