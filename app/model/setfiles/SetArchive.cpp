#include "model/setfiles/SetArchive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUuid>

#include "foundation/Logger.h"
#include "model/RuleModelServices.h"

namespace SetArchive {

const QString setClassName = QStringLiteral("AbbreviationSet");
const QString ruleClassName = QStringLiteral("Abbreviation");

namespace {

const QString kExpansion = QStringLiteral("Expansion");
const QString kFormatted = QStringLiteral("Formatted");
const QString kPicture = QStringLiteral("Picture");

QString caseText(int meaning) {
    switch (meaning) {
        case Abbreviation::CaseIgnore:
            return QStringLiteral("ignore");
        case Abbreviation::CaseApply:
            return QStringLiteral("apply");
        default:
            return QStringLiteral("match");
    }
}

QString uuidText(const QVariant& value) {
    if (value.typeId() == QMetaType::QUuid) {
        return value.toUuid().toString(QUuid::WithoutBraces).toLower();
    }
    if (value.typeId() == QMetaType::QString) {
        const QUuid parsed = QUuid::fromString(value.toString());
        return parsed.isNull() ? QString() : parsed.toString(QUuid::WithoutBraces).toLower();
    }
    return {};
}

// The rules of a set mostly share one host: its text is made once.
struct RuleHostTexts {
    QUuid last;
    QString text;
    QString textOf(const QVariant& value) {
        if (value.typeId() != QMetaType::QUuid) {
            return uuidText(value);
        }
        const QUuid uuid = value.toUuid();
        if (uuid != last || text.isEmpty()) {
            last = uuid;
            text = uuidText(value);
        }
        return text;
    }
};

AbbreviationPtr decodeRuleWithHosts(const ArchivedObject& object, const QString& bundlePath, RuleHostTexts& hosts);

QVariant uuidValue(const QString& text) {
    const QUuid uuid = QUuid::fromString(text);
    return uuid.isNull() ? QVariant() : QVariant(uuid);
}

QDateTime dateValue(const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime) {
        return value.toDateTime();
    }
    if (value.typeId() == QMetaType::QString) {
        return dateWithDefaultFormat(value.toString());
    }
    return {};
}

// A data file of a legacy bundle: a plain name inside the bundle, never a
// path that leads elsewhere.
QString dataFilePath(const QString& bundlePath, const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9 ._-]{1,64}$"));
    if (bundlePath.isEmpty() || !plain.match(name).hasMatch() || name.startsWith(QLatin1Char('.'))) {
        return {};
    }
    return QDir(bundlePath).filePath(name);
}

void readDataFile(Abbreviation& rule, const QString& path) {
    QFile file(path);
    // Only a regular file: a pipe or a device named by a bundle would block.
    if (!QFileInfo(path).isFile() || file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly)) {
        Logger::logWithLevel(Logger::Trace, "Could not read expansion data for rule %@ from %@", rule.uuid(),
                             path);
        return;
    }
    QByteArray data = file.readAll();
    ArchiveScrambler::prepareArchiveData(data);
    KeyedArchive::Limits limits;
    const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(data, limits);
    const QVariantMap dict = decoded.top.value(QStringLiteral("root")).toMap();
    if (!decoded.ok() || dict.isEmpty()) {
        Logger::logWithLevel(Logger::Trace, "exception while reading expansion data: %@", decoded.error);
        return;
    }
    if (dict.contains(kPicture)) {
        QImage image;
        image.loadFromData(dict.value(kPicture).toByteArray());
        rule.setExpansionType(Abbreviation::PictureType);
        rule.setPictureWithSavingBlob(image, true);
    } else if (dict.contains(kFormatted)) {
        rule.setExpansionType(Abbreviation::FormattedType);
        rule.setFormattedExpansionDataWithSavingBlob(dict.value(kFormatted).toByteArray(), true);
    } else if (dict.contains(kExpansion)) {
        rule.setExpansionType(Abbreviation::PlainType);
        rule.setExpansionWithSavingBlob(dict.value(kExpansion).toString(), true);
    }
}

}  // namespace

