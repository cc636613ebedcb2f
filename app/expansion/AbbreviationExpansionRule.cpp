#include "expansion/AbbreviationExpansionRule.h"

#include "expansion/ExpansionTrustGate.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace AbbreviationExpansionRule {

ExpansionRule fromAbbreviation(const Abbreviation& rule, const AbbreviationSet* set) {
    if (set == nullptr) {
        set = rule.containingSet();
    }
    ExpansionRule record;
    record.abbreviation = rule.abbreviation();
    record.isRegularExpression = rule.isRegularExpression();
    record.wholeWord = rule.wholeWord();
    switch (rule.expansionType()) {
        case Abbreviation::PictureType:
            record.expansionType = ExpansionRule::picture;
            if (const std::optional<QImage> picture = rule.picture(); picture && !picture->isNull()) {
                record.formattedExpansion = AttributedString::attributedStringWithImage(*picture);
            }
            break;
        case Abbreviation::FormattedType:
            record.expansionType = ExpansionRule::formattedText;
            record.formattedExpansion = rule.formattedExpansion();
            record.expansionString = record.formattedExpansion ? record.formattedExpansion->string()
                                                               : rule.expansionString();
            break;
        default:
            record.expansionType = ExpansionRule::plainText;
            record.expansionString = rule.expansionString();
            break;
    }
    // Empty stands for the preferred language; a rule's own loses its region.
    if (!rule.storedDateLanguage().isEmpty()) {
        record.dateLanguage = rule.dateLanguage().value_or(QString());
    }
    record.expansionUnreadable = rule.storedExpansionUnreadable();
    record.backspacesBeforeExpansion = static_cast<int>(rule.backspacesBeforeExpansion());
    record.lengthOfBackspaceDescription = static_cast<int>(rule.lengthOfBackspaceDescription());
    if (set != nullptr) {
        record.setName = set->visibleName();
        record.setUUID = set->uuid();
    }
    ExpansionTrustGate::applyTrust(record);
    return record;
}

}  // namespace AbbreviationExpansionRule
