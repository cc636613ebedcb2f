#include "model/setlist/SetExpansionCounts.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <limits>
#include <memory>

#include <plist/plist.h>

#include "foundation/LWPropertyList.h"
#include "foundation/SupportFolders.h"
#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/SetStorage.h"

const QString SetExpansionCounts::firstDateKey = QStringLiteral("\u25A0_EXP_COUNT_FIRSTDATE");
const QString SetExpansionCounts::setNameKey = QStringLiteral("\u25A0_EXP_COUNT_SETNAME");
const QString SetExpansionCounts::convertedFromKey = QStringLiteral("\u25A0_EXP_CONVERTED_FROM");

namespace {

struct CountsRegistry {
    QHash<const AbbreviationSet*, SetExpansionCounts*> counts;
    QString folder;
    std::optional<QTimeZone> zone;
};

CountsRegistry& countsRegistry() {
    static CountsRegistry r;
    return r;
}

bool safeNameUnit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
           u == u'.' || u == u'_' || u == u'-';
}

// A file name for an ID read as it stands (the older conversion source).
std::optional<QString> safeName(const QString& name) {
    QString safe = name;
    for (QChar& c : safe) {
        if (!safeNameUnit(c)) {
            c = QLatin1Char('_');
        }
    }
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
        return std::nullopt;
    }
    return safe;
}

std::optional<QMap<QString, QString>> readCounts(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    const LWPropertyList::ReadResult read = LWPropertyList::readFile(path);
    if (!read.value || read.value->typeId() != QMetaType::QVariantMap) {
        // Counting starts anew, so the damaged file moves aside rather than
        // being overwritten by the next count.
        const QString reason = read.error.isEmpty() ? QStringLiteral("no dictionary") : read.error;
        const QString aside = LWAppSupport::movedAsidePath(path);
        if (QFile::rename(path, aside)) {
            Logger::logWithLevel(Logger::Warning, "expansion counts file %@ unreadable (%@); moved to %@",
                                 path, reason, aside);
        } else {
            Logger::logWithLevel(Logger::Error, "expansion counts file %@ unreadable (%@) and not moved aside",
                                 path, reason);
        }
        return std::nullopt;
    }
    QMap<QString, QString> dict;
    const QVariantMap map = read.value->toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        dict.insert(it.key(), it.value().toString());
    }
    return dict;
}

}  // namespace

SetExpansionCounts& SetExpansionCounts::forSet(AbbreviationSet& set) {
    SetExpansionCounts*& counts = countsRegistry().counts[&set];
    if (counts == nullptr) {
        counts = new SetExpansionCounts(set);
    }
    return *counts;
}

void SetExpansionCounts::forgetSet(const AbbreviationSet& set) {
    SetExpansionCounts* counts = countsRegistry().counts.take(&set);
    if (counts == nullptr) {
        return;
    }
    if (counts->writeTimer_ != 0) {
        if (SetStorage* storage = SetStorage::shared()) {
            storage->scheduler().cancelTimer(counts->writeTimer_);
        }
        Logger::logWithLevel(Logger::Warning, "expansion counts of a set dropped before their write");
    }
    delete counts;
}

void SetExpansionCounts::flushAllWrites() {
    for (SetExpansionCounts* counts : std::as_const(countsRegistry().counts)) {
        if (counts->writeTimer_ != 0) {
            counts->writeExpansionCounts();
        }
    }
}

void SetExpansionCounts::cancelAllWrites() {
    SetStorage* storage = SetStorage::shared();
    for (SetExpansionCounts* counts : std::as_const(countsRegistry().counts)) {
        if (counts->writeTimer_ != 0 && storage != nullptr) {
            storage->scheduler().cancelTimer(counts->writeTimer_);
        }
        counts->writeTimer_ = 0;
    }
}

