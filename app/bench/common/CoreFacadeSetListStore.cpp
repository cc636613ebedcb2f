#include "common/CoreFacadeSetListStore.h"
#include "common/BenchSmoke.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <filesystem>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <quillmate/QuillmateCoreWrapper.h>

namespace bench_setlist {

namespace {

using Wrapper = quillmate::QuillmateCoreWrapper;
constexpr std::size_t pageSize = 500;

QString text(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

double number(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toDouble();
}

QDateTime stamp(const QJsonObject& object, const char* key) {
    return QDateTime::fromString(text(object, key), Qt::ISODateWithMs);
}

std::string iso(const QDateTime& when) {
    return when.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

std::string jsonText(const QString& value) {
    QJsonArray holder{value};
    const QByteArray array = QJsonDocument(holder).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

// A buffer result of the C interface as JSON (the facade's buffer protocol).
template <typename Call>
QJsonDocument jsonResult(Call&& call) {
    const auto text = quillmate::wrapper_detail::text_out(
        quillmate::wrapper_detail::fetch(Wrapper::initialBufferSize, std::forward<Call>(call)));
    if (!text) {
        return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(*text));
}

// Every set of the listing's groups.
QList<QJsonObject> setObjects(const QJsonDocument& answer) {
    QList<QJsonObject> sets;
    const QJsonObject groups = answer.object();
    for (const char* group : {"local_sets", "personal_sets", "team_sets", "sets"}) {
        for (const QJsonValue& entry : groups.value(QLatin1String(group)).toArray()) {
            if (entry.isObject()) {
                sets.append(entry.toObject());
            }
        }
    }
    return sets;
}

QJsonArray rulePage(const std::string& uuid, int from, int to) {
    return jsonResult([&](char* b, std::size_t size) {
               return get_all_quillmate_set_rules(nullptr, uuid.c_str(), false, from, to, b, size);
           }).array();
}

std::string str(const std::string& value) {
    return value;
}
std::string str(const char* value) {
    return value;
}
std::string str(int value) {
    return std::to_string(value);
}
std::string str(double value) {
    return QString::number(value, 'g', 17).toStdString();
}

// Each "{}" of the pattern replaced by the next argument.
template <typename... Args>
std::string fill(std::string pattern, const Args&... args) {
    std::string out;
    std::size_t at = 0;
    const auto put = [&](const std::string& value) {
        const std::size_t hole = pattern.find("{}", at);
        out += pattern.substr(at, hole - at) + value;
        at = hole + 2;
    };
    (put(str(args)), ...);
    return out + pattern.substr(at);
}

std::string padded(int number) {
    std::string digits = std::to_string(number);
    return std::string(12 - std::min<std::size_t>(12, digits.size()), '0') + digits;
}


}  // namespace

ScratchCore::ScratchCore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm_bench_setlist_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    folder_ = pattern;
    ready_ = Wrapper::setQuillmateLocalBaseDir(folder_) == 0;
    Wrapper::setLogLevelLogFileLevel("error", "error");
}

ScratchCore::~ScratchCore() {
    Wrapper::shutDownQuillmate();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> ScratchCore::seed(int setCount, int rulesPerSet) {
    rulesPerSet = bench_smoke::size(rulesPerSet);
    std::vector<std::string> uuids;
    std::string document = fill(R"({"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[)",
                                       Wrapper::localHostUUID());
    int ruleNumber = 0;
    for (int s = 0; s < setCount; ++s) {
        const std::string uuid = "5e7b0000-0000-4000-8000-" + padded(s + 1);
        uuids.push_back(uuid);
        document += fill(
            R"({}{"uuid":"{}","name":"Set {}","timestamp":"2025-01-01T00:00:00.000Z","rank":{},)"
            R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","enabled":true,"rules":[)",
            s == 0 ? "" : ",", uuid, s + 1, s + 1);
        for (int r = 0; r < rulesPerSet; ++r) {
            ++ruleNumber;
            document += fill(
                R"({}{"uuid":"7a1e0000-0000-4000-8000-{}","timestamp":"2025-01-01T00:00:00.000Z",)"
                R"("rank":0,"abbreviation":"w{}x{}","abbreviation_type":"text/plain",)"
                R"("expansion_type":"text/plain","enabled":true,)"
                R"("expansion":"Expansion number {} of set {}, with a few more words to read"})",
                r == 0 ? "" : ",", padded(ruleNumber), s, r, r, s);
        }
        document += "]}";
    }
    document += "]}";
    if (!Wrapper::saveQuillmateModel(document)) {
        uuids.clear();
    }
    return uuids;
}

std::size_t listEveryRule() {
    std::size_t rules = 0;
    const QJsonDocument sets = jsonResult(
        [](char* b, std::size_t size) { return get_all_quillmate_sets(nullptr, false, b, size); });
    for (const QJsonObject& set : setObjects(sets)) {
        const std::string uuid = text(set, "uuid").toStdString();
        const int count = Wrapper::countOfRulesInSetIncludeDeleted(uuid, false);
        for (int from = 0; from < count; from += static_cast<int>(pageSize)) {
            rules += static_cast<std::size_t>(rulePage(uuid, from, from + static_cast<int>(pageSize)).size());
        }
    }
    return rules;
}

SetListFetch CoreFacadeSetListStore::fetchSets() {
    SetListFetch fetch;
    const QJsonDocument answer = jsonResult(
        [](char* b, std::size_t size) { return get_all_quillmate_sets(nullptr, false, b, size); });
    if (!answer.isObject()) {
        fetch.status = SetListFetch::Status::Failed;
        fetch.error = QStringLiteral("the core answered nothing");
        return fetch;
    }
    for (const QJsonObject& record : setObjects(answer)) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setUuid(text(record, "uuid"));
        set->setUniqueID(text(record, "external_id").isEmpty() ? text(record, "uuid")
                                                                : text(record, "external_id"));
        set->setRank(number(record, "rank"));
        set->setTimestamp(stamp(record, "timestamp"));
        set->setVisibleName(text(record, "name"));
        fetch.sets.append(set);
    }
    std::stable_sort(fetch.sets.begin(), fetch.sets.end(),
                     [](const AbbreviationSetPtr& a, const AbbreviationSetPtr& b) { return a->rank() < b->rank(); });
    fetch.status = fetch.sets.isEmpty() ? SetListFetch::Status::Empty : SetListFetch::Status::Sets;
    return fetch;
}

std::optional<QList<AbbreviationPtr>> CoreFacadeSetListStore::fetchRules(const AbbreviationSet& set) {
    const std::string uuid = set.uuid().toStdString();
    const int count = Wrapper::countOfRulesInSetIncludeDeleted(uuid, false);
    if (count < 0) {
        return std::nullopt;
    }
    QList<AbbreviationPtr> rules;
    rules.reserve(count);
    for (int from = 0; from < count; from += static_cast<int>(pageSize)) {
        ++calls.rulePages;
        const QJsonArray page = rulePage(uuid, from, from + static_cast<int>(pageSize));
        for (const QJsonValue& entry : page) {
            if (!entry.isObject()) {
                continue;
            }
            const QJsonObject record = entry.toObject();
            AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(text(record, "abbreviation"), QString());
            rule->setStoredExpansionSha(text(record, "expansion_sha"));
            rule->setRank(number(record, "rank"));
            rule->setUuid(text(record, "uuid"));
            rule->setMustSave(false);
            rule->setTimestamp(stamp(record, "timestamp"));
            rule->setBaseTimestamp({});
            if (keepListedExpansions && text(record, "expansion_encoding") == QLatin1String("binary")) {
                rule->installFetchedBlobData(text(record, "expansion").toUtf8());
            }
            rules.append(rule);
        }
    }
    return rules;
}

SetSaveAnswer CoreFacadeSetListStore::saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) {
    ++calls.saves;
    std::string document = fill(
        R"({"timestamp":"{}","host_uuid":"{}","sets":[{"uuid":"{}","name":{},"timestamp":"{}",)"
        R"("rank":{},"rule_type":"abbreviation_rules","purpose":"shortcut_expansion","enabled":true,)",
        iso(set.timestamp()), Wrapper::localHostUUID(), set.uuid().toStdString(), jsonText(set.visibleName()),
        iso(set.timestamp()), set.rank());
    if (set.baseTimestamp().isValid()) {
        document += fill(R"("base_timestamp":"{}",)", iso(set.baseTimestamp()));
    }
    document += R"("rules":[)";
    bool first = true;
    for (const AbbreviationPtr& rule : rules) {
        document += fill(
            R"({}{"uuid":"{}","timestamp":"{}",{}"rank":{},"abbreviation":{},"abbreviation_type":"text/plain",)"
            R"("expansion_type":"text/plain","enabled":true,"expansion":{}})",
            first ? "" : ",", rule->uuid().toStdString(), iso(rule->timestamp()),
            rule->baseTimestamp().isValid() ? fill(R"("base_timestamp":"{}",)", iso(rule->baseTimestamp()))
                                            : std::string(),
            rule->rank(), jsonText(rule->abbreviation()), jsonText(rule->expansionString()));
        first = false;
    }
    document += "]}]}";
    const auto answer = Wrapper::saveQuillmateModel(document);
    return answer ? SetSaveAnswer::confirm() : SetSaveAnswer::refuse(QStringLiteral("the core refused the save"));
}

SetSaveAnswer CoreFacadeSetListStore::writeTombstones(const QList<RuleTombstone>& tombstones) {
    std::string document = fill(R"({"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","rules":[)",
                                       Wrapper::localHostUUID());
    bool first = true;
    for (const RuleTombstone& tombstone : tombstones) {
        document += fill(R"({}{"uuid":"{}","set_uuid":"{}","timestamp":"{}","base_timestamp":"{}","deleted":true})",
                                first ? "" : ",", tombstone.uuid.toStdString(), tombstone.setUuid.toStdString(),
                                iso(tombstone.timestamp), iso(tombstone.baseTimestamp));
        first = false;
    }
    document += "]}";
    return Wrapper::saveQuillmateModel(document) ? SetSaveAnswer::confirm()
                                                 : SetSaveAnswer::refuse(QStringLiteral("the core refused the tombstones"));
}

QHash<QString, QByteArray> CoreFacadeSetListStore::fetchBlobs(const QStringList& shas) {
    // The facade reads one digest per call: the batch is one pass here.
    ++calls.blobBatches;
    QHash<QString, QByteArray> found;
    for (const QString& sha : shas) {
        ++calls.blobs;
        if (const auto data = Wrapper::getBlobData(sha.toStdString())) {
            found.insert(sha, QByteArray(reinterpret_cast<const char*>(data->data()),
                                         static_cast<qsizetype>(data->size())));
        }
    }
    return found;
}

}  // namespace bench_setlist
