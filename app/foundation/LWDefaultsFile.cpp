#include "foundation/LWDefaultsFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/QMPaths.h"
#include "foundation/StartFile.h"

namespace LWDefaultsFile {

namespace {

const QString tagDouble = QStringLiteral("$double");
const QString tagData = QStringLiteral("$data");
const QString tagDate = QStringLiteral("$date");
const QString tagDict = QStringLiteral("$dict");

QJsonObject encodeMap(const QVariantMap& map) {
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        object.insert(it.key(), encodeValue(it.value()));
    }
    return object;
}

std::optional<QVariantMap> decodeMap(const QJsonObject& object) {
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<QVariant> value = decodeValue(it.value());
        if (!value) {
            return std::nullopt;
        }
        map.insert(it.key(), *value);
    }
    return map;
}

// The JSON text of one value on one line.
QByteArray compact(const QJsonValue& value) {
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

}  // namespace

QJsonValue encodeValue(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return QJsonValue(value.toLongLong());
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            if (value.toULongLong() <= static_cast<qulonglong>(LLONG_MAX)) {
                return QJsonValue(value.toLongLong());
            }
            return QJsonObject{{tagDouble, value.toDouble()}};
        case QMetaType::Float:
        case QMetaType::Double: {
            const double number = value.toDouble();
            if (std::isnan(number)) {
                return QJsonObject{{tagDouble, QStringLiteral("nan")}};
            }
            if (std::isinf(number)) {
                return QJsonObject{
                    {tagDouble, number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf")}};
            }
            if (number == std::trunc(number)) {
                return QJsonObject{{tagDouble, number}};
            }
            return number;
        }
        case QMetaType::QByteArray:
            return QJsonObject{{tagData, QString::fromLatin1(value.toByteArray().toBase64())}};
        case QMetaType::QDateTime:
            return QJsonObject{{tagDate, value.toDateTime().toString(Qt::ISODateWithMs)}};
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            QJsonArray array;
            for (const QVariant& item : value.toList()) {
                array.append(encodeValue(item));
            }
            return array;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            const QVariantMap map = value.toMap();
            const QJsonObject object = encodeMap(map);
            const bool needsTag = std::any_of(map.keyBegin(), map.keyEnd(), [](const QString& k) {
                return k.startsWith(QLatin1Char('$'));
            });
            if (needsTag) {
                return QJsonObject{{tagDict, object}};
            }
            return object;
        }
        default:
            break;
    }
    if (!value.isValid()) {
        return QJsonValue(QJsonValue::Null);
    }
    return value.toString();
}

std::optional<QVariant> decodeValue(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return QVariant(value.toString());
        case QJsonValue::Bool:
            return QVariant(value.toBool());
        case QJsonValue::Double: {
            // Qt keeps integral numbers without a fraction as integers.
            const QVariant number = value.toVariant();
            if (number.typeId() == QMetaType::LongLong) {
                return number;
            }
            return QVariant(value.toDouble());
        }
        case QJsonValue::Array: {
            QVariantList list;
            for (const QJsonValue& item : value.toArray()) {
                std::optional<QVariant> decoded = decodeValue(item);
                if (!decoded) {
                    return std::nullopt;
                }
                list.append(*decoded);
            }
            return QVariant(list);
        }
        case QJsonValue::Object: {
            const QJsonObject object = value.toObject();
            if (object.size() == 1) {
                const QString tag = object.begin().key();
                const QJsonValue inner = object.begin().value();
                if (tag == tagDouble) {
                    if (inner.isDouble()) {
                        return QVariant(inner.toDouble());
                    }
                    const QString text = inner.toString();
                    if (text == QLatin1String("nan")) {
                        return QVariant(std::nan(""));
                    }
                    if (text == QLatin1String("inf") || text == QLatin1String("-inf")) {
                        return QVariant(text.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL);
                    }
                    return std::nullopt;
                }
                if (tag == tagData) {
                    if (!inner.isString()) {
                        return std::nullopt;
                    }
                    auto decoded = QByteArray::fromBase64Encoding(
                        inner.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                    if (!decoded) {
                        return std::nullopt;
                    }
                    return QVariant(*decoded);
                }
                if (tag == tagDate) {
                    const QDateTime date =
                        QDateTime::fromString(inner.toString(), Qt::ISODateWithMs);
                    if (!date.isValid()) {
                        return std::nullopt;
                    }
                    return QVariant(date);
                }
                if (tag == tagDict) {
                    if (!inner.isObject()) {
                        return std::nullopt;
                    }
                    std::optional<QVariantMap> map = decodeMap(inner.toObject());
                    return map ? std::optional<QVariant>(QVariant(*map)) : std::nullopt;
                }
            }
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.key().startsWith(QLatin1Char('$'))) {
                    return std::nullopt;  // an unknown tag: written by a newer version or damaged
                }
            }
            std::optional<QVariantMap> map = decodeMap(object);
            return map ? std::optional<QVariant>(QVariant(*map)) : std::nullopt;
        }
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    return std::nullopt;
}

