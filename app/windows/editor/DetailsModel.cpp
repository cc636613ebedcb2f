#include "windows/editor/DetailsModel.h"

#include <QCoreApplication>
#include <unicode/uniset.h>

#include "foundation/QMUtilities.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace editor {

namespace {

QString detailsTr(const char* text) {
    return QCoreApplication::translate("ListController", text);
}

QString conflictLine(const StatusFacts& facts) {
    return detailsTr("Abbreviation conflicts with \"%1 (%2)\".")
        .arg(facts.conflictDisplay, facts.conflictDescriptorLine);
}

}  // namespace

StatusFacts statusFactsFor(const Abbreviation* rule) {
    StatusFacts facts;
    if (!rule) {
        facts.hasRule = false;
        return facts;
    }
    facts.status = rule->status();
    facts.regularExpression = rule->isRegularExpression();
    if (facts.status == Abbreviation::StatusFine && facts.regularExpression) {
        facts.regularExpressionError = rule->regularExpressionErrorMessage();
    }
    if (facts.status == Abbreviation::StatusConflict && rule->containingSet()) {
        if (const AbbreviationPtr other = rule->containingSet()->abbreviationInConflictWith(*rule)) {
            facts.conflictDisplay = other->abbreviationDisplay();
            facts.conflictDescriptorLine = other->expansionDescriptorLine();
        }
    }
    if (facts.status == Abbreviation::StatusFine && !facts.regularExpression) {
        if (const AbbreviationPtr kept = rule->abbreviationKeptFromFiring()) {
            facts.conflictDisplay = kept->abbreviationDisplay();
            facts.conflictDescriptorLine = kept->expansionDescriptorLine();
        }
    }
    if (facts.status == Abbreviation::StatusOverlap) {
        if (const AbbreviationPtr last = rule->lastConflictingAbbreviation()) {
            facts.lastConflictDisplay = last->abbreviationDisplay();
        }
        for (const AbbreviationSet* set : rule->overlappingPreviousSets()) {
            facts.earlierSetNames.append(set->visibleName());
        }
    }
    return facts;
}

QString joinedSetNames(const QStringList& names) {
    QString joined;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i == 0) {
            joined = names[i];
        } else if (i + 1 < names.size()) {
            joined += QStringLiteral("\", \"") + names[i];
        } else {
            joined += QStringLiteral("\"") + detailsTr(" and ") + QStringLiteral("\"") + names[i];
        }
    }
    return joined;
}

QString statusMessage(const StatusFacts& facts) {
    if (!facts.hasRule) {
        return QString();
    }
    switch (facts.status) {
    case 0:
        if (facts.regularExpression) {
            return facts.regularExpressionError;
        }
        return facts.conflictDisplay.isEmpty() ? QString() : conflictLine(facts);
    case 1:
        return facts.regularExpression ? detailsTr("Regular expression must not be empty.")
                                       : detailsTr("Abbreviation must not be empty.");
    case 2:
        return detailsTr("Abbreviation cannot begin with a space character.");
    case 3:
        return detailsTr("Abbreviation must not contain TAB characters.");
    case 100:
        return conflictLine(facts);
    case 200:
        if (facts.earlierSetNames.size() == 1) {
            return detailsTr("Disabled by \"%1\" of set \"%2\".")
                .arg(facts.lastConflictDisplay, facts.earlierSetNames.front());
        }
        if (facts.earlierSetNames.size() > 1) {
            return detailsTr("Disabled by sets \"%1\".").arg(joinedSetNames(facts.earlierSetNames));
        }
        return QStringLiteral("#0?");
    default:
        return QStringLiteral("-- ??? ---");
    }
}

CasePopUpState casePopUpForRule(const CaseFacts& facts, int setDefaultTag, bool editable) {
    CasePopUpState state;
    int c = facts.caseValue;
    bool item0 = false;
    bool item2 = false;
    if (facts.regularExpression) {
        item0 = item2 = true;
    } else if (facts.letterCount == 0) {
        c = 1;
    } else {
        item0 = true;
        item2 = facts.canApplyCase;
        if (!facts.canApplyCase && c == 2) {
            c = 1;
        }
    }
    state.ruleCaseValue = c;
    state.itemEnabled[0] = item0;
    state.itemEnabled[1] = true;
    state.itemEnabled[2] = item2;
    if (item0 || item2) {
        state.selectedTag = c;
        state.checked[c] = true;
        state.enabled = true;
    } else {
        state.selectedTag = setDefaultTag;
        state.enabled = false;
    }
    if (!editable) {
        state.enabled = false;
    }
    return state;
}

