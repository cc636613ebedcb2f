#include "model/subscriptions/SubscriptionTrust.h"

#include <QHash>
#include <QRegularExpression>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

namespace SubscriptionTrust {
namespace {

Hooks& hooks() {
    static Hooks installed;
    return installed;
}

QString plainExpansion(const Abbreviation& rule) {
    if (rule.expansionType() == Abbreviation::FormattedType) {
        // The formatted data holds the marker text as written, with control words around it.
        return QString::fromUtf8(rule.formattedExpansionData().value_or(QByteArray()));
    }
    return rule.expansion().value_or(QString());
}

}  // namespace

void installHooks(Hooks installed) { hooks() = std::move(installed); }

void recordSetOrigin(const QString& setUuid, SetOrigin origin) {
    if (hooks().recordSetOrigin) {
        hooks().recordSetOrigin(setUuid, origin);
    }
}

namespace {
const QString plainHttpKey = QStringLiteral("subscriptionsAllowingPlainHttp");
}

bool allowsPlainHttp(const AbbreviationSet& set) {
    return !set.uuid().isEmpty() &&
           LWDefaults::userDefaults().objectForKey(plainHttpKey).toStringList().contains(set.uuid().toLower());
}

void setAllowsPlainHttp(const AbbreviationSet& set, bool allow) {
    if (set.uuid().isEmpty()) {
        return;
    }
    QStringList allowed = LWDefaults::userDefaults().objectForKey(plainHttpKey).toStringList();
    allowed.removeAll(set.uuid().toLower());
    if (allow) {
        allowed.append(set.uuid().toLower());
    }
    LWDefaults::userDefaults().setObjectForKey(allowed, plainHttpKey);
}

bool isCodeBearingText(const QString& expansion) {
    // A brace, optional blanks, then a word that names a script language, a
    // shell, an include, a key, a menu, a file or an address; also "#!" lines.
    static const QRegularExpression marker(
        QStringLiteral(R"(\{\s*(key\b|key[:#]|shell|script|sh\b|bash|zsh|fish|python|perl|ruby|node|)"
                       R"(php|lua|tcl|osascript|applescript|javascript|js\b|jxa|swift|include|exec|run\b|)"
                       R"(menu:|file:|https?:|#!))"),
        QRegularExpression::CaseInsensitiveOption);
    return expansion.contains(QLatin1String("#!")) || marker.match(expansion).hasMatch();
}

bool isCodeBearing(const Abbreviation& rule) { return isCodeBearingText(plainExpansion(rule)); }

QList<AbbreviationPtr> disableUnapprovedCodeBearingRules(AbbreviationSet& incoming,
                                                         const AbbreviationSet* previous) {
    QHash<QString, AbbreviationPtr> before;
    if (previous != nullptr) {
        for (const AbbreviationPtr& rule : previous->list()) {
            before.insert(rule->uuid().toLower(), rule);
        }
    }
    QList<AbbreviationPtr> disabled;
    for (const AbbreviationPtr& rule : incoming.list()) {
        if (!isCodeBearing(*rule)) {
            continue;
        }
        const AbbreviationPtr old = before.value(rule->uuid().toLower());
        const bool unchanged = old && old->expansionType() == rule->expansionType() &&
                               plainExpansion(*old) == plainExpansion(*rule);
        if (unchanged) {
            rule->setStrikeThrough(old->isStrikeThrough());
            continue;
        }
        rule->setStrikeThrough(true);
        disabled.append(rule);
    }
    if (!disabled.isEmpty()) {
        Logger::logWithLevel(Logger::Warning,
                             "subscribed set %@: %@ new or changed rule(s) with code markers wait for "
                             "the user's approval",
                             incoming.uuid(), disabled.size());
        if (hooks().subscriptionScriptTextChanged) {
            hooks().subscriptionScriptTextChanged(incoming.uuid());
        }
    }
    return disabled;
}

}  // namespace SubscriptionTrust
