#pragma once
// Hidden options: switches for support and testing that have no place in the
// settings window. Each is a rule of the set named "Extras": the rule's
// abbreviation is the option key (every key the application asks for begins
// with a blank), its expansion the value; an option is on when the value
// begins with "1". The set is looked up once per process, at the first
// question; its enabled state and its rules are read at every question, so
// editing the set takes effect at once.
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the options need of a set of the rule model.
class QMOptionSet {
  public:
    struct Rule {
        QString abbreviation;
        QString expansionString;  // the plain expansion, empty when none
    };
    virtual ~QMOptionSet() = default;
    virtual bool setIsEnabled() const = 0;
    // The set's rules in their order.
    virtual QList<Rule> list() const = 0;
};

class QMOptions {
  public:
    QMOptions() = delete;

    // Finds the set named "Extras" among the loaded sets (nothing when there
    // is none). The set storage of the rule model installs it once its sets
    // are loaded (its extraSet, over the rule and set objects of
    // model/AbbreviationSet.h). Until then there is no Extras set: every
    // hidden option is off (optionForKey answers nothing, hasOption false),
    // and nothing is remembered, so the first question after the
    // installation looks the set up.
    using ExtraSetLookup = std::function<std::shared_ptr<QMOptionSet>()>;
    static void setExtraSetLookup(ExtraSetLookup lookup);
    // Forgets the set found at the first question, so that the next one looks
    // again (tests, and a reload of the whole model).
    static void forgetExtraSet();

    // The expansion of the first rule whose abbreviation equals the key;
    // nothing without the set, with the set disabled or without such a rule.
    static std::optional<QString> optionForKey(const QString& key);
    static bool hasOption(const QString& key);

    // The option keys the application asks for.
    static const QString monitorKeys;         // " monitor keys"
    static const QString speakKeyboard;       // " speak keyboard"
    static const QString recording;           // " recording"
    static const QString backspace;           // " backspace"
    static const QString logExpansion;        // " log expansion"
    static const QString logSets;             // " log sets"
    static const QString logCollectingTime;   // " log collecting time"
    static const QString logSearchTime;       // " log search time"
    static const QString allLanguages;        // " all languages"
    static const QString saveCompact;         // " save compact"
    static const QString debugMenu;           // " debug menu"
    static const QString dragText;            // " drag text"
    static const QString editSetOptions;      // " edit set options"
    static const QString importFolder;        // " import.folder"
    static const QString versionCheckTest;    // " vcktest"
    static const QString monthIsMinute;       // " month=minute"
    static const QString advancedStatistics;  // " advanced statistics"
};
