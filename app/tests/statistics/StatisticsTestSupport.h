#pragma once
// Sets and sources for the statistics tests.
#include <QList>
#include <QString>

#include <memory>
#include <vector>

#include "foundation/QMOptions.h"
#include "model/AbbreviationSet.h"
#include "windows/statistics/StatisticsSource.h"

namespace statistics::testing {

struct Rule {
    QString abbreviation;
    QString expansion;
    std::uint64_t uses = 0;
};

// Owns the sets a source lists.
struct SetFixture {
    std::vector<std::shared_ptr<AbbreviationSet>> sets;
    StatisticsSetListSource source;

    AbbreviationSet& addSet(const QString& name, const QList<Rule>& rules, bool corrections = false) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(name);
        set->setOptionForKeyWithSaving(corrections, AbbreviationSet::correctionsKey, false);
        for (const Rule& rule : rules) {
            set->addAbbreviation(Abbreviation::abbreviationWithExpansion(rule.abbreviation, rule.expansion));
            if (rule.uses > 0) {
                source.setUseCount(set.get(), rule.abbreviation, rule.uses);
            }
        }
        sets.push_back(set);
        refresh();
        return *set;
    }
    void refresh() {
        QList<AbbreviationSet*> list;
        for (const auto& set : sets) {
            list.append(set.get());
        }
        source.setSets(list);
    }
};

class OptionSet : public QMOptionSet {
  public:
    bool setIsEnabled() const override { return true; }
    QList<Rule> list() const override { return rules; }
    QList<Rule> rules;
};

// Turns the hidden option " advanced statistics" on for the scope.
class AdvancedStatistics {
  public:
    explicit AdvancedStatistics(bool on) {
        auto set = std::make_shared<OptionSet>();
        if (on) {
            set->rules.append({QMOptions::advancedStatistics, QStringLiteral("1")});
        }
        QMOptions::setExtraSetLookup([set] { return set; });
        QMOptions::forgetExtraSet();
    }
    ~AdvancedStatistics() {
        QMOptions::setExtraSetLookup({});
        QMOptions::forgetExtraSet();
    }
};

}  // namespace statistics::testing
