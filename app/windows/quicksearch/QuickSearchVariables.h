#pragma once
// The calculator's variables: assigned by calculations chosen in quick
// search, kept in the settings ("quickSearchVariables"), and shared with the
// calculations of expansions, which see them as "calculator_" + name and may
// change them. The calculator of the expansion processor holds them while the
// program runs; this store loads them into it once and writes every change
// back.
#include <QMap>
#include <QString>
#include <QVariantMap>

class LWDefaults;
class LWExpressionCalculator;

namespace quicksearch {

class QuickSearchVariables {
public:
    static const QString settingsKey; // "quickSearchVariables"

    // Loads the stored variables into `calculator` and keeps it writing
    // changes back to `defaults`. Both must outlive the store.
    QuickSearchVariables(LWDefaults &defaults, LWExpressionCalculator &calculator);
    ~QuickSearchVariables();

    // The variables as a calculation reads them (name → number).
    QVariantMap variables() const;
    // Adds the assignments of a chosen calculation and saves them.
    void addAssignments(const QMap<QString, double> &assignments);

private:
    void save(const QMap<QString, double> &values);

    LWDefaults &defaults_;
    LWExpressionCalculator &calculator_;
};

} // namespace quicksearch
