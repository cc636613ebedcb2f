#include "model/storage/QMCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <quillmate/QuillmateCoreWrapper.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/SupportFolders.h"
#include "foundation/system/CoreStartLogFilter.h"
#include "foundation/system/StartTrace.h"
#include "model/setfiles/SetFiles.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/DeletedObjectsReport.h"
#include "model/storage/RefusedRecords.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/RulePageReader.h"
#include "model/storage/SetJSON.h"
#include "model/storage/StorageConversions.h"
#include "model/storage/StorageSaveRetry.h"
#include "platform/Clock.h"

#include "model/storage/QMCoreShared.h"

namespace SC = StorageConversions;
using namespace QMCoreShared;

// --- Loading --------------------------------------------------------------------------------

QList<AbbreviationSetPtr> QMCore::loadSets() {
    return fetchSets(true).sets;
}

QMCore::FetchSetsResult QMCore::fetchSets(bool withRules) {
    return fetchSetsWhere(withRules, nullptr);
}

QMCore::FetchSetsResult QMCore::fetchSetsWhere(bool withRules,
                                               const std::function<bool(const QString& uuid)>& wanted) {
    FetchSetsResult result;
    result.status = FetchSetsResult::Status::Failed;
    if (!setupCoreDirectories()) {
        result.error = QStringLiteral("the core is not set up");
        Logger::logWithLevel(Logger::Error, "fetchSets: %@", result.error);
        return result;
    }
    // No answer, or one without the list of personal sets, is a failure,
    // never an empty store.
    const QJsonValue all = coreJSON([&](char* b, std::size_t s) {
        return get_all_quillmate_sets(nullptr, false, b, s);
    });
    // Damage found while the core read its files comes with the list.
    DatabaseDamage::takeFromListing(all.toObject());
    const QJsonValue personalValue = all.toObject().value(QStringLiteral("personal_sets"));
    if (!all.isObject() || !personalValue.isArray()) {
        result.error = QStringLiteral("the core gave no list of sets");
        Logger::logWithLevel(Logger::Error, "fetchSets: %@", result.error);
        return result;
    }
    const QJsonValue subscriptionsValue = coreJSON([&](char* b, std::size_t s) {
        return get_all_quillmate_subscriptions(false, b, s);
    });
    if (!subscriptionsValue.isArray()) {
        result.error = QStringLiteral("the core gave no list of subscriptions");
        Logger::logWithLevel(Logger::Error, "fetchSets: %@", result.error);
        return result;
    }
    const QJsonArray personal = personalValue.toArray();
    QHash<QString, QJsonObject> subscriptions;
    for (const QJsonValue& value : subscriptionsValue.toArray()) {
        const QJsonObject record = value.toObject();
        const QString setUuid = SC::stringFromUUID(record.value(QStringLiteral("set_uuid")).toString());
        if (!setUuid.isEmpty()) {
            subscriptions.insert(setUuid, record);  // a later one for the same set wins
        }
    }
    SetJSON::RuleLoader loader;
    if (withRules) {
        loader = [](AbbreviationSet& set) { return loadSetRules(set); };
    }
    for (const QJsonValue& value : personal) {
        const QJsonObject record = value.toObject();
        const QString uuid = SC::stringFromUUID(record.value(QStringLiteral("uuid")).toString());
        if (wanted && !wanted(uuid)) {
            continue;
        }
        result.sets.append(SetJSON::fromJSONDictionaries(record, subscriptions.value(uuid), loader));
    }
    result.status = result.sets.isEmpty() ? FetchSetsResult::Status::Empty
                                          : FetchSetsResult::Status::Sets;
    Logger::logWithLevel(Logger::Info, "loadSets: %@ set(s)", result.sets.size());
    return result;
}

QList<AbbreviationSetPtr> QMCore::loadSetsWithUuids(const QStringList& uuids) {
    QSet<QString> wanted;
    for (const QString& uuid : uuids) {
        wanted.insert(SC::stringFromUUID(uuid));
    }
    return fetchSetsWhere(true, [&wanted](const QString& uuid) { return wanted.contains(uuid); }).sets;
}

QList<AbbreviationPtr> QMCore::loadSetRules(AbbreviationSet& set) {
    return fetchSetRules(set).value_or(QList<AbbreviationPtr>());
}

std::optional<QList<AbbreviationPtr>> QMCore::fetchSetRules(AbbreviationSet& set) {
    return fetchRulesOfSets({&set}).front();
}

std::vector<std::optional<QList<AbbreviationPtr>>> QMCore::fetchRulesOfSets(
    const QList<AbbreviationSet*>& sets) {
    std::vector<std::optional<QList<AbbreviationPtr>>> answers(
        static_cast<std::size_t>(sets.size()));
    // Every page of every set, so that the readers never wait for one set's
    // last page before the next set's first.
    struct Page {
        std::size_t set = 0;
        std::string uuid;
        int from = 0;
        int to = 0;
        std::optional<QList<AbbreviationPtr>> rules;
    };
    std::vector<Page> pages;
    std::vector<int> counts(static_cast<std::size_t>(sets.size()), 0);
    const int pageSize = rulePageSize();
    for (qsizetype index = 0; index < sets.size(); ++index) {
        AbbreviationSet& set = *sets[index];
        const std::string uuid = toStd(SC::stringFromUUID(set.uuid()));
        auto& answer = answers[static_cast<std::size_t>(index)];
        if (uuid.empty()) {
            answer.emplace();  // never stored: no rules in the core
            continue;
        }
        const int count = Wrapper::countOfRulesInSetIncludeDeleted(uuid, false);
        if (count < 0) {
            Logger::logWithLevel(Logger::Error, "rules of set %@ could not be counted (%@)",
                                 set.uuid(), count);
            continue;
        }
        answer.emplace();
        counts[static_cast<std::size_t>(index)] = count;
        for (int from = 0; from < count; from += pageSize) {
            pages.push_back({static_cast<std::size_t>(index),
                             uuid,
                             from,
                             std::min(count, from + pageSize),
                             {}});
        }
    }
    // Small pages read on a few threads, the core writing them beside each
    // other: what a page leaves behind in a reader's memory stays small.
    const auto readPage = [&](Page& page, std::vector<char>& buffer) {
        page.rules = compactRulePage(buffer, page.uuid, page.from, page.to,
                                     sets[static_cast<qsizetype>(page.set)]);
    };
    if (pages.size() == 1) {
        std::vector<char> buffer;
        readPage(pages.front(), buffer);
    } else if (!pages.empty()) {
        std::atomic<std::size_t> next{0};
        const unsigned readers =
            std::min<unsigned>(pageReaders(), static_cast<unsigned>(pages.size()));
        std::vector<std::thread> threads;
        threads.reserve(readers);
        for (unsigned i = 0; i < readers; ++i) {
            threads.emplace_back([&] {
                std::vector<char> buffer;
                for (std::size_t index = next++; index < pages.size(); index = next++) {
                    readPage(pages[index], buffer);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    for (Page& page : pages) {
        auto& answer = answers[page.set];
        if (!answer) {
            continue;
        }
        if (!page.rules) {
            Logger::logWithLevel(Logger::Error, "rules of set %@ could not be listed",
                                 sets[static_cast<qsizetype>(page.set)]->uuid());
            answer.reset();
            continue;
        }
        if (answer->isEmpty()) {
            // The set's first page: the list is made at the set's size once,
            // as the set keeps it.
            answer->reserve(counts[page.set]);
        }
        // Moved, not copied: a copy counts every rule's reference up and the
        // page's list going counts it down again, on the waiting main thread.
        answer->append(std::move(*page.rules));
    }
    return answers;
}
