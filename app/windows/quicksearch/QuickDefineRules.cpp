#include "windows/quicksearch/QuickDefineRules.h"

#include <QCoreApplication>

#include "foundation/LWDefaults.h"
#include "foundation/QMUtilities.h"
#include "model/AbbreviationSet.h"

namespace quickdefine {

namespace {

// A correction is a short word or two: the copied text must stay below this.
constexpr qsizetype kQuickDefineCorrectionLimit = 50;
// Counted for a character that fits no class of a correction.
constexpr int kQuickDefineNotACorrection = 999;

QString quickDefineTextOfType(const platform::ClipboardContents& contents,
                   std::initializer_list<const char*> types) {
    for (const char* type : types) {
        const auto found = contents.find(QLatin1String(type));
        if (found != contents.end() && !found->second.isEmpty())
            return QString::fromUtf8(found->second);
    }
    return {};
}

QString quickDefineTr(const char* text) { return QCoreApplication::translate("QuickDefine", text); }

}  // namespace

ClipboardOffer offerFromContents(const platform::ClipboardContents& contents) {
    ClipboardOffer offer;
    offer.plainText = quickDefineTextOfType(contents, {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                            "STRING", "TEXT"});
    for (const char* type : {"text/rtf", "application/rtf", "text/richtext"}) {
        const auto found = contents.find(QLatin1String(type));
        if (found != contents.end() && !found->second.isEmpty()) {
            offer.rtf = found->second;
            break;
        }
    }
    offer.html = quickDefineTextOfType(contents, {"text/html"});
    for (const auto& [type, data] : contents) {
        if (!type.startsWith(QLatin1String("image/")) || data.isEmpty())
            continue;
        QImage image;
        if (image.loadFromData(data)) {
            offer.image = image;
            break;
        }
    }
    return offer;
}

ClipboardOffer offerFromText(const QString& text) {
    ClipboardOffer offer;
    offer.plainText = text;
    return offer;
}

TextFit fitOfText(const QString& trimmed) {
    TextFit fit;
    if (trimmed.size() >= kQuickDefineCorrectionLimit)
        return fit;
    int spaces = 0;
    int digits = 0;
    int punctuation = 0;
    for (const QChar character : trimmed) {
        if (character.category() == QChar::Other_Control)
            return fit;
        if (character.isSpace())
            ++spaces;
        else if (character.isLetter())
            continue;
        else if (character.category() == QChar::Number_DecimalDigit)
            ++digits;
        else if (character.isPunct())
            ++punctuation;
        else
            punctuation = kQuickDefineNotACorrection;
    }
    fit.correctionCandidate = spaces <= 1 && punctuation <= 1;
    fit.singlePlainWord = fit.correctionCandidate && spaces == 0 && punctuation == 0 && digits == 0;
    return fit;
}

Proposal propose(const QString& plainText, const QString& viewText, bool hasImage) {
    Proposal proposal;
    if (viewText.isEmpty() && plainText.isEmpty()) {
        proposal.kind = Picture;
    } else {
        proposal.enabled[Boilerplate] = true;
        proposal.kind = Boilerplate;
        proposal.original = (plainText.isEmpty() ? viewText : plainText).trimmed();
        const TextFit fit = fitOfText(proposal.original);
        if (fit.correctionCandidate) {
            proposal.enabled[Correction] = true;
            if (fit.singlePlainWord)
                proposal.kind = Correction;
        }
    }
    proposal.enabled[Picture] = hasImage;
    if (!hasImage && proposal.kind == Picture)
        proposal.kind = EmptyPage;
    return proposal;
}

QString defaultSetKey(int page) {
    switch (page) {
        case Boilerplate:
            return QStringLiteral("defaultSetForBoilerplate");
        case Correction:
            return QStringLiteral("defaultSetForCorrection");
        case Picture:
            return QStringLiteral("defaultSetForPicture");
        default:
            return QStringLiteral("quickDefaultSet");
    }
}

AbbreviationSet* chooseDefaultSet(const QList<AbbreviationSet*>& sets, int page,
                                  LWDefaults& defaults) {
    if (page < Boilerplate || page > Picture || sets.isEmpty())
        return nullptr;
    const QString remembered = defaults.stringForKey(defaultSetKey(page));
    if (!remembered.isEmpty()) {
        for (AbbreviationSet* set : sets) {
            if (set->uniqueIDIfPresent() == remembered)
                return set;
        }
    }
    const bool corrections = page == Correction;
    for (AbbreviationSet* set : sets) {
        if (!set->isSubscribed() && set->containsCorrections() == corrections)
            return set;
    }
    return sets.front();
}

void rememberDefaultSet(LWDefaults& defaults, int page, AbbreviationSet& set) {
    defaults.setStringForKey(set.uniqueID(), defaultSetKey(page));
}

QString swapPrefixAndSuffix(const QString& text, const AbbreviationSet* from,
                            const AbbreviationSet* to) {
    QString result = text;
    if (from != nullptr) {
        const QString prefix = QMUtilities::stringWithVisibleSpaces(from->prefixString());
        const QString suffix = QMUtilities::stringWithVisibleSpaces(from->suffixString());
        if (!prefix.isEmpty() && result.startsWith(prefix))
            result.remove(0, prefix.size());
        if (!suffix.isEmpty() && result.endsWith(suffix))
            result.chop(suffix.size());
    }
    if (to != nullptr) {
        result = QMUtilities::stringWithVisibleSpaces(to->prefixString()) + result +
                 QMUtilities::stringWithVisibleSpaces(to->suffixString());
    }
    return result;
}

QString suggestionsTitle(qsizetype count) {
    if (count == 0)
        return quickDefineTr("No Suggestions");
    if (count == 1)
        return quickDefineTr("1 Suggestion");
    return quickDefineTr("%1 Suggestions").arg(count);
}

AbbreviationPtr formRule(const RuleDraft& draft, AbbreviationSet* set) {
    if (set == nullptr || draft.kind < Boilerplate || draft.kind > Picture)
        return nullptr;
    const QString abbreviation = QMUtilities::stringWithoutVisibleSpaces(draft.abbreviationText);
    AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, QString());
    switch (draft.kind) {
        case Picture:
            rule->setExpansionType(Abbreviation::PictureType);
            rule->setPictureWithSavingBlob(draft.picture, true);
            break;
        case Correction:
            rule->setExpansionType(Abbreviation::PlainType);
            rule->setExpansionWithSavingBlob(draft.text, true);
            break;
        default:
            rule->setExpansionWithSavingBlob(draft.text, false);
            if (draft.rtf) {
                rule->setFormattedExpansionDataWithSavingBlob(*draft.rtf, false);
                rule->setExpansionType(Abbreviation::FormattedType);
            } else {
                rule->setExpansionType(Abbreviation::PlainType);
            }
            break;
    }
    rule->setContainingSetTemporarily(set);
    rule->setDefaultWholeWordIfPossible();
    rule->setDefaultCaseMeaningIfPossible();
    rule->setContainingSetTemporarily(nullptr);
    return rule;
}