KeyedArchive::Limits setArchiveLimits() {
    KeyedArchive::Limits limits;
    limits.allowedClasses = {setClassName, ruleClassName};
    return limits;
}

QString defaultFormatText(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QDateTime dateWithDefaultFormat(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) ?([+-])(\d{2}):?(\d{2})$)"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return {};
    }
    QDateTime date = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!date.isValid()) {
        return {};
    }
    date.setTimeSpec(Qt::UTC);
    const int offset = (match.captured(3).toInt() * 60 + match.captured(4).toInt()) * 60;
    return date.addSecs(match.captured(2) == QLatin1String("+") ? -offset : offset);
}

QVariant encodeRule(const Abbreviation& rule) {
    rule.adjustStatus();
    ArchivedObject object;
    object.className = ruleClassName;
    ArchivedFields& f = object.fields;
    f.insert(QStringLiteral("abbreviation"), rule.abbreviation());
    f.insert(QStringLiteral("case"), caseText(rule.caseMeaning()));
    f.insert(QStringLiteral("type"), static_cast<qint64>(rule.expansionType()));
    f.insert(QStringLiteral("status"), static_cast<qint64>(rule.status()));
    if (rule.wholeWord()) {
        f.insert(QStringLiteral("whole word"), true);
    }
    if (rule.chainWithPrevious()) {
        f.insert(QStringLiteral("chainPrev"), true);
    }
    if (rule.chainWithNext()) {
        f.insert(QStringLiteral("chainNext"), true);
    }
    if (rule.isStrikeThrough()) {
        f.insert(QStringLiteral("strikeThrough"), true);
    }
    if (rule.manualCaseMeaning() != rule.caseMeaning()) {
        f.insert(QStringLiteral("manual case"), caseText(rule.manualCaseMeaning()));
    }
    if (rule.manualWholeWord() != rule.wholeWord()) {
        f.insert(QStringLiteral("manual whole word"), rule.manualWholeWord());
    }
    if (!rule.storedDateLanguage().isEmpty()) {
        f.insert(QStringLiteral("language"), rule.storedDateLanguage());
    }
    if (!rule.uuid().isEmpty()) {
        f.insert(QStringLiteral("uuid"), uuidValue(rule.uuid()));
    }
    if (!rule.hostUuid().isEmpty()) {
        f.insert(QStringLiteral("hostUuid"), uuidValue(rule.hostUuid()));
    }
    f.insert(QStringLiteral("rank"), rule.rank());
    if (rule.timestamp().isValid()) {
        f.insert(QStringLiteral("timestamp"), rule.timestamp());
    }
    if (rule.baseTimestamp().isValid()) {
        f.insert(QStringLiteral("baseTimestamp"), rule.baseTimestamp());
    }
    switch (rule.expansionType()) {
        case Abbreviation::PictureType:
            if (const std::optional<QImage> picture = rule.picture(); picture && !picture->isNull()) {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                picture->save(&buffer, "PNG");
                f.insert(QStringLiteral("picture"), png);
            }
            break;
        case Abbreviation::FormattedType:
            if (const std::optional<QByteArray> data = rule.formattedExpansionData()) {
                f.insert(QStringLiteral("formatted"), *data);
            }
            break;
        default:
            if (const std::optional<QString> text = rule.expansion()) {
                f.insert(QStringLiteral("expansion"), *text);
            }
            break;
    }
    if (rule.hasOptions()) {
        f.insert(QStringLiteral("abbrOptions"), rule.abbrOptions());
    }
    return QVariant::fromValue(object);
}

AbbreviationPtr decodeRule(const ArchivedObject& object, const QString& bundlePath) {
    RuleHostTexts hosts;
    return decodeRuleWithHosts(object, bundlePath, hosts);
}

