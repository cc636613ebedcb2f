#include "expansion/FormValueStore.h"

#include <QVariantList>
#include <QVariantMap>

#include "foundation/LWDefaults.h"

const QString FormValueStore::settingsKey = QStringLiteral("editedPlaceholders");

FormValueStore::FormValueStore(LWDefaults* defaults) : defaults_(defaults) {}

LWDefaults& FormValueStore::defaults() {
    return defaults_ ? *defaults_ : LWDefaults::userDefaults();
}

void FormValueStore::load() {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    values_.clear();
    const QVariant stored = defaults().objectForKey(settingsKey);
    if (stored.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : stored.toList()) {
            const QVariantList pair = entry.toList();
            if (pair.size() == 2 && pair[0].typeId() == QMetaType::QString) {
                values_.append({pair[0].toString(), pair[1].toString()});
            }
        }
    } else if (stored.typeId() == QMetaType::QVariantMap) {
        // A dictionary, as earlier versions kept it: no order to go by.
        const QVariantMap map = stored.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            values_.append({it.key(), it.value().toString()});
        }
    }
    while (values_.size() > maximumValues) {
        values_.removeFirst();
    }
}

std::optional<QString> FormValueStore::valueForKey(const QString& key) {
    load();
    for (auto it = values_.crbegin(); it != values_.crend(); ++it) {
        if (it->first == key) {
            return it->second;
        }
    }
    return std::nullopt;
}

void FormValueStore::setValueForKey(const QString& value, const QString& key) {
    load();
    values_.removeIf([&key](const auto& entry) { return entry.first == key; });
    values_.append({key, value});
    while (values_.size() > maximumValues) {
        values_.removeFirst();
    }
}

void FormValueStore::save() {
    load();
    QVariantList list;
    list.reserve(values_.size());
    for (const auto& [key, value] : values_) {
        list.append(QVariant(QVariantList{key, value}));
    }
    defaults().setObjectForKey(list, settingsKey);
}

void FormValueStore::forgetFormValues() {
    values_.clear();
    loaded_ = true;
    defaults().setObjectForKey(QVariant(), settingsKey);
}

int FormValueStore::count() {
    load();
    return int(values_.size());
}
