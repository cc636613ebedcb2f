#pragma once
// What quick search remembers of the user's choices: the keys of the 200
// most recently chosen rules (newest first) and, per search text, the rule
// chosen for it. Both rank later results; both are kept in the settings.
#include "model/Abbreviation.h"

#include <QHash>
#include <QString>
#include <QStringList>

class LWDefaults;

namespace quicksearch {

class QuickSearchRecents {
public:
    static constexpr int maximumRecents = 200;

    explicit QuickSearchRecents(LWDefaults &defaults);

    // Records a choice made for `searchText`; calculation rows are not
    // remembered for their search text.
    void addRecentSearch(const Abbreviation &rule, const QString &searchText, bool calculation);
    // 10 / position + 10000 for a recent key (the newest 10010), plus 10000
    // when it is the rule chosen before for exactly this text.
    double recentValue(const QString &key, const QString &bestKey) const;
    double recentValue(const Abbreviation &rule, const QString &bestKey) const {
        return recentValue(rule.quickSearchKey(), bestKey);
    }
    // The key of the rule chosen for exactly this text; empty for none.
    QString bestKeyForSearch(const QString &searchText) const;
    const QStringList &recentKeys() const;

private:
    void load() const;

    LWDefaults &defaults_;
    mutable bool loaded_ = false;
    mutable QStringList recents_;
    mutable QHash<QString, int> positions_;
    mutable QHash<QString, QString> selections_;
};

} // namespace quicksearch