namespace {

AbbreviationPtr decodeRuleWithHosts(const ArchivedObject& object, const QString& bundlePath, RuleHostTexts& hosts) {
    const ArchivedFields& f = object.fields;
    // The identity, host and time stamp come from the record below.
    AbbreviationPtr rule = Abbreviation::createForStoredIdentity();
    rule->setAbbreviation(f.value(QStringLiteral("abbreviation")).toString());
    const QString caseMeaning = f.value(QStringLiteral("manual case"), f.value(QStringLiteral("case"))).toString();
    rule->setCaseMeaningString(caseMeaning);
    rule->setExpansionType(static_cast<int>(f.value(QStringLiteral("type")).toLongLong() & 3));
    rule->setStatus(static_cast<int>(f.value(QStringLiteral("status")).toLongLong()));
    rule->setWholeWord(
        f.value(QStringLiteral("manual whole word"), f.value(QStringLiteral("whole word"), false)).toBool());
    rule->setChainWithPrevious(f.value(QStringLiteral("chainPrev")).toBool());
    rule->setChainWithNext(f.value(QStringLiteral("chainNext")).toBool());
    rule->setStrikeThrough(f.value(QStringLiteral("strikeThrough")).toBool());
    if (f.contains(QStringLiteral("language"))) {
        rule->setDateLanguage(f.value(QStringLiteral("language")).toString());
    }

    const qint64 expID = f.value(QStringLiteral("exp ID")).toLongLong();
    QString dataFile;
    if (expID != 0) {
        dataFile = QStringLiteral("X%1").arg(static_cast<quint32>(expID), 8, 16, QLatin1Char('0')).toUpper();
    } else if (f.contains(QStringLiteral("exp file"))) {
        dataFile = f.value(QStringLiteral("exp file")).toString();
    }
    if (!dataFile.isEmpty()) {
        const QString path = dataFilePath(bundlePath, dataFile);
        if (!path.isEmpty()) {
            readDataFile(*rule, path);
        }
    } else if (rule->expansionType() == Abbreviation::PictureType) {
        QImage image;
        image.loadFromData(f.value(QStringLiteral("picture")).toByteArray());
        rule->setPictureWithSavingBlob(image, false);
    } else if (rule->expansionType() == Abbreviation::FormattedType) {
        rule->setFormattedExpansionDataWithSavingBlob(f.value(QStringLiteral("formatted")).toByteArray(), false);
    } else {
        rule->setExpansionWithSavingBlob(f.value(QStringLiteral("expansion")).toString(), false);
    }
    switch (rule->expansionType()) {
        case Abbreviation::FormattedType:
            rule->setExpansionMimeType(QStringLiteral("text/rtf"));
            break;
        case Abbreviation::PictureType:
            rule->setExpansionMimeType(QStringLiteral("image/png"));
            break;
        default:
            rule->setExpansionMimeType(rule->isHTML() ? QStringLiteral("text/html") : QStringLiteral("text/plain"));
            break;
    }

    rule->setUuid(uuidText(f.value(QStringLiteral("uuid"))));
    const QString host = hosts.textOf(f.value(QStringLiteral("hostUuid")));
    rule->setHostUuid(host.isEmpty() ? RuleModelServices::current().hostUUID() : host);
    bool isNumber = false;
    const double rank = f.value(QStringLiteral("rank")).toDouble(&isNumber);
    rule->setRank(isNumber ? rank : 0);
    const QVariantMap options = f.value(QStringLiteral("abbrOptions")).toMap();
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        rule->setOptionForKey(it.value(), it.key());
    }
    rule->setTimestamp(dateValue(f.value(QStringLiteral("timestamp"))));
    rule->setBaseTimestamp(dateValue(f.value(QStringLiteral("baseTimestamp"))));
    rule->setMustSave(false);
    return rule;
}

}  // namespace

