#pragma once
// The expansion processor's view of the set list: the sets without header
// rows, by position, as the set list holds them at the moment of the question.
#include "expansion/ExpansionServices.h"

class AbbreviationSet;
class SetStorage;

class SetListForExpansion final : public ExpansionSetList {
  public:
    // Answers through the current set list (SetStorage::shared()) when none is given.
    explicit SetListForExpansion(SetStorage* storage = nullptr) : storage_(storage) {}

    int setCount() override;
    QString visibleNameAt(int index) override;
    bool setIsEnabledAt(int index) override;
    void setSetIsEnabledAt(int index, bool enabled) override;
    void invalidateSetOverlapsFromSetAt(int index) override;

  private:
    SetStorage* storage() const;
    AbbreviationSet* setAt(int index) const;

    SetStorage* storage_;
};
