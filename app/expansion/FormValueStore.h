#pragma once
// The values last confirmed in input forms, per placeholder key, so that the
// next form asking the same field starts with them. They live in the private
// settings file (readable by the user only) under "editedPlaceholders", as a
// list of [key, value] pairs with the most recent last; only the newest
// `maximumValues` are kept, and the user can forget them all.
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class LWDefaults;

class FormValueStore {
  public:
    static constexpr int maximumValues = 200;
    static const QString settingsKey;  // "editedPlaceholders"

    // Without a store given, the application's shared settings.
    explicit FormValueStore(LWDefaults* defaults = nullptr);

    std::optional<QString> valueForKey(const QString& key);
    // The key becomes the most recent; the oldest go beyond the limit.
    void setValueForKey(const QString& value, const QString& key);
    // Writes every value to the settings.
    void save();
    // Drops every remembered value, in memory and in the settings.
    void forgetFormValues();
    int count();

  private:
    void load();
    LWDefaults& defaults();

    LWDefaults* defaults_;
    bool loaded_ = false;
    QList<std::pair<QString, QString>> values_;  // oldest first
};
