#include "exchange/foreign/ForeignCommon.h"

#include <QFile>
#include <QFileInfo>

namespace exchange::foreign::internal {

AbbreviationSetPtr newSet(const QString& name) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    return set;
}

AbbreviationPtr newRule(const QString& abbreviation, const std::optional<QString>& expansion) {
    if (expansion) {
        return Abbreviation::abbreviationWithExpansion(abbreviation, *expansion);
    }
    AbbreviationPtr rule = Abbreviation::create();
    rule->setAbbreviation(abbreviation);
    return rule;
}

QString baseName(const QString& path) {
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty()) {  // a folder given with a final slash
        name = QFileInfo(QFileInfo(path).path()).fileName();
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

std::optional<QByteArray> readFileCapped(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("The file could not be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    if (file.size() > maximumFileBytes) {
        error = QStringLiteral("The file is larger than %1 MB and was not read.")
                    .arg(maximumFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    QByteArray data = file.read(maximumFileBytes + 1);
    if (data.size() > maximumFileBytes) {
        error = QStringLiteral("The file is larger than %1 MB and was not read.")
                    .arg(maximumFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    return data;
}

QVariant firstValue(const QVariantMap& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto found = map.constFind(QString::fromLatin1(key));
        if (found != map.constEnd()) {
            return *found;
        }
    }
    return {};
}

std::optional<QString> firstString(const QVariantMap& map, std::initializer_list<const char*> keys) {
    const QVariant value = firstValue(map, keys);
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return std::nullopt;
}

std::optional<qint64> integerValue(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
            return value.toLongLong();
        case QMetaType::Double: {
            const double number = value.toDouble();
            if (number >= -9e15 && number <= 9e15) {
                return static_cast<qint64>(number);
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

void switchOffScriptRule(ImportedSets& result, const AbbreviationSet& set, Abbreviation& rule) {
    rule.setStrikeThrough(true);
    const QString setName = set.visibleName();
    for (QMSwitchedOffRules& entry : result.switchedOff) {
        if (entry.setName == setName) {
            entry.abbreviations.append(rule.abbreviation());
            return;
        }
    }
    result.switchedOff.push_back(QMSwitchedOffRules{setName, {rule.abbreviation()}});
}

}  // namespace exchange::foreign::internal
