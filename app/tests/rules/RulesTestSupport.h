#pragma once
// Shared by the rule tests: the settings of this test program live in a
// private temporary folder (the shared settings store reads its folder once,
// at the first question), and log lines can be captured.
#include <QString>
#include <QStringList>

#include "foundation/Logger.h"
#include "model/RuleModelTestSupport.h"

namespace rules_test {

using app_test::abbreviations;
using app_test::addRule;
using app_test::makeSet;
using app_test::RecordingRuleServices;

class LogCapture {
  public:
    explicit LogCapture(std::int64_t level = Logger::Trace) : level_(Logger::logLevel()) {
        Logger::setLogLevel(level);
        previous_ = Logger::setSink([this](const QString& line) { lines.append(line); });
    }
    ~LogCapture() {
        Logger::setSink(previous_);
        Logger::setLogLevel(level_);
    }
    int count(const QString& part) const {
        int n = 0;
        for (const QString& line : lines) {
            n += line.contains(part) ? 1 : 0;
        }
        return n;
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;

  private:
    std::int64_t level_;
    Logger::Sink previous_;
};

// A rule of no set with the abbreviation, expansion and case meaning.
inline AbbreviationPtr rule(const QString& abbreviation, const QString& expansion = QString(),
                            int caseMeaning = Abbreviation::CaseMatch, bool wholeWord = false) {
    AbbreviationPtr made = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
    made->setCaseMeaning(caseMeaning);
    made->setWholeWord(wholeWord);
    return made;
}

}  // namespace rules_test
