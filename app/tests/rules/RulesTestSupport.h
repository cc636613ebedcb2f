#pragma once
// Shared by the rule tests: the settings of this test program live in a
// private temporary folder (the shared settings store reads its folder once,
// at the first question), and log lines can be captured.
#include <QString>
#include <QStringList>

#include "common/LogCapture.h"
#include "model/RuleModelTestSupport.h"

namespace rules_test {

using app_test::abbreviations;
using app_test::addRule;
using app_test::makeSet;
using app_test::RecordingRuleServices;

using app_test::LogCapture;

// A rule of no set with the abbreviation, expansion and case meaning.
inline AbbreviationPtr rule(const QString& abbreviation, const QString& expansion = QString(),
                            int caseMeaning = Abbreviation::CaseMatch, bool wholeWord = false) {
    AbbreviationPtr made = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
    made->setCaseMeaning(caseMeaning);
    made->setWholeWord(wholeWord);
    return made;
}

}  // namespace rules_test
