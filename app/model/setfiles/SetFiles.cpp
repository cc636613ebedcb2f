#include "model/setfiles/SetFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <sys/stat.h>

#include <fcntl.h>

#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetArchive.h"

namespace SetFiles {
namespace {

using Set = AbbreviationSet;

constexpr qsizetype maxFileBytes = 64 * 1024 * 1024;
// Plain expansions longer than this go into a data file of their own.
constexpr qsizetype inlineExpansionLimit = 120;

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

QByteArray scrambledArchive(const QVariantMap& top) {
    QByteArray data = KeyedArchive::encode(top);
    ArchiveScrambler::prepareArchiveData(data);
    return data;
}

void setFolderDate(const QString& path, const QDateTime& date) {
    if (!date.isValid()) {
        return;
    }
    const qint64 ms = date.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
    // A failure is of no consequence: the date only tells when it was written.
    (void)::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

ReadResult decodeArchive(QByteArray archive, const QString& bundlePath, Origin origin) {
    ReadResult result;
    ArchiveScrambler::prepareArchiveData(archive);
    const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(archive, SetArchive::setArchiveLimits());
    if (!decoded.ok()) {
        result.error = decoded.error;
        return result;
    }
    result.set = SetArchive::decodeSet(decoded.top.value(QStringLiteral("set")), bundlePath, &result.error);
    if (result.set && origin == Origin::Foreign) {
        const QVariantMap options = result.set->setOptions();
        const QVariantMap kept = optionsWithoutLocalKeys(options);
        for (auto it = options.cbegin(); it != options.cend(); ++it) {
            if (!kept.contains(it.key())) {
                result.set->setOptionForKeyWithSaving(QVariant(), it.key(), false);
            }
        }
    }
    return result;
}

}  // namespace

QVariantMap optionsWithoutLocalKeys(const QVariantMap& options) {
    static const QStringList localOnly = {
        Set::publishKey,
        Set::publicationScriptKey,
        Set::usePublicationScriptKey,
        Set::subscribeKey,
        Set::subscriptionPausedKey,
        Set::subscriptionModDateKey,
        Set::lastImportDateKey,
        Set::importHeaderLengthKey,
        Set::fileStampKey,
        Set::serverStampKey,
        Set::lastSubscriptionCheckDateKey,
        Set::subscriptionOverriddenCheckIntervalKey,
        Set::failedSubscriptionChecksKey,
        Set::subscriptionCheckFailureKey,
        Set::lastFailureNotificationDateKey,
        Set::editionKey,
        Set::launchKey,
    };
    QVariantMap cleaned = options;
    for (const QString& key : localOnly) {
        cleaned.remove(key);
    }
    return cleaned;
}

QByteArray editionHeaderWithDate(const Set& set, const QDateTime& date) {
    QString value;
    if (date.isValid()) {
        value = SetArchive::defaultFormatText(date);
    } else if (const QVariant stored = set.optionForKey(Set::publicationDateKey); stored.isValid()) {
        const QDateTime parsed = stored.typeId() == QMetaType::QDateTime
                                     ? stored.toDateTime()
                                     : SetArchive::dateWithDefaultFormat(stored.toString());
        value = parsed.isValid() ? SetArchive::defaultFormatText(parsed) : stored.toString();
    } else {
        value = SetArchive::defaultFormatText(QDateTime::currentDateTimeUtc());
    }
    const QByteArray header =
        QStringLiteral("{\n    publicationDate = %1;\n}").arg(LWPropertyList::quotedString(value)).toUtf8();
    const QByteArray prefix = QByteArray("EDITION") + QByteArray::number(header.size()).rightJustified(4, '0');
    Logger::logWithLevel(Logger::Trace, "edition prefix: %@", QString::fromLatin1(prefix));
    return prefix + header;
}

bool exportCompact(Set& set, const QString& path, const QDateTime& date, QString* error) {
    Logger::logWithLevel(Logger::Trace, "exportCompact with date %@",
                         date.isValid() ? SetArchive::defaultFormatText(date) : QStringLiteral("(none)"));
    const QVariantMap options = set.cleanOptions().value_or(set.setOptions());
    QByteArray bytes = scrambledArchive({{QStringLiteral("set"), SetArchive::encodeSet(set, options)}});
    if (path.endsWith(QLatin1String(".qmpubset"))) {
        bytes.prepend(editionHeaderWithDate(set, date));
    }
    if (!writeAtomically(path, bytes, error)) {
        Logger::logWithLevel(Logger::Trace, "Could not export set %@", set.uuid());
        return false;
    }
    return true;
}

bool exportQmset(Set& set, const QString& bundlePath, const QDateTime& date, QString* error) {
    QDir bundle(bundlePath);
    if (!bundle.exists() && !QDir().mkpath(bundlePath)) {
        if (error != nullptr) {
            *error = QStringLiteral("the folder could not be created");
        }
        return false;
    }
    bool ok = true;
    for (const AbbreviationPtr& rule : set.list()) {
        rule->setContainingSetTemporarily(&set);
        const std::optional<QString> text = rule->expansion();
        const bool hasContent = (rule->picture() && !rule->picture()->isNull()) || text ||
                                rule->formattedExpansionData();
        const bool standsBeside = rule->expansionType() != Abbreviation::PlainType ||
                                  (text && text->size() > inlineExpansionLimit);
        if (!hasContent || !standsBeside) {
            continue;
        }
        quint32 number = 0;
        QString name;
        do {
            number = QRandomGenerator::global()->bounded(1u, 0x80000000u);
            name = QStringLiteral("X%1").arg(number, 8, 16, QLatin1Char('0')).toUpper();
        } while (bundle.exists(name));
        QVariantMap dict{{QStringLiteral("exp ID"), static_cast<qint64>(number)}};
        const QVariant encoded = SetArchive::encodeRule(*rule);
        const ArchivedFields& fields = KeyedArchive::asObject(encoded)->fields;
        if (rule->expansionType() == Abbreviation::PictureType && fields.contains(QStringLiteral("picture"))) {
            dict.insert(QStringLiteral("Picture"), fields.value(QStringLiteral("picture")));
        } else if (rule->expansionType() == Abbreviation::FormattedType &&
                   fields.contains(QStringLiteral("formatted"))) {
            dict.insert(QStringLiteral("Formatted"), fields.value(QStringLiteral("formatted")));
        } else if (text) {
            dict.insert(QStringLiteral("Expansion"), *text);
        }
        ok = writeAtomically(bundle.filePath(name), scrambledArchive({{QStringLiteral("root"), dict}}), error) && ok;
    }
    ok = writeAtomically(bundle.filePath(QStringLiteral("Index")),
                         scrambledArchive({{QStringLiteral("set"), SetArchive::encodeSet(set, set.setOptions())}}),
                         error) &&
         ok;
    Logger::logWithLevel(Logger::Info, "Exporting Quil set was%@ successful!",
                         ok ? QString() : QStringLiteral(" not"));
    setFolderDate(bundlePath, date);
    return ok;
}

bool exportByName(Set& set, const QString& path, qint64 subscriptionCheckInterval) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (path.endsWith(QLatin1String(".qmset"))) {
        exportQmset(set, path, now);
        return true;
    }
    if (path.endsWith(QLatin1String(".qmimport")) || path.endsWith(QLatin1String(".qmpubset"))) {
        const QVariant before = set.optionForKey(Set::subscriptionCheckIntervalKey);
        const bool published = path.endsWith(QLatin1String(".qmpubset"));
        if (published) {
            set.setOptionForKeyWithSaving(QString::number(subscriptionCheckInterval),
                                          Set::subscriptionCheckIntervalKey, false);
        }
        exportCompact(set, path, now);
        if (published) {
            set.setOptionForKeyWithSaving(before, Set::subscriptionCheckIntervalKey, false);
        }
        return true;
    }
    return false;
}

EditionSplit splitEditionHeader(const QByteArray& data) {
    EditionSplit split;
    split.archive = data;
    if (data.size() < 11 || !data.startsWith("EDITION")) {
        return split;
    }
    qint64 length = 0;
    for (qsizetype i = 7; i < 11; ++i) {
        const char c = data.at(i);
        if (c < '0' || c > '9') {
            return split;
        }
        length = length * 10 + (c - '0');
    }
    if (length <= 0) {
        return split;
    }
    split.length = length;
    if (11 + length > data.size()) {
        split.status = EditionSplit::Status::PastEnd;
        split.archive.clear();
        return split;
    }
    split.status = EditionSplit::Status::Header;
    const LWPropertyList::ReadResult header = LWPropertyList::read(data.mid(11, length));
    if (header.value && header.value->typeId() == QMetaType::QVariantMap) {
        split.header = header.value->toMap();
    } else {
        Logger::logWithLevel(Logger::Info, "The edition header (%@ bytes) does not parse", length);
    }
    split.archive = data.mid(11 + length);
    return split;
}

ReadResult readCompactData(const QByteArray& bytes, Origin origin) {
    if (bytes.size() > maxFileBytes) {
        return {nullptr, {}, QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes)};
    }
    EditionSplit split = splitEditionHeader(bytes);
    if (split.status == EditionSplit::Status::PastEnd) {
        return {nullptr, {}, QStringLiteral("the edition header is longer than the data")};
    }
    ReadResult result = decodeArchive(std::move(split.archive), QString(), origin);
    result.edition = std::move(split.header);
    result.editionLength = split.status == EditionSplit::Status::Header ? split.length : 0;
    return result;
}