QByteArray encode(const QVariantMap& values) {
    QByteArray out = "{\n";
    qsizetype index = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it, ++index) {
        out += "    ";
        out += compact(QJsonValue(it.key()));
        out += ": ";
        out += compact(encodeValue(it.value()));
        if (index + 1 < values.size()) {
            out += ',';
        }
        out += '\n';
    }
    out += "}\n";
    return out;
}

namespace {

// Counts a problem; its text is made only while problems are still named
// (a file of millions of bad lines must not build millions of texts).
template <typename MakeText>
void addSettingsProblem(Decoded& decoded, MakeText&& makeText) {
    ++decoded.problemCount;
    if (decoded.problems.size() < kNamedProblems) {
        decoded.problems.append(makeText());
    }
}

QString shownSettingKey(const QString& key) {
    if (key.size() <= kShownKeyLength) {
        return key;
    }
    return QStringLiteral("%1… (%2 characters)").arg(key.left(kShownKeyLength)).arg(key.size());
}

void addUnreadableValue(Decoded& decoded, const QString& key) {
    addSettingsProblem(decoded, [&key] {
        return QStringLiteral("the value of \"%1\" cannot be read").arg(shownSettingKey(key));
    });
}

// Whether a line can be an entry at all: a complete key string followed by a
// colon. Most lines of a damaged file are not, and are told without asking
// the JSON parser (a file of millions of such lines is read in a moment).
bool mayBeSettingsEntry(QByteArrayView line) {
    qsizetype i = 1;
    for (; i < line.size(); ++i) {
        if (line.at(i) == '\\') {
            ++i;
        } else if (line.at(i) == '"') {
            break;
        }
    }
    if (i >= line.size()) {
        return false;
    }
    for (++i; i < line.size(); ++i) {
        if (line.at(i) != ' ' && line.at(i) != '\t') {
            return line.at(i) == ':';
        }
    }
    return false;
}

}  // namespace

Decoded decode(const QByteArray& bytes) {
    Decoded result;
    if (bytes.trimmed().isEmpty()) {
        return result;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            std::optional<QVariant> value = decodeValue(it.value());
            if (value) {
                result.values.insert(it.key(), *value);
            } else {
                addUnreadableValue(result, it.key());
            }
        }
        return result;
    }
    if (error.error == QJsonParseError::NoError) {
        addSettingsProblem(result,
                           [] { return QStringLiteral("the file does not hold a dictionary of settings"); });
        return result;
    }
    addSettingsProblem(result, [&error] {
        return QStringLiteral("the file is no valid JSON (%1 at byte %2)")
            .arg(error.errorString())
            .arg(error.offset);
    });
    // Salvage: every line that is a key and its value on its own, the form this
    // store writes, keeps its value. The lines are read in place, never copied
    // into a list of their own.
    const QByteArrayView all(bytes);
    qsizetype lineNumber = 0;
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            end = all.size();
        }
        ++lineNumber;
        QByteArrayView line = all.sliced(start, end - start).trimmed();
        start = end + 1;
        if (!line.startsWith('"')) {
            continue;
        }
        if (line.endsWith(',')) {
            line = line.chopped(1);
        }
        QJsonParseError lineError{};
        const QJsonDocument entry =
            mayBeSettingsEntry(line)
                ? QJsonDocument::fromJson("{" + line.toByteArray() + "}", &lineError)
                : QJsonDocument();
        if (!entry.isObject() || lineError.error != QJsonParseError::NoError ||
            entry.object().size() != 1) {
            addSettingsProblem(result,
                               [lineNumber] { return QStringLiteral("line %1 cannot be read").arg(lineNumber); });
            continue;
        }
        const QString key = entry.object().begin().key();
        std::optional<QVariant> value = decodeValue(entry.object().begin().value());
        if (value) {
            result.values.insert(key, *value);
        } else {
            addUnreadableValue(result, key);
        }
    }
    return result;
}