CasePopUpState casePopUpForRules(const QList<int>& caseValues, bool editable) {
    if (caseValues.isEmpty()) {
        return casePopUpForNoRule();
    }
    CasePopUpState state;
    const bool allEqual = std::all_of(caseValues.begin(), caseValues.end(),
                                      [&](int v) { return v == caseValues.front(); });
    state.itemEnabled[0] = state.itemEnabled[1] = state.itemEnabled[2] = true;
    state.enabled = true;
    if (allEqual) {
        const int c = std::clamp(caseValues.front(), 0, 2);
        state.selectedTag = c;
        state.checked[c] = true;
    } else {
        state.selectedTag = -1;
        for (int value : caseValues) {
            if (value >= 0 && value <= 2) {
                state.mixed[value] = true;
            }
        }
    }
    if (!editable) {
        state.enabled = false;
    }
    return state;
}

CasePopUpState casePopUpForNoRule() {
    CasePopUpState state;
    state.selectedTag = 0;
    state.enabled = false;
    return state;
}

WholeWordState wholeWordForShownRule(bool applicable, bool newItemEditing, int setDefault,
                                     bool ruleFlag, bool editable) {
    WholeWordState state;
    bool flag = ruleFlag;
    if (applicable) {
        if (newItemEditing) {
            flag = setDefault == 1;
        }
        state.enabled = editable;
    } else {
        flag = false;
        state.enabled = false;
    }
    state.selectedTag = flag ? 1 : 0;
    if (flag != ruleFlag && editable) {
        state.ruleWholeWord = flag;
    }
    if (!applicable) {
        // The pop-up shows the flag the rule held when it was shown.
        state.selectedTag = ruleFlag ? 1 : 0;
    }
    return state;
}

bool wholeWordApplicable(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    const char32_t last = text.back().isLowSurrogate() && text.size() >= 2
                              ? QChar::surrogateToUcs4(text[text.size() - 2], text.back())
                              : text.back().unicode();
    return QMUtilities::wordCharacterSet().contains(static_cast<UChar32>(last));
}

ShownRuleState showRule(Abbreviation& rule, const QString& fieldText, bool newItemEditing) {
    ShownRuleState shown;
    AbbreviationSet* set = rule.containingSet();
    const bool editable = !(set && set->restrictedEditing());
    const int defaultCase = set ? set->defaultCaseOptionTag() : 1;
    const int defaultWholeWord = set ? set->defaultWholeWordOption() : 1;

    const bool applicable = wholeWordApplicable(rule.abbreviation()) || rule.isRegularExpression();
    shown.wholeWord =
        wholeWordForShownRule(applicable, newItemEditing, defaultWholeWord, rule.wholeWord(), editable);
    if (shown.wholeWord.ruleWholeWord && *shown.wholeWord.ruleWholeWord != rule.wholeWord()) {
        rule.setWholeWord(*shown.wholeWord.ruleWholeWord);
        shown.changedRule = true;
    }

    CaseFacts facts;
    facts.caseValue = newItemEditing ? defaultCase : rule.caseMeaning();
    facts.regularExpression = rule.isRegularExpression();
    facts.letterCount = Abbreviation::letterCount(fieldText);
    facts.canApplyCase = rule.canApplyCaseWithAbbreviation(fieldText);
    shown.casePopUp = casePopUpForRule(facts, defaultCase, editable);
    if (editable && shown.casePopUp.ruleCaseValue &&
        *shown.casePopUp.ruleCaseValue != rule.caseMeaning()) {
        rule.setCaseMeaning(*shown.casePopUp.ruleCaseValue);
        shown.changedRule = true;
    }
    return shown;
}

LanguagePopUpState languagePopUp(const QStringList& available, const QString& active,
                                 bool needsDefined) {
    LanguagePopUpState state;
    state.codes = available;
    state.selectedIndex = std::max(0, static_cast<int>(available.indexOf(active)));
    if (needsDefined && !active.isEmpty() && !available.contains(active)) {
        state.codes.append(active);
        state.selectedIndex = static_cast<int>(state.codes.size()) - 1;
    }
    return state;
}

}  // namespace editor