ReadResult readArchiveData(const QByteArray& bytes, Origin origin) {
    if (bytes.size() > maxFileBytes) {
        return {nullptr, {}, QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes)};
    }
    return decodeArchive(bytes, QString(), origin);
}

ReadResult readCompactFile(const QString& path, Origin origin) {
    QFile file(path);
    // Only a regular file (links followed): a pipe or a device would block
    // or never end.
    if (!QFileInfo(path).isFile()) {
        return {nullptr, {}, QStringLiteral("not a regular file")};
    }
    if (file.size() > maxFileBytes) {
        return {nullptr, {}, QStringLiteral("the file is larger than %1 bytes").arg(maxFileBytes)};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {nullptr, {}, file.errorString()};
    }
    return readCompactData(file.readAll(), origin);
}

ReadResult readBundle(const QString& bundlePath, Origin origin) {
    QFile index(QDir(bundlePath).filePath(QStringLiteral("Index")));
    if (!QFileInfo(index.fileName()).isFile() || index.size() > maxFileBytes || !index.open(QIODevice::ReadOnly)) {
        Logger::logWithLevel(Logger::Trace, "AbbreviationSet: Cannot read qmset file");
        return {nullptr, {}, QStringLiteral("the set's index cannot be read")};
    }
    const QByteArray bytes = index.readAll();
    ReadResult result = decodeArchive(bytes, bundlePath, origin);
    if (!result.set) {
        Logger::logWithLevel(Logger::Trace, "Could not read qmset; try old version (%@)", result.error);
        QByteArray plain = bytes;
        // The older form is not scrambled: scramble it so that decoding undoes it.
        ArchiveScrambler::prepareArchiveData(plain);
        ReadResult old = decodeArchive(plain, bundlePath, origin);
        if (old.set) {
            return old;
        }
    }
    return result;
}

}  // namespace SetFiles