QString SetExpansionCounts::countsFolder() {
    if (!countsRegistry().folder.isEmpty()) {
        return countsRegistry().folder;
    }
    return QDir(QMPaths::dataDirectory()).filePath(QStringLiteral("Expansion Counts"));
}

void SetExpansionCounts::setCountsFolder(const QString& folder) {
    countsRegistry().folder = folder;
}

void SetExpansionCounts::setTimeZone(const QTimeZone& zone) {
    countsRegistry().zone = zone;
}

std::optional<QString> SetExpansionCounts::encryptedID(const QString& uniqueID) {
    QString shifted = uniqueID;
    for (qsizetype i = 0; i < shifted.size(); ++i) {
        const char16_t c = shifted[i].unicode();
        if (c >= u'A' && c <= u'Z') {
            shifted[i] = QChar(u'A' + static_cast<char16_t>((i + (c - u'A')) % 26));
        } else if (c >= u'a' && c <= u'z') {
            shifted[i] = QChar(u'A' + static_cast<char16_t>((i + (c - u'a')) % 26));
        }
    }
    const std::optional<QString> safe = safeName(shifted);
    Logger::logWithLevel(Logger::Trace, "ID : %@ / %@", uniqueID.size(), safe.value_or(QString()).size());
    return safe;
}

std::optional<QString> SetExpansionCounts::expansionCountFilePath() {
    const std::optional<QString> name = encryptedID(set_.uniqueID());
    if (!name) {
        return std::nullopt;
    }
    return QDir(countsFolder()).filePath(*name);
}

void SetExpansionCounts::load() {
    if (dict_) {
        return;
    }
    if (const std::optional<QString> path = expansionCountFilePath()) {
        if (auto read = readCounts(*path)) {
            dict_ = std::move(*read);
            return;
        }
    }
    const QString id = set_.uniqueID();
    if (const std::optional<QString> plain = safeName(id)) {
        if (auto read = readCounts(QDir(countsFolder()).filePath(*plain))) {
            Logger::logWithLevel(Logger::Trace, "converted counts from %@", id.size());
            read->insert(convertedFromKey, id);
            dict_ = std::move(*read);
            return;
        }
    }
    dict_.emplace();
}

const QMap<QString, QString>& SetExpansionCounts::expansionCountDict() {
    load();
    return *dict_;
}

QString SetExpansionCounts::dateText(const QDateTime& when) {
    const QTimeZone zone = countsRegistry().zone.value_or(QTimeZone::systemTimeZone());
    const QDateTime local = when.toTimeZone(zone);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10,
                                                                               QLatin1Char('0'));
}

