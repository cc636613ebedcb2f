#include "model/ExtrasOptionSet.h"

namespace {

class AbbreviationOptionSet : public QMOptionSet {
  public:
    explicit AbbreviationOptionSet(AbbreviationSetPtr set) : set_(std::move(set)) {}

    bool setIsEnabled() const override { return set_->setIsEnabled(); }

    QList<Rule> list() const override {
        QList<Rule> rules;
        for (const AbbreviationPtr& rule : set_->list()) {
            rules.append(Rule{rule->abbreviation(), rule->expansionString()});
        }
        return rules;
    }

  private:
    AbbreviationSetPtr set_;
};

}  // namespace

std::shared_ptr<QMOptionSet> extrasOptionSet(AbbreviationSetPtr set) {
    if (!set) {
        return nullptr;
    }
    return std::make_shared<AbbreviationOptionSet>(std::move(set));
}
