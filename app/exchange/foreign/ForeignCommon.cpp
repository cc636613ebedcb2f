#include "exchange/foreign/ForeignCommon.h"

#include <QFileInfo>

#include <vector>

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

AttributedString translateFormatted(const AttributedString& text,
                                    const std::function<QString(const QString&, bool)>& translate) {
    const QString& plain = text.string();
    const QList<AttributedString::Run> runs = text.runs();
    const QString whole = translate(plain, true);
    if (runs.isEmpty()) {
        return AttributedString(whole);
    }
    std::vector<qsizetype> cuts;  // indexes of runs that start a new piece
    cuts.push_back(0);
    constexpr qsizetype maximumCheckedRuns = 64;
    for (qsizetype i = 1; i < runs.size(); ++i) {
        const qsizetype at = runs.at(i).range.location;
        const bool safe = runs.size() > maximumCheckedRuns ||
                          translate(plain.left(at), false) + translate(plain.mid(at), true) == whole;
        if (safe) {
            cuts.push_back(i);
        }
    }
    cuts.push_back(runs.size());
    AttributedString out;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const auto& first = runs.at(cuts[c]);
        const qsizetype from = first.range.location;
        const qsizetype to = cuts[c + 1] < runs.size() ? runs.at(cuts[c + 1]).range.location : plain.size();
        out.append(translate(plain.mid(from, to - from), c + 2 == cuts.size()), first.format);
    }
    if (out.string() != whole) {
        return AttributedString(whole, runs.first().format);
    }
    return out;
}

}  // namespace exchange::foreign::internal
