#include "model/storage/RuleJSON.h"

#include <QJsonArray>

#include <cmath>

#include "foundation/Logger.h"
#include "model/AbbreviationSet.h"
#include "model/ExpansionBlobBatch.h"
#include "model/StoredRuleLoad.h"
#include "model/storage/StorageConversions.h"

namespace SC = StorageConversions;

namespace {

QString mimeForType(const Abbreviation& rule) {
    switch (rule.expansionType()) {
        case Abbreviation::FormattedType: return QStringLiteral("text/rtf");
        case Abbreviation::PictureType: return QStringLiteral("image/png");
        default: return rule.isHTML() ? QStringLiteral("text/html") : QStringLiteral("text/plain");
    }
}

bool isPictureType(const QString& mime) {
    return mime.startsWith(QLatin1String("image/")) || mime == QLatin1String("application/pdf");
}

bool isFormattedType(const QString& mime) {
    return mime == QLatin1String("text/rtf") || mime == QLatin1String("text/richtext");
}

void setContent(Abbreviation& rule, const QString& mime, const QByteArray& bytes) {
    if (mime.startsWith(QLatin1String("text/"))) {
        if (isFormattedType(mime)) {
            rule.setFormattedExpansionDataWithSavingBlob(bytes, false);
        } else {
            rule.setExpansionWithSavingBlob(QString::fromUtf8(bytes), false);
        }
    } else if (isPictureType(mime)) {
        QImage image;
        if (!bytes.isEmpty() && !image.loadFromData(bytes)) {
            Logger::logWithLevel(Logger::Warning, "picture of %@ bytes (%@) cannot be read",
                                 bytes.size(), mime);
        }
        rule.setPictureWithSavingBlob(image, false);
    }
}

// The abbreviation with the set's prefix and suffix, made at its size: the
// rule keeps the text for as long as it lives.
QString abbreviationWithAffixes(const QString& abbreviation, const QString& prefix,
                                const QString& suffix) {
    if (prefix.isEmpty() && suffix.isEmpty()) {
        return abbreviation;
    }
    QString whole;
    whole.reserve(prefix.size() + abbreviation.size() + suffix.size());
    whole.append(prefix).append(abbreviation).append(suffix);
    return whole;
}

}  // namespace