QString problemSummary(const Decoded& decoded) {
    QString summary = decoded.problems.join(QStringLiteral("; "));
    const qsizetype more = decoded.problemCount - decoded.problems.size();
    if (more > 0) {
        summary += QStringLiteral(" and %1 more problem%2").arg(more).arg(more == 1 ? "" : "s");
    }
    return summary;
}

namespace {

QString besideName(const QString& path, const QString& what) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString name = path + QLatin1Char('.') + what + QLatin1Char('-') + stamp;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) {
        name = path + QStringLiteral(".%1-%2-%3").arg(what, stamp).arg(n);
    }
    return name;
}

}  // namespace

QString keepCopy(const QString& path) {
    const QString copy = besideName(path, QStringLiteral("damaged"));
    if (!QFile::copy(path, copy)) {
        return {};
    }
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return copy;
}

QString keepBytes(const QString& path, const QByteArray& bytes) {
    const QString copy = besideName(path, QStringLiteral("damaged"));
    // Made for the user alone, never through a link someone placed there.
    const int fd = ::open(QFile::encodeName(copy).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return {};
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) {
            break;
        }
        written += n;
    }
    ::close(fd);
    if (written != bytes.size()) {
        QFile::remove(copy);
        return {};
    }
    return copy;
}

Loaded load(const QString& path) {
    Loaded loaded;
    QFile file(path);
    QString why;
    switch (StartFile::openForReading(path, maxFileBytes, file, &why)) {
        case StartFile::Opened::Open:
            break;
        case StartFile::Opened::Missing:
            return loaded;
        case StartFile::Opened::Refused:
            loaded.refused = true;
            loaded.refusal = why;
            return loaded;
        case StartFile::Opened::Unreadable:
            loaded.unreadable = true;
            loaded.problem = QStringLiteral(
                                 "The settings file %1 cannot be read (%2); it is left "
                                 "untouched and settings changes are not saved.")
                                 .arg(path, why);
            return loaded;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    loaded.bytes = bytes;
    if (bytes.trimmed().isEmpty()) {
        // This store never writes an empty file (an empty set of settings is
        // "{}"): it was cut short, and every setting is back at its default.
        loaded.problem = QStringLiteral(
                             "The settings file %1 was empty, so every setting is back at its "
                             "default value; it was written anew.")
                             .arg(path);
        return loaded;
    }
    Decoded decoded = decode(bytes);
    loaded.values = std::move(decoded.values);
    if (decoded.problemCount == 0) {
        return loaded;
    }
    // Keep the damaged file beside the new one, so that what could not be read
    // can still be recovered by hand.
    loaded.damagedCopy = keepCopy(path);
    loaded.problem =
        QStringLiteral("The settings file %1 is damaged: %2. %3 settings were kept%4.")
            .arg(path, problemSummary(decoded))
            .arg(loaded.values.size())
            .arg(loaded.damagedCopy.isEmpty()
                     ? QString()
                     : QStringLiteral("; the damaged file was kept as %1").arg(loaded.damagedCopy));
    return loaded;
}

void setAside(const QString& path, Loaded& loaded) {
    const QString aside = besideName(path, QStringLiteral("set-aside"));
    if (!QFile::rename(path, aside)) {
        loaded.refused = false;
        loaded.unreadable = true;
        loaded.problem = QStringLiteral(
                             "The settings file %1 cannot be used (%2) and could not be moved "
                             "aside; it is left untouched, Quillmate starts with its default "
                             "settings and settings changes are not saved.")
                             .arg(path, loaded.refusal);
        return;
    }
    loaded.damagedCopy = aside;
    loaded.problem = QStringLiteral(
                         "The settings file %1 cannot be used (%2). It was set aside as %3, "
                         "and Quillmate starts with its default settings: no setting was kept.")
                         .arg(path, loaded.refusal, aside);
}

QString save(const QString& path, const QVariantMap& values) {
    const QFileInfo info(path);
    if (!QMPaths::makePrivateDirectory(info.absolutePath())) {
        return QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    }
    // The new file takes over the permissions of the one it replaces: make
    // sure that one exists and is the user's alone before the first save.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    const QByteArray bytes = encode(values);
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return {};
}

}  // namespace LWDefaultsFile
