#include "model/storage/SetJSON.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

#include "foundation/Logger.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/StorageConversions.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace SC = StorageConversions;

namespace {

using Set = AbbreviationSet;

const QString kUuid = QStringLiteral("uuid");
const QString kTimestamp = QStringLiteral("timestamp");

// A date kept in the set's options: a date, or its time-stamp text.
QDateTime dateOption(const Set& set, const QString& key) {
    const QVariant value = set.optionForKey(key);
    if (value.typeId() == QMetaType::QDateTime) {
        return value.toDateTime();
    }
    const QString text = value.toString();
    QDateTime date = SC::dateFromString(text);
    if (!date.isValid() && !text.isEmpty()) {
        date = QDateTime::fromString(text, Qt::ISODate);
    }
    return date;
}

void setDateOption(Set& set, const QString& key, const QDateTime& date) {
    set.setOptionForKeyWithSaving(date.isValid() ? QVariant(SC::stringFromDate(date)) : QVariant(),
                                  key, false);
}

std::optional<qint64> integerOption(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (ok) {
        return number;
    }
    const double real = value.toString().trimmed().toDouble(&ok);
    if (ok && std::isfinite(real)) {
        return static_cast<qint64>(real);
    }
    return std::nullopt;
}

void insertText(QJsonObject& record, const QString& key, const QString& text) {
    if (!text.isEmpty()) {
        record.insert(key, text);
    }
}

void insertDate(QJsonObject& record, const QString& key, const QDateTime& date) {
    if (date.isValid()) {
        record.insert(key, SC::stringFromDate(date));
    }
}

QString publishingURL(const Set& set) {
    return set.optionForKey(Set::redirectSubscriptionKey).toString();
}

QString subscriptionRedirectedSource(const Set& set) {
    const QString redirect = publishingURL(set);
    return redirect == SetJSON::subscriptionSource(set) ? QString() : redirect;
}

// The date of the last imported published file, else the set's publication date.
QDateTime subscriptionPublicationDate(const Set& set) {
    const QVariantMap edition = set.optionForKey(Set::editionKey).toMap();
    const QDateTime fromEdition = SC::dateFromString(edition.value(QStringLiteral("publicationDate")).toString());
    return fromEdition.isValid() ? fromEdition : dateOption(set, Set::publicationDateKey);
}

QString notesText(const Set& set) {
    return set.notesAsString();
}

}  // namespace

