#pragma once
// Rules and sets that stand in for the rule model's objects: they keep their
// rules and what was asked of them.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace app_test {

class FakeSet;

class FakeRule : public Abbreviation {
  public:
    FakeRule(QString abbreviation, AbbreviationSet* set, QString expansion = {})
        : abbreviation_(std::move(abbreviation)), expansion_(std::move(expansion)), set_(set) {}
    QString abbreviation() const override { return abbreviation_; }
    QString expansionString() const override { return expansion_; }
    AbbreviationSet* containingSet() const override { return set_; }

  private:
    QString abbreviation_;
    QString expansion_;
    AbbreviationSet* set_;
};

// Keeps its rules and what was asked of it, and exchanges prefixes and
// suffixes the way the real set does.
class FakeSet : public AbbreviationSet {
  public:
    FakeSet(QString name, QString prefix = {}, QString suffix = {})
        : name_(std::move(name)), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}

    AbbreviationPtr addRule(const QString& abbreviation, const QString& expansion = {}) {
        auto rule = std::make_shared<FakeRule>(abbreviation, this, expansion);
        rules_.append(rule);
        return rule;
    }
    QStringList abbreviations() const {
        QStringList result;
        for (const AbbreviationPtr& rule : rules_) {
            result.append(rule->abbreviation());
        }
        return result;
    }

    QString visibleName() const override { return name_; }
    bool setIsEnabled() const override { return enabled; }
    QList<AbbreviationPtr> list() const override { return rules_; }
    void addCopiesOfAbbreviations(const QList<AbbreviationPtr>& rules) override {
        ++addCalls;
        for (const AbbreviationPtr& rule : rules) {
            QString text = rule->abbreviation();
            if (const auto* from = dynamic_cast<const FakeSet*>(rule->containingSet())) {
                if (text.startsWith(from->prefix_)) {
                    text = text.mid(from->prefix_.size());
                }
                if (text.endsWith(from->suffix_)) {
                    text.chop(from->suffix_.size());
                }
            }
            addRule(prefix_ + text + suffix_);
        }
    }
    qsizetype deleteAbbreviations(const QList<AbbreviationPtr>& rules) override {
        ++deleteCalls;
        const qsizetype before = rules_.size();
        rules_.removeIf([&rules, this](const AbbreviationPtr& held) {
            return held->containingSet() == this && rules.contains(held);
        });
        return before - rules_.size();
    }

    bool enabled = true;
    int addCalls = 0;
    int deleteCalls = 0;

  private:
    QString name_;
    QString prefix_;
    QString suffix_;
    QList<AbbreviationPtr> rules_;
};

}  // namespace app_test
