#pragma once
// What the set editor's tables need of the set list: every set in order
// under its two header rows (the first, unnamed, before the ordinary sets;
// "REGULAR EXPRESSIONS" before the regular-expression sets). The application's
// set list provides it; SimulatedSetList holds sets of its own for tests and
// benchmarks.
#include <QList>
#include <QString>

#include "model/AbbreviationSet.h"

namespace editor {

class SetListSource {
  public:
    virtual ~SetListSource() = default;
    virtual QList<AbbreviationSet*> setsWithHeaders() const = 0;
    // Puts the sets under their header rows before the set table is built
    // again, so that the table looks the same after a start as after a
    // change; a list that holds them always has nothing to do.
    virtual void establishSetOrder() const {}
};

class SimulatedSetList : public SetListSource {
  public:
    // Ordinary sets and regular-expression sets, each in rank order.
    void setSets(QList<AbbreviationSetPtr> sets, QList<AbbreviationSetPtr> regexSets = {}) {
        sets_ = std::move(sets);
        regexSets_ = std::move(regexSets);
    }
    QList<AbbreviationSet*> setsWithHeaders() const override {
        QList<AbbreviationSet*> rows;
        rows.append(&AbbreviationHeaderSet::abbreviationHeaderSet());
        for (const AbbreviationSetPtr& set : sets_) {
            rows.append(set.get());
        }
        rows.append(&AbbreviationHeaderSet::regularExpressionHeaderSet());
        for (const AbbreviationSetPtr& set : regexSets_) {
            rows.append(set.get());
        }
        return rows;
    }

  private:
    QList<AbbreviationSetPtr> sets_;
    QList<AbbreviationSetPtr> regexSets_;
};

}  // namespace editor