std::optional<QDateTime> SetExpansionCounts::dateFromText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.size() != 25 || trimmed[19] != QLatin1Char(' ')) {
        return std::nullopt;
    }
    const QDateTime clock =
        QDateTime::fromString(trimmed.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QChar sign = trimmed[20];
    bool hoursOk = false;
    bool minutesOk = false;
    const int hours = trimmed.mid(21, 2).toInt(&hoursOk);
    const int minutes = trimmed.mid(23, 2).toInt(&minutesOk);
    if (!clock.isValid() || (sign != QLatin1Char('+') && sign != QLatin1Char('-')) || !hoursOk ||
        !minutesOk) {
        return std::nullopt;
    }
    const int offset = (sign == QLatin1Char('-') ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(clock.date(), clock.time(), QTimeZone(offset));
}

std::uint64_t SetExpansionCounts::leadingCount(const QString& value) {
    qsizetype i = 0;
    while (i < value.size() && value[i].isSpace()) {
        ++i;
    }
    if (i < value.size() && value[i] == QLatin1Char('+')) {
        ++i;
    }
    std::uint64_t count = 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    for (; i < value.size() && value[i] >= QLatin1Char('0') && value[i] <= QLatin1Char('9'); ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(value[i].unicode() - u'0');
        count = count > (most - digit) / 10 ? most : count * 10 + digit;
    }
    return count;
}

void SetExpansionCounts::recordExpansionOfAbbreviation(const QString& abbreviation) {
    load();
    SetStorage* storage = SetStorage::shared();
    if (writeTimer_ != 0 && storage != nullptr) {
        storage->scheduler().cancelTimer(writeTimer_);
        writeTimer_ = 0;
    }
    const auto found = dict_->constFind(abbreviation);
    std::uint64_t count = found == dict_->constEnd() ? 0 : leadingCount(*found);
    if (count < std::numeric_limits<std::uint64_t>::max()) {
        ++count;
    }
    const QString date =
        dateText(storage != nullptr ? storage->scheduler().now() : QDateTime::currentDateTimeUtc());
    const QString value = QStringLiteral("%1;%2").arg(count).arg(date);
    dict_->insert(abbreviation, value);
    Logger::logWithLevel(Logger::Trace, "expansion count: %@", static_cast<qulonglong>(count));
    if (!dict_->contains(firstDateKey)) {
        dict_->insert(firstDateKey, date);
    }
    if (storage == nullptr) {
        writeExpansionCounts();
        return;
    }
    writeTimer_ = storage->scheduler().startTimer(writeDelayMs, [this] {
        writeTimer_ = 0;
        writeExpansionCounts();
    });
}

bool SetExpansionCounts::writeExpansionCounts() {
    load();
    dict_->insert(setNameKey, set_.visibleName());
    if (writeTimer_ != 0) {
        if (SetStorage* storage = SetStorage::shared()) {
            storage->scheduler().cancelTimer(writeTimer_);
        }
        writeTimer_ = 0;
    }
    const std::optional<QString> path = expansionCountFilePath();
    if (!path) {
        Logger::logWithLevel(Logger::Warning, "expansion counts of set %@ not written: no safe file name",
                             set_.uuid());
        return false;
    }
    if (!QMPaths::makePrivateDirectory(countsFolder())) {
        return false;
    }
    plist_t dict = plist_new_dict();
    for (auto it = dict_->constBegin(); it != dict_->constEnd(); ++it) {
        plist_dict_set_item(dict, it.key().toUtf8().constData(),
                            plist_new_string(it.value().toUtf8().constData()));
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    plist_free(dict);
    if (xml == nullptr) {
        return false;
    }
    const QByteArray bytes(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Logger::logWithLevel(Logger::Warning, "expansion counts of set %@ not written", set_.uuid());
        return false;
    }
    return true;
}

std::uint64_t SetExpansionCounts::expansionCountOfAbbreviation(const QString& abbreviation) {
    load();
    const auto found = dict_->constFind(abbreviation);
    return found == dict_->constEnd() ? 0 : leadingCount(*found);
}

std::optional<QDateTime> SetExpansionCounts::lastExpansionOfAbbreviation(
    const QString& abbreviation) {
    load();
    const auto found = dict_->constFind(abbreviation);
    if (found == dict_->constEnd()) {
        return std::nullopt;
    }
    const qsizetype semicolon = found->indexOf(QLatin1Char(';'));
    if (semicolon < 0) {
        return std::nullopt;
    }
    return dateFromText(found->mid(semicolon + 1));
}

std::uint64_t SetExpansionCounts::totalExpansionCount() {
    std::uint64_t total = 0;
    for (const AbbreviationPtr& rule : set_.list()) {
        if (!rule->abbreviation().isEmpty()) {
            const std::uint64_t count = expansionCountOfAbbreviation(rule->abbreviation());
            total = total > std::numeric_limits<std::uint64_t>::max() - count
                        ? std::numeric_limits<std::uint64_t>::max()
                        : total + count;
        }
    }
    return total;
}

std::optional<QDateTime> SetExpansionCounts::firstExpansionDate() {
    load();
    const auto found = dict_->constFind(firstDateKey);
    return found == dict_->constEnd() ? std::nullopt : dateFromText(*found);
}
