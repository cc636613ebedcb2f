#include "model/SetPermission.h"

namespace SetPermission {

std::optional<State> stateOf(const AbbreviationSet& set) {
    const std::optional<SetTrustRecord> record = SetTrust::recordForSet(set.uuid());
    if (!record || record->origin == SetOrigin::createdHere) {
        return std::nullopt;
    }
    return State{record->origin, record->allowed};
}

QString originPhrase(SetOrigin origin) {
    switch (origin) {
        case SetOrigin::subscribed:
            return QStringLiteral("a subscription");
        case SetOrigin::synced:
            return QStringLiteral("another computer through a synced folder");
        case SetOrigin::imported:
        case SetOrigin::createdHere:
            break;
    }
    return QStringLiteral("an imported file");
}

QString heldBackText(SetOrigin origin) {
    return QStringLiteral("Scripts, includes and links of this set do not run: it came from %1.")
        .arg(originPhrase(origin));
}

QStringList expansionTexts(const AbbreviationSet& set) {
    QStringList texts;
    texts.reserve(set.list().size());
    for (const AbbreviationPtr& rule : set.list()) {
        texts.append(rule->expansionString());
    }
    return texts;
}

void allow(const AbbreviationSet& set) {
    SetTrust::allowSet(set.uuid(), expansionTexts(set));
}

void withdraw(const AbbreviationSet& set) {
    SetTrust::withdrawPermission(set.uuid());
}

}  // namespace SetPermission