namespace RuleJSON {

QJsonObject toJSONDictionary(const Abbreviation& rule) {
    rule.adjustStatus();
    QJsonObject record;
    const AbbreviationSet* set = rule.containingSet();
    QString abbreviation = rule.abbreviation();
    if (set != nullptr) {
        const QString prefix = set->prefixString();
        const QString suffix = set->suffixString();
        if (!prefix.isEmpty() && abbreviation.startsWith(prefix)) {
            abbreviation = abbreviation.mid(prefix.size());
        }
        if (!suffix.isEmpty() && abbreviation.endsWith(suffix)) {
            abbreviation.chop(suffix.size());
        }
    }
    record.insert(QStringLiteral("abbreviation"), abbreviation);
    if (const QString uuid = SC::stringFromUUID(rule.uuid()); !uuid.isEmpty()) {
        record.insert(QStringLiteral("uuid"), uuid);
    }
    if (rule.timestamp().isValid()) {
        record.insert(QStringLiteral("timestamp"), SC::stringFromDate(rule.timestamp()));
    }
    if (rule.baseTimestamp().isValid()) {
        record.insert(QStringLiteral("base_timestamp"), SC::stringFromDate(rule.baseTimestamp()));
    }
    if (const QString host = SC::stringFromUUID(rule.hostUuid()); !host.isEmpty()) {
        record.insert(QStringLiteral("host_uuid"), host);
    }
    if (set != nullptr) {
        if (const QString setUuid = SC::stringFromUUID(set->uuid()); !setUuid.isEmpty()) {
            record.insert(QStringLiteral("set_uuid"), setUuid);
        }
    }
    const int type = rule.expansionType();
    const QString sha = SC::normalizedSha(rule.expansionSha());
    if (!sha.isEmpty() && type <= Abbreviation::FormattedType) {
        record.insert(QStringLiteral("expansion_sha"), sha);
        const QString mime = rule.expansionMimeType();
        record.insert(QStringLiteral("expansion_type"), mime.isEmpty() ? mimeForType(rule) : mime);
    } else {
        QByteArray data;
        QString mime;
        switch (type) {
            case Abbreviation::PlainType:
                data = rule.expansionString().toUtf8();
                mime = rule.isHTML() ? QStringLiteral("text/html") : QStringLiteral("text/plain");
                break;
            case Abbreviation::PictureType:
                mime = QStringLiteral("image/png");
                if (const std::optional<QImage> picture = rule.picture()) {
                    data = pictureBlobData(*picture);
                } else {
                    Logger::logWithLevel(Logger::Info, "abbreviation %@ picture is nil",
                                         rule.uuid());
                }
                break;
            case Abbreviation::FormattedType:
                mime = QStringLiteral("text/rtf");
                if (const std::optional<QByteArray> rtf = rule.formattedExpansionData()) {
                    data = *rtf;
                } else {
                    Logger::logWithLevel(Logger::Info, "abbreviation %@ formattedData is nil",
                                         rule.uuid());
                }
                break;
            default:
                mime = QStringLiteral("text/plain");
                break;
        }
        const bool inline64 = !data.isEmpty() || type == Abbreviation::PlainType;
        record.insert(QStringLiteral("expansion"),
                      inline64 ? QString::fromLatin1(data.toBase64()) : QString());
        record.insert(QStringLiteral("expansion_encoding"),
                      inline64 ? QStringLiteral("base64") : QStringLiteral("binary"));
        record.insert(QStringLiteral("expansion_type"), mime);
    }
    record.insert(QStringLiteral("options"),
                  QJsonArray{SC::caseOption(rule.caseMeaning()),
                             SC::expansionOption(rule.wholeWord() ? 1 : 0), SC::chainOption(rule)});
    if (const std::optional<QString> comment = rule.comment()) {
        record.insert(QStringLiteral("description"), *comment);
    }
    record.insert(QStringLiteral("abbreviation_type"), rule.isRegularExpression()
                                                           ? QStringLiteral("text/regex")
                                                           : QStringLiteral("text/plain"));
    // JSON has no NaN or infinity: such a rank would make the core refuse the record.
    record.insert(QStringLiteral("rank"), std::isfinite(rule.rank()) ? rule.rank() : 0.0);
    record.insert(QStringLiteral("enabled"), !rule.isStrikeThrough());
    record.insert(QStringLiteral("deleted"), false);
    return record;
}

RuleRecord recordOfJSONDictionary(const QJsonObject& object) {
    const auto text = [&object](QLatin1String key) { return object.value(key).toString(); };
    const auto optionalText = [&object](QLatin1String key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    RuleRecord record;
    record.uuid = text(QLatin1String("uuid"));
    record.hostUuid = text(QLatin1String("host_uuid"));
    record.enabled = object.value(QLatin1String("enabled")).toBool(false);
    record.deleted = object.value(QLatin1String("deleted")).toBool(false);
    record.abbreviationType = text(QLatin1String("abbreviation_type"));
    record.abbreviation = text(QLatin1String("abbreviation"));
    record.rank = object.value(QLatin1String("rank")).toDouble(0.0);
    record.expansionType = text(QLatin1String("expansion_type"));
    record.expansionEncoding = optionalText(QLatin1String("expansion_encoding"));
    record.expansion = optionalText(QLatin1String("expansion"));
    record.expansionSha = text(QLatin1String("expansion_sha"));
    for (const QJsonValue& value : object.value(QLatin1String("options")).toArray()) {
        record.options.append(value.toString());
    }
    record.description = optionalText(QLatin1String("description"));
    record.timestamp = text(QLatin1String("timestamp"));
    record.baseTimestamp = text(QLatin1String("base_timestamp"));
    return record;
}

AbbreviationPtr fromJSONDictionary(const QJsonObject& record, AbbreviationSet* set) {
    return fromRecord(recordOfJSONDictionary(record), set);
}

AbbreviationPtr fromRecord(const RuleRecord& record, AbbreviationSet* set) {
    // The identity is the record's: none is made for the rule.
    AbbreviationPtr rule = Abbreviation::createForStoredIdentity();
    // Filled in as stored: until its time stamps, no setter counts as a change.
    std::optional<StoredRuleLoad> load(std::in_place, *rule);
    rule->setUuid(SC::stringFromUUID(record.uuid));
    rule->setHostUuid(SC::stringFromUUID(record.hostUuid));
    if (!record.enabled || record.deleted) {
        rule->setStrikeThrough(true);
    }
    const QString& abbreviationType = record.abbreviationType;
    if (abbreviationType == QLatin1String("text/plain") ||
        abbreviationType == QLatin1String("text/regex")) {
        QString abbreviation = record.abbreviation;
        if (set != nullptr) {
            abbreviation =
                abbreviationWithAffixes(abbreviation, set->prefixString(), set->suffixString());
        }
        rule->setAbbreviation(abbreviation);
    } else {
        Logger::logWithLevel(Logger::Warning, "abbreviation type %@ is not supported",
                             abbreviationType);
    }
    rule->setRank(record.rank);

    const QString& mime = record.expansionType;
    const QString sha = SC::normalizedSha(record.expansionSha);
    const bool hasContent = record.expansionData.has_value() ||
                            (record.expansion.has_value() && record.expansionEncoding.has_value());
    if (record.expansionData) {
        setContent(*rule, mime, *record.expansionData);
    } else if (sha.isEmpty() || hasContent) {
        const QString encoding = record.expansionEncoding.value_or(QString());
        const QString content = record.expansion.value_or(QString());
        if (encoding == QLatin1String("base64")) {
            const auto decoded = QByteArray::fromBase64Encoding(
                content.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) {
                setContent(*rule, mime, *decoded);
            } else {
                Logger::logWithLevel(Logger::Warning, "expansion of rule %@ is not Base64",
                                     rule->uuid());
            }
        } else if (encoding == QLatin1String("binary")) {
            if (mime.startsWith(QLatin1String("text/")) && !isFormattedType(mime)) {
                rule->setExpansionWithSavingBlob(content, false);
            } else {
                setContent(*rule, mime, content.toUtf8());
            }
        }
    } else if (mime == QLatin1String("text/plain") || mime == QLatin1String("text/html")) {
        rule->setExpansionType(Abbreviation::PlainType);
    } else if (isFormattedType(mime)) {
        rule->setExpansionType(Abbreviation::FormattedType);
    } else if (isPictureType(mime)) {
        rule->setExpansionType(Abbreviation::PictureType);
    }
    rule->setExpansionMimeType(mime);
    if (!sha.isEmpty() && !hasContent) {
        // The content is loaded from the core when first asked for.
        rule->setStoredExpansionSha(sha);
    } else {
        rule->setExpansionSha(sha);
    }
    if (hasContent && !mime.isEmpty()) {
        if (mime == QLatin1String("text/plain")) {
            rule->setExpansionType(Abbreviation::PlainType);
            rule->setIsHTML(false);
        } else if (mime == QLatin1String("text/html")) {
            rule->setExpansionType(Abbreviation::PlainType);
            rule->setIsHTML(true);
        } else if (isFormattedType(mime)) {
            rule->setExpansionType(Abbreviation::FormattedType);
        } else if (isPictureType(mime)) {
            rule->setExpansionType(Abbreviation::PictureType);
        } else {
            Logger::logWithLevel(Logger::Warning, "expansion type %@ is not supported", mime);
        }
    }
    for (const QString& option : record.options) {
        if (option == QLatin1String("case_apply") || option == QLatin1String("case_match") ||
            option == QLatin1String("case_ignore")) {
            rule->setCaseMeaningString(option);
        } else if (option == QLatin1String("expand_at_word_break")) {
            rule->setWholeWord(true);
        } else if (option == QLatin1String("expand_on_match")) {
            rule->setWholeWord(false);
        } else if (option == QLatin1String("chain_previous_next")) {
            rule->setChainWithPrevious(true);
            rule->setChainWithNext(true);
        } else if (option == QLatin1String("chain_previous")) {
            rule->setChainWithPrevious(true);
            rule->setChainWithNext(false);
        } else if (option == QLatin1String("chain_next")) {
            rule->setChainWithPrevious(false);
            rule->setChainWithNext(true);
        } else if (option == QLatin1String("chain_none")) {
            rule->setChainWithPrevious(false);
            rule->setChainWithNext(false);
        } else {
            Logger::logWithLevel(Logger::Warning, "unknown option %@ ignored", option);
        }
    }
    if (record.description) {
        rule->setComment(*record.description);
    }
    rule->setContainingSet(set);
    load.reset();
    rule->setTimestamp(SC::dateFromString(record.timestamp));
    rule->setBaseTimestamp(SC::dateFromString(record.baseTimestamp));
    rule->setMustSave(false);
    // What the flags imply (whole word, case) is settled here, on the
    // reading thread that still holds the rule in its caches, instead of by
    // the first matching after a start, which reads every rule.
    static_cast<void>(rule->status());
    return rule;
}

}  // namespace RuleJSON