QVariant encodeSet(AbbreviationSet& set, const QVariantMap& options) {
    ArchivedObject object;
    object.className = setClassName;
    ArchivedFields& f = object.fields;
    f.insert(QStringLiteral("version"), qint64(1));
    if (!set.uniqueIDIfPresent().isEmpty()) {
        f.insert(QStringLiteral("ID"), set.uniqueIDIfPresent());
    }
    f.insert(QStringLiteral("options"), options);
    f.insert(QStringLiteral("name"), set.visibleName());
    QVariantList rules;
    for (const AbbreviationPtr& rule : set.list()) {
        rules.append(encodeRule(*rule));
    }
    f.insert(QStringLiteral("abbreviations"), rules);
    if (!set.uuid().isEmpty()) {
        f.insert(QStringLiteral("uuid"), uuidValue(set.uuid()));
    }
    if (set.timestamp().isValid()) {
        f.insert(QStringLiteral("timestamp"), set.timestamp());
    }
    if (set.isSubscribed() && !set.subscriptionUuid().isEmpty()) {
        f.insert(QStringLiteral("subscriptionUuid"), uuidValue(set.subscriptionUuid()));
    }
    f.insert(QStringLiteral("rank"), set.rank());
    return QVariant::fromValue(object);
}

AbbreviationSetPtr decodeSet(const QVariant& value, const QString& bundlePath, QString* error) {
    const ArchivedObject* object = KeyedArchive::asObject(value);
    if (object == nullptr || object->className != setClassName) {
        if (error != nullptr) {
            *error = QStringLiteral("the archive holds no set");
        }
        return nullptr;
    }
    Logger::logWithLevel(Logger::Trace, "set initWithCoder");
    const ArchivedFields& f = object->fields;
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(f.value(QStringLiteral("name")).toString());
    const QString id = f.value(QStringLiteral("ID")).toString();
    if (!id.isEmpty()) {
        set->setUniqueID(id);
    }
    // Without saving: a set read from a file is not written until it is taken in.
    const QVariantMap options = f.value(QStringLiteral("options")).toMap();
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        set->setOptionForKeyWithSaving(it.value(), it.key(), false);
    }
    QList<AbbreviationPtr> rules;
    const QVariantList entries = f.value(QStringLiteral("abbreviations")).toList();
    rules.reserve(entries.size());
    RuleHostTexts hosts;
    for (const QVariant& entry : entries) {
        const ArchivedObject* ruleObject = KeyedArchive::asObject(entry);
        if (ruleObject == nullptr || ruleObject->className != ruleClassName) {
            if (error != nullptr) {
                *error = QStringLiteral("the set's rule list holds something that is not a rule");
            }
            return nullptr;
        }
        rules.append(decodeRuleWithHosts(*ruleObject, bundlePath, hosts));
    }
    const bool regex = set->isRegExSet();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        rules[i]->setContainingSetTemporarily(set.get());
        rules[i]->setRank(regex ? static_cast<double>(i + 1) : 0.0);
    }
    set->setList(rules);
    for (const AbbreviationPtr& rule : rules) {
        rule->setMustSave(false);
    }

    const auto& uuidFromKey = RuleModelServices::current().uuidFromKey;
    const auto identity = [&](const QString& key, const QString& derivedKey) {
        QString text = uuidText(f.value(key));
        if (text.isEmpty() && !f.value(key).isValid()) {
            text = !id.isEmpty() ? uuidFromKey(derivedKey).toLower()
                                 : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        }
        return text;
    };
    set->setUuid(identity(QStringLiteral("uuid"), id + QLatin1Char('/') + set->visibleName()));
    if (set->isSubscribed()) {
        set->setSubscriptionUuid(identity(QStringLiteral("subscriptionUuid"),
                                          id + QLatin1Char('/') + set->visibleName() +
                                              QStringLiteral("_subscription")));
    }
    bool isNumber = false;
    const double rank = f.value(QStringLiteral("rank")).toDouble(&isNumber);
    set->setRank(isNumber ? rank : 1.0);
    set->setTimestamp(dateValue(f.value(QStringLiteral("timestamp"))));
    set->setBaseTimestamp(dateValue(f.value(QStringLiteral("baseTimestamp"))));
    return set;
}

}  // namespace SetArchive