namespace SetJSON {

QString subscriptionSource(const AbbreviationSet& set) {
    return set.optionForKey(Set::subscribeKey).toString();
}

qint64 subscriptionSuggestedCheckIntervalSeconds(const AbbreviationSet& set) {
    return integerOption(set.optionForKey(Set::subscriptionCheckIntervalKey)).value_or(0);
}

qint64 subscriptionCheckIntervalSeconds(const AbbreviationSet& set) {
    return SubscriptionState::subscriptionCheckIntervalSeconds(set);
}

QJsonObject toSetJSONDictionary(AbbreviationSet& set) {
    QJsonObject record;
    insertText(record, kUuid, SC::stringFromUUID(set.uuid()));
    insertText(record, QStringLiteral("external_id"), set.uniqueIDIfPresent());
    insertDate(record, kTimestamp, set.timestamp());
    insertDate(record, QStringLiteral("base_timestamp"), set.baseTimestamp());
    insertText(record, QStringLiteral("host_uuid"), SC::stringFromUUID(set.hostUuid()));
    record.insert(QStringLiteral("name"), set.visibleName());
    record.insert(QStringLiteral("rank"), std::isfinite(set.rank()) ? set.rank() : 0.0);
    record.insert(QStringLiteral("enabled"), set.setIsEnabled());
    record.insert(QStringLiteral("deleted"), false);
    record.insert(QStringLiteral("rule_type"), set.isRegExSet()
                                                   ? QStringLiteral("regular_expression_rules")
                                                   : QStringLiteral("abbreviation_rules"));
    record.insert(QStringLiteral("purpose"), set.containsCorrections()
                                                 ? QStringLiteral("spelling_correction")
                                                 : QStringLiteral("shortcut_expansion"));
    if (set.optionForKey(Set::prefixKey).isValid()) {
        record.insert(QStringLiteral("common_prefix"), set.prefixString());
    }
    if (set.optionForKey(Set::suffixKey).isValid()) {
        record.insert(QStringLiteral("common_suffix"), set.suffixString());
    }
    record.insert(QStringLiteral("description"), notesText(set));
    if (const QVariant sound = set.optionForKey(Set::expansionSoundKey); sound.isValid()) {
        // The verifier takes only text here.
        record.insert(QStringLiteral("feedback_sound"), sound.toString());
    }
    if (!set.applications().isEmpty()) {
        record.insert(QStringLiteral("applications"), QJsonObject::fromVariantMap(set.applications()));
    }
    QJsonArray keywords;
    for (const QString& keyword : set.quickSearchKeyword().split(QLatin1Char(' '))) {
        keywords.append(keyword);
    }
    record.insert(QStringLiteral("keywords"), keywords);
    record.insert(QStringLiteral("options"),
                  QJsonArray{SC::caseOption(set.defaultCaseOptionTag()),
                             SC::expansionOption(set.defaultWholeWordOption()),
                             SC::quickSearchInclusionOption(set.quickSearchMask())});
    insertDate(record, QStringLiteral("import_timestamp"), dateOption(set, Set::lastImportDateKey));
    if (set.isPublished()) {
        insertDate(record, QStringLiteral("publication_timestamp"),
                   dateOption(set, Set::publicationDateKey));
        insertText(record, QStringLiteral("publication_file_path"),
                   set.optionForKey(Set::publishKey).toString());
        insertText(record, QStringLiteral("publication_script_path"),
                   set.optionForKey(Set::publicationScriptKey).toString());
        insertText(record, QStringLiteral("publication_url"), SC::encodedURL(publishingURL(set)));
        // The verifier wants a whole number: a stored text is read as one, and
        // a value without a numeric reading is left out rather than refused.
        std::optional<qint64> interval = integerOption(set.optionForKey(Set::publishingIntervalKey));
        if (!set.optionForKey(Set::publishingIntervalKey).isValid()) {
            interval = integerOption(set.optionForKey(Set::subscriptionOverriddenCheckIntervalKey));
        }
        if (interval) {
            record.insert(QStringLiteral("publication_recommended_interval_secs"), *interval);
        }
    }
    return record;
}

QJsonObject toSubscriptionJSONDictionary(AbbreviationSet& set) {
    QJsonObject record;
    if (!set.isSubscribed()) {
        return record;
    }
    insertText(record, kUuid, SC::stringFromUUID(set.subscriptionUuid()));
    insertText(record, QStringLiteral("set_uuid"), SC::stringFromUUID(set.uuid()));
    insertText(record, QStringLiteral("external_id"), set.uniqueIDIfPresent());
    insertText(record, QStringLiteral("host_uuid"), SC::stringFromUUID(set.hostUuid()));
    QDateTime stamp = dateOption(set, Set::lastSubscriptionCheckDateKey);
    if (!stamp.isValid()) {
        stamp = dateOption(set, Set::lastImportDateKey);
    }
    if (!stamp.isValid()) {
        stamp = set.timestamp();
    }
    // The verifier requires a time stamp; the bridge sets the save's own time anyway.
    record.insert(kTimestamp, SC::stringFromDate(stamp.isValid() ? stamp
                                                                 : QDateTime::currentDateTimeUtc()));
    record.insert(QStringLiteral("name"), set.visibleName());
    // Required by the verifier, empty when unknown.
    record.insert(QStringLiteral("subscription_url"), SC::encodedURL(subscriptionSource(set)));
    insertText(record, QStringLiteral("redirection_url"),
               SC::encodedURL(subscriptionRedirectedSource(set)));
    insertDate(record, QStringLiteral("publication_timestamp"), subscriptionPublicationDate(set));
    insertDate(record, QStringLiteral("latest_check_timestamp"),
               dateOption(set, Set::lastSubscriptionCheckDateKey));
    record.insert(QStringLiteral("check_interval_secs"), subscriptionCheckIntervalSeconds(set));
    record.insert(QStringLiteral("recommended_check_interval_secs"),
                  subscriptionSuggestedCheckIntervalSeconds(set));
    record.insert(QStringLiteral("latest_failed_checks_count"), set.nrFailedSubscriptionChecks());
    insertText(record, QStringLiteral("latest_failed_message"),
               set.optionForKey(Set::subscriptionCheckFailureKey).toString());
    insertDate(record, QStringLiteral("latest_failed_timestamp"),
               dateOption(set, Set::lastFailureNotificationDateKey));
    record.insert(QStringLiteral("options"),
                  QJsonArray{QStringLiteral("synced"), set.subscriptionIsPaused()
                                                           ? QStringLiteral("paused")
                                                           : QStringLiteral("resumed")});
    return record;
}

AbbreviationSetPtr fromJSONDictionaries(const QJsonObject& setRecord,
                                        const QJsonObject& subscriptionRecord,
                                        const RuleLoader& loadRules) {
    auto set = std::make_shared<AbbreviationSet>();
    // Every option is set without saving: a loaded set is not written back.
    const auto option = [&set](const QString& key, const QVariant& value) {
        set->setOptionForKeyWithSaving(value, key, false);
    };
    set->setUuid(SC::stringFromUUID(setRecord.value(kUuid).toString()));
    set->setHostUuid(SC::stringFromUUID(setRecord.value(QStringLiteral("host_uuid")).toString()));
    if (const QJsonValue id = setRecord.value(QStringLiteral("external_id")); id.isString()) {
        set->setUniqueID(id.toString());
    }
    for (const QJsonValue& value : setRecord.value(QStringLiteral("options")).toArray()) {
        const QString text = value.toString();
        if (text == QLatin1String("case_match")) {
            option(Set::defaultCaseKey, 0);
        } else if (text == QLatin1String("case_ignore")) {
            option(Set::defaultCaseKey, 1);
        } else if (text == QLatin1String("case_apply")) {
            option(Set::defaultCaseKey, 2);
        } else if (text == QLatin1String("expand_at_word_break")) {
            option(Set::defaultWholeWordKey, 1);
        } else if (text == QLatin1String("expand_on_match")) {
            option(Set::defaultWholeWordKey, 0);
        } else if (text.startsWith(QLatin1String("quicksearch_include_"))) {
            int mask = -1;
            if (text == QLatin1String("quicksearch_include_abbreviation_expansion")) {
                mask = 3;
            } else if (text == QLatin1String("quicksearch_include_abbreviation")) {
                mask = 1;
            } else if (text == QLatin1String("quicksearch_include_expansion")) {
                mask = 2;
            } else if (text == QLatin1String("quicksearch_include_none")) {
                mask = 0;
            }
            if (mask >= 0) {
                option(Set::quickSearchAbbreviationKey, (mask & 1) != 0);
                option(Set::quickSearchExpansionKey, (mask & 2) != 0);
            }
        } else {
            Logger::logWithLevel(Logger::Trace, "QMCore sync: found unknown set-option: %@", text);
        }
    }
    option(Set::regexKey,
           setRecord.value(QStringLiteral("rule_type")).toString() ==
                   QLatin1String("regular_expression_rules")
               ? 1
               : 0);
    set->setVisibleName(setRecord.value(QStringLiteral("name")).toString());
    const QJsonValue suffix = setRecord.value(QStringLiteral("common_suffix"));
    option(Set::suffixKey, suffix.isString() ? QVariant(suffix.toString()) : QVariant());
    const QJsonValue prefix = setRecord.value(QStringLiteral("common_prefix"));
    option(Set::prefixKey, prefix.isString() ? QVariant(prefix.toString()) : QVariant());
    set->setRank(setRecord.value(QStringLiteral("rank")).toDouble(0.0));
    const QString purpose = setRecord.value(QStringLiteral("purpose")).toString();
    if (purpose == QLatin1String("shortcut_expansion")) {
        option(Set::correctionsKey, false);
    } else if (purpose == QLatin1String("spelling_correction")) {
        option(Set::correctionsKey, true);
    }
    const QDateTime imported =
        SC::dateFromString(setRecord.value(QStringLiteral("import_timestamp")).toString());
    setDateOption(*set, Set::lastImportDateKey, imported);
    const QJsonValue sound = setRecord.value(QStringLiteral("feedback_sound"));
    if (sound.isUndefined()) {
        option(Set::expansionSoundKey, QVariant());
    } else if (!sound.toString().isEmpty()) {
        option(Set::expansionSoundKey, sound.toString());
    }
    if (const QString notes = setRecord.value(QStringLiteral("description")).toString();
        !notes.isEmpty()) {
        // Plain text reads back as itself (notes otherwise hold a document's HTML).
        option(Set::notesKey, notes.toUtf8());
    }
    if (const QJsonValue applications = setRecord.value(QStringLiteral("applications"));
        applications.isObject()) {
        set->setApplications(applications.toObject().toVariantMap());
    }
    if (const QJsonValue keywords = setRecord.value(QStringLiteral("keywords")); keywords.isArray()) {
        QStringList words;
        for (const QJsonValue& word : keywords.toArray()) {
            words.append(word.toString());
        }
        option(Set::quickSearchKeywordKey, words.join(QLatin1Char(' ')));
    }
    const QString publicationPath = setRecord.value(QStringLiteral("publication_file_path")).toString();
    if (!publicationPath.isEmpty() && setRecord.contains(QStringLiteral("publication_timestamp"))) {
        option(Set::publishKey, publicationPath);
        setDateOption(*set, Set::publicationDateKey,
                      SC::dateFromString(setRecord.value(QStringLiteral("publication_timestamp")).toString()));
        const QJsonValue script = setRecord.value(QStringLiteral("publication_script_path"));
        option(Set::publicationScriptKey, script.isString() ? QVariant(script.toString()) : QVariant());
        const QJsonValue url = setRecord.value(QStringLiteral("publication_url"));
        option(Set::redirectSubscriptionKey, url.isString() ? QVariant(url.toString()) : QVariant());
        const QJsonValue interval = setRecord.value(QStringLiteral("publication_recommended_interval_secs"));
        option(Set::publishingIntervalKey, interval.isUndefined() ? QVariant() : interval.toVariant());
    }
    if (!subscriptionRecord.isEmpty()) {
        const QString subscriptionUuid = SC::stringFromUUID(subscriptionRecord.value(kUuid).toString());
        if (!subscriptionUuid.isEmpty()) {
            set->setSubscriptionUuid(subscriptionUuid);
        }
        const QJsonValue source = subscriptionRecord.value(QStringLiteral("subscription_url"));
        option(Set::subscribeKey, source.isString() && !source.toString().isEmpty()
                                      ? QVariant(source.toString())
                                      : QVariant());
        const QJsonValue redirect = subscriptionRecord.value(QStringLiteral("redirection_url"));
        if (redirect.isString()) {
            option(Set::redirectSubscriptionKey, redirect.toString());
        }
        const QDateTime published = SC::dateFromString(
            subscriptionRecord.value(QStringLiteral("publication_timestamp")).toString());
        if (published.isValid()) {
            setDateOption(*set, Set::publicationDateKey, published);
        }
        const QDateTime checked = SC::dateFromString(
            subscriptionRecord.value(QStringLiteral("latest_check_timestamp")).toString());
        if (checked.isValid()) {
            setDateOption(*set, Set::lastSubscriptionCheckDateKey, checked);
        }
        if (const QJsonValue v = subscriptionRecord.value(QStringLiteral("check_interval_secs"));
            v.isDouble()) {
            option(Set::subscriptionOverriddenCheckIntervalKey, static_cast<qint64>(v.toDouble()));
        }
        if (const QJsonValue v =
                subscriptionRecord.value(QStringLiteral("recommended_check_interval_secs"));
            v.isDouble()) {
            option(Set::subscriptionCheckIntervalKey, static_cast<qint64>(v.toDouble()));
        }
        const QJsonValue failed = subscriptionRecord.value(QStringLiteral("latest_failed_checks_count"));
        option(Set::failedSubscriptionChecksKey,
               QString::number(failed.isDouble() ? static_cast<qint64>(failed.toDouble()) : 0));
        const QJsonValue message = subscriptionRecord.value(QStringLiteral("latest_failed_message"));
        option(Set::subscriptionCheckFailureKey,
               message.isString() ? QVariant(message.toString()) : QVariant());
        const QDateTime notified = SC::dateFromString(
            subscriptionRecord.value(QStringLiteral("latest_failed_timestamp")).toString());
        if (notified.isValid()) {
            setDateOption(*set, Set::lastFailureNotificationDateKey, notified);
        }
        bool paused = false;
        for (const QJsonValue& value : subscriptionRecord.value(QStringLiteral("options")).toArray()) {
            paused = paused || value.toString() == QLatin1String("paused");
        }
        option(Set::subscriptionPausedKey, paused ? QVariant(QStringLiteral("YES")) : QVariant());
    }
    QList<AbbreviationPtr> rules;
    const QJsonArray records = setRecord.value(QStringLiteral("rules")).toArray();
    if (!records.isEmpty()) {
        for (const QJsonValue& value : records) {
            rules.append(RuleJSON::fromJSONDictionary(value.toObject(), set.get()));
        }
    } else if (loadRules) {
        rules = loadRules(*set);
    }
    if (set->isRegExSet()) {
        double next = 1.0;
        for (const AbbreviationPtr& rule : rules) {
            if (rule->rank() == 0.0) {
                const QDateTime stamp = rule->timestamp();
                const QDateTime base = rule->baseTimestamp();
                rule->setRank(next);
                rule->setMustSave(false);
                rule->setTimestamp(stamp);
                rule->setBaseTimestamp(base);
                next += 1.0;
            }
        }
    }
    set->setList(rules);
    option(Set::enabledKey, !setRecord.value(QStringLiteral("deleted")).toBool(false) &&
                                setRecord.value(QStringLiteral("enabled")).toBool(false));
    set->setTimestamp(SC::dateFromString(setRecord.value(kTimestamp).toString()));
    set->setBaseTimestamp(SC::dateFromString(setRecord.value(QStringLiteral("base_timestamp")).toString()));
    return set;
}

}  // namespace SetJSON