AbbreviationPtr ruleToReplace(const Abbreviation& rule, const AbbreviationSet& set) {
    if (rule.abbreviation().isEmpty())
        return nullptr;
    return set.abbreviationWithAbbreviation(rule.abbreviation());
}

AddResult addToSet(const AbbreviationPtr& rule, AbbreviationSet& set, bool replace) {
    AddResult result;
    if (!rule)
        return result;
    if (replace) {
        if (AbbreviationPtr existing = ruleToReplace(*rule, set)) {
            const int type = rule->expansionType();
            if (existing->expansionType() != type) {
                existing->setExpansionType(type);
                existing->setIsHTML(false);
            }
            switch (type) {
                case Abbreviation::FormattedType:
                    existing->setFormattedExpansionWithSavingBlob(rule->formattedExpansion(), true);
                    existing->setExpansionMimeType(QStringLiteral("text/rtf"));
                    break;
                case Abbreviation::PictureType:
                    existing->setPictureWithSavingBlob(rule->picture(), true);
                    existing->setExpansionMimeType(QStringLiteral("image/png"));
                    break;
                default:
                    existing->setExpansionWithSavingBlob(rule->expansionString(), true);
                    existing->setExpansionMimeType(existing->isHTML() ? QStringLiteral("text/html")
                                                                      : QStringLiteral("text/plain"));
                    break;
            }
            existing->setMustSave(true);
            set.saveChangedAbbreviation(QStringLiteral("quickDefine replace"), existing.get());
            result.target = existing;
            result.replaced = true;
            return result;
        }
    }
    set.addAbbreviation(rule);
    set.saveChangedAbbreviation(QStringLiteral("quickDefine"), rule.get());
    result.target = rule;
    return result;
}

}  // namespace quickdefine
