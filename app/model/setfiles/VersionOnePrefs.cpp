#include "model/setfiles/VersionOnePrefs.h"

#include <QImage>
#include <QUuid>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/ExpansionBlobBatch.h"
#include "model/RuleModelServices.h"

namespace VersionOnePrefs {

const QString settingsKey = QStringLiteral("Abbreviations");

namespace {

const QString kAbbreviation = QStringLiteral("Abbreviation");
const QString kCase = QStringLiteral("Case");
const QString kExpansion = QStringLiteral("Expansion");
const QString kFormatted = QStringLiteral("Formatted");
const QString kPicture = QStringLiteral("Picture");
const QString kWholeWord = QStringLiteral("WholeWord");
const QString kChainPrev = QStringLiteral("ChainPrev");
const QString kChainNext = QStringLiteral("ChainNext");
const QString kStrikeThrough = QStringLiteral("StrikeThrough");
const QString kLanguage = QStringLiteral("Language");

}  // namespace

QVariantMap asPrefsObject(const Abbreviation& rule) {
    QVariantMap prefs;
    prefs.insert(kAbbreviation, rule.abbreviation());
    prefs.insert(kCase, rule.caseMeaningString());
    const std::optional<QImage> picture =
        rule.expansionType() == Abbreviation::PictureType ? rule.picture() : std::nullopt;
    const std::optional<QByteArray> formatted =
        rule.expansionType() == Abbreviation::FormattedType ? rule.formattedExpansionData() : std::nullopt;
    if (picture && !picture->isNull()) {
        prefs.insert(kPicture, pictureBlobData(*picture));
    } else if (formatted) {
        prefs.insert(kFormatted, *formatted);
    } else {
        prefs.insert(kExpansion, rule.expansionString());
    }
    const auto flag = [&prefs](const QString& key, bool on) {
        if (on) {
            prefs.insert(key, true);
        }
    };
    flag(kWholeWord, rule.wholeWord());
    flag(kChainPrev, rule.chainWithPrevious());
    flag(kChainNext, rule.chainWithNext());
    flag(kStrikeThrough, rule.isStrikeThrough());
    if (!rule.storedDateLanguage().isEmpty()) {
        prefs.insert(kLanguage, rule.storedDateLanguage());
    }
    return prefs;
}

AbbreviationPtr abbreviationWithPrefsObject(const QVariantMap& prefs) {
    AbbreviationPtr rule = Abbreviation::createForStoredIdentity();
    rule->setExpansionType(Abbreviation::PlainType);
    rule->setExpansionMimeType(QStringLiteral("text/plain"));
    rule->setExpansionWithSavingBlob(QString(), false);
    rule->setAbbreviation(prefs.value(kAbbreviation).toString());
    if (prefs.contains(kCase)) {
        rule->setCaseMeaningString(prefs.value(kCase).toString());
    }
    if (prefs.contains(kWholeWord)) {
        rule->setWholeWord(true);
    }
    rule->setChainWithPrevious(prefs.contains(kChainPrev));
    rule->setChainWithNext(prefs.contains(kChainNext));
    rule->setStrikeThrough(prefs.contains(kStrikeThrough));
    if (const QString language = prefs.value(kLanguage).toString(); !language.isEmpty()) {
        rule->setDateLanguage(language);
    }
    QImage picture;
    if (prefs.contains(kPicture) && picture.loadFromData(prefs.value(kPicture).toByteArray()) &&
        !picture.isNull()) {
        rule->setExpansionType(Abbreviation::PictureType);
        rule->setExpansionMimeType(QStringLiteral("image/png"));
        rule->setPictureWithSavingBlob(picture, true);
    } else if (prefs.contains(kFormatted)) {
        if (prefs.contains(kPicture)) {
            Logger::logWithLevel(Logger::Trace, "exception while reading picture data from prefs: %@",
                                 QStringLiteral("not an image"));
        }
        rule->setExpansionType(Abbreviation::FormattedType);
        rule->setExpansionMimeType(QStringLiteral("text/rtf"));
        rule->setFormattedExpansionDataWithSavingBlob(prefs.value(kFormatted).toByteArray(), true);
    } else if (prefs.contains(kExpansion)) {
        rule->setExpansionWithSavingBlob(prefs.value(kExpansion).toString(), true);
    }
    rule->setRank(0);
    rule->setMustAdjustStatus(true);
    rule->setMustSave(true);
    rule->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const RuleModelServices& services = RuleModelServices::current();
    rule->setHostUuid(services.hostUUID ? services.hostUUID() : QString());
    return rule;
}

QVariantList asPrefsObject(const AbbreviationSet& set) {
    QVariantList rules;
    rules.reserve(set.count());
    for (const AbbreviationPtr& rule : set.list()) {
        rules.append(asPrefsObject(*rule));
    }
    return rules;
}

AbbreviationSetPtr setWithPrefsObject(const QVariant& prefs) {
    if (prefs.typeId() != QMetaType::QVariantList && prefs.typeId() != QMetaType::QStringList) {
        return nullptr;
    }
    auto set = std::make_shared<AbbreviationSet>();
    set->setList({});
    for (const QVariant& element : prefs.toList()) {
        if (element.typeId() != QMetaType::QVariantMap) {
            Logger::logWithLevel(Logger::Warning, "first-version rule that is no dictionary skipped");
            continue;
        }
        set->addAbbreviation(abbreviationWithPrefsObject(element.toMap()));
    }
    set->setRank(1);
    return set;
}

AbbreviationSetPtr firstVersionSet(LWDefaults& defaults) {
    const QVariant value = defaults.objectForKey(settingsKey);
    return value.isValid() ? setWithPrefsObject(value) : nullptr;
}

}  // namespace VersionOnePrefs
