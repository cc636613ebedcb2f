#include "windows/quicksearch/QuickSearchRecents.h"

#include "foundation/LWDefaults.h"

namespace quicksearch {

namespace {

const QString kRecentsKey = QStringLiteral("recentQuickSearches");
const QString kSelectionsKey = QStringLiteral("recentQuickSelections");

} // namespace

QuickSearchRecents::QuickSearchRecents(LWDefaults &defaults) : defaults_(defaults) {}

void QuickSearchRecents::load() const {
    if (loaded_)
        return;
    loaded_ = true;
    recents_.clear();
    for (const QVariant &value : defaults_.objectForKey(kRecentsKey).toList()) {
        if (value.typeId() == QMetaType::QString && recents_.size() < maximumRecents)
            recents_.append(value.toString());
    }
    const QVariantMap selections = defaults_.objectForKey(kSelectionsKey).toMap();
    for (auto it = selections.begin(); it != selections.end(); ++it)
        selections_.insert(it.key(), it.value().toString());
    positions_.clear();
    for (int i = 0; i < recents_.size(); ++i)
        positions_.insert(recents_[i], i + 1);
}

void QuickSearchRecents::addRecentSearch(const Abbreviation &rule, const QString &searchText, bool calculation) {
    load();
    const QString key = rule.quickSearchKey();
    recents_.removeAll(key);
    recents_.prepend(key);
    while (recents_.size() > maximumRecents)
        recents_.removeLast();
    positions_.clear();
    for (int i = 0; i < recents_.size(); ++i)
        positions_.insert(recents_[i], i + 1);
    defaults_.setObjectForKey(QVariant(recents_), kRecentsKey);
    if (!calculation) {
        selections_.insert(searchText, key);
        // Only choices of rules still among the recents count, and no more
        // search texts are kept than recents.
        for (auto it = selections_.begin(); it != selections_.end();) {
            it = positions_.contains(it.value()) ? std::next(it) : selections_.erase(it);
        }
        for (auto it = selections_.begin(); selections_.size() > maximumRecents && it != selections_.end();) {
            it = it.key() == searchText ? std::next(it) : selections_.erase(it);
        }
        QVariantMap stored;
        for (auto it = selections_.begin(); it != selections_.end(); ++it)
            stored.insert(it.key(), it.value());
        defaults_.setObjectForKey(stored, kSelectionsKey);
    }
}

double QuickSearchRecents::recentValue(const QString &key, const QString &bestKey) const {
    load();
    double value = 0;
    const auto found = positions_.constFind(key);
    if (found != positions_.constEnd())
        value = 10.0 / found.value() + 10000;
    if (!bestKey.isEmpty() && bestKey == key)
        value += 10000;
    return value;
}

QString QuickSearchRecents::bestKeyForSearch(const QString &searchText) const {
    load();
    return selections_.value(searchText);
}

const QStringList &QuickSearchRecents::recentKeys() const {
    load();
    return recents_;
}

} // namespace quicksearch
