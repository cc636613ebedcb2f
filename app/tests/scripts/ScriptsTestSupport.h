#pragma once
// A fixture for nested expansions, scripts and the trust gate: the
// expansion fixture's private settings and fakes, plus a table of rules for
// the nested lookup, a desktop that counts what it was asked, a private
// RunScripts folder and include functions that stand for the real ones.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "expansion/ExpansionProcessor.h"
#include "expansion/ExpansionTestSupport.h"
#include "expansion/NestedExpansions.h"
#include "expansion/scripts/ExecutableItems.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "expansion/scripts/ScriptMarkers.h"
#include "expansion/scripts/ScriptingIncludes.h"
#include "model/SetTrust.h"

namespace scripts_test {

class TableLookup final : public NestedRuleLookup {
  public:
    QMap<QString, NestedRuleMatch> rules;
    int lookups = 0;

    void add(const QString& abbreviation, const QString& expansion, int caseMeaning = 0,
             const QString& setUUID = QStringLiteral("LOCAL-SET")) {
        NestedRuleMatch match;
        match.rule.abbreviation = abbreviation;
        match.rule.expansionString = expansion;
        match.rule.setUUID = setUUID;
        match.rule.trusted = SetTrust::isTrusted(setUUID);
        match.lengthOfMatch = abbreviation.size();
        match.caseMeaning = caseMeaning;
        rules.insert(abbreviation.toLower(), match);
    }
    std::optional<NestedRuleMatch> findNestedRule(const QString& name) override {
        ++lookups;
        const auto found = rules.constFind(name.toLower());
        if (found == rules.constEnd()) {
            return std::nullopt;
        }
        NestedRuleMatch match = *found;
        match.lengthOfMatch = name.size();
        return match;
    }
};

class CountingDesktop final : public ScriptDesktop {
  public:
    QStringList alerts;
    QStringList notices;
    Pause pause = Pause::none;
    QList<Pause> pauseChanges;
    int runningMarks = 0;
    bool running = false;

    Pause pauseState() override { return pause; }
    void setPauseState(Pause state) override {
        pause = state;
        pauseChanges.append(state);
    }
    void showMissingInterpreterAlert(const QString& family) override { alerts.append(family); }
    void showNotice(const QString& message) override { notices.append(message); }
    void setScriptRunningFromExpansion(bool value) override {
        running = value;
        runningMarks += value ? 1 : 0;
    }
};

// Stands for the include functions: "/Url" answers "FETCHED", "tool" runs
// the executable item at toolPath, "item.applescript" an AppleScript item.
class FakeFunctions final : public ExpansionIncludes {
  public:
    QString toolPath;
    int urlCalls = 0;

    qsizetype includableNameLength(QStringView text) override {
        for (const QString& name : {QStringLiteral("/Url"), QStringLiteral("tool"),
                                   QStringLiteral("item.applescript")}) {
            if (text.startsWith(name) && (text.size() == name.size() || text.at(name.size()) == u' ')) {
                return name.size();
            }
        }
        return 0;
    }
    bool isIncludableNamePrefix(QStringView) override { return false; }
    ExpansionText includeResult(ExpansionProcessor& processor, const QString& name,
                                const ExpansionText& parameter, const ExpansionVariables& variables,
                                QStringList*, bool runScripts) override {
        const QString evaluated = processor.parseString(parameter.string(), variables, nullptr, runScripts);
        if (name == QLatin1String("/Url")) {
            ++urlCalls;
            return ExpansionText(QStringLiteral("FETCHED"));
        }
        if (name == QLatin1String("tool")) {
            return ExecutableItems::runExecutableItem(processor, toolPath, evaluated, runScripts);
        }
        return ExecutableItems::appleScriptItemResult(processor, toolPath, evaluated, runScripts);
    }
};

class ScriptsFixture : public expansion_test::ExpansionFixture {
  protected:
    void SetUp() override {
        ExpansionFixture::SetUp();
        ASSERT_TRUE(runScripts.isValid());
        SetTrust::setStore(store.get());
        // The core's records of origins, kept in memory here.
        SetTrust::setOriginStore(SetOriginStore{
            [this] { return std::optional<SetOriginRecords>(origins); },
            [this](const QHash<QString, QString>& changed, bool baseline) {
                if (originWritesFail) {
                    return false;
                }
                for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                    if (it.value().isEmpty()) {
                        origins.origins.remove(it.key());
                    } else {
                        origins.origins.insert(it.key(), it.value());
                    }
                }
                origins.baselineRecorded = origins.baselineRecorded || baseline;
                return true;
            }});
        ScriptMarkers::setRunScriptsFolder(runScripts.path());
        lookup = std::make_shared<TableLookup>();
        desktop = std::make_shared<CountingDesktop>();
        functions = std::make_shared<FakeFunctions>();
        ScriptDesktop::install(desktop);
        installServices();
    }
    void TearDown() override {
        ScriptDesktop::install(nullptr);
        ScriptMarkers::setRunScriptsFolder(QString());
        SetTrust::setStore(nullptr);
        SetTrust::setOriginStore(std::nullopt);
        ExpansionFixture::TearDown();
    }
    void installServices() {
        ExpansionServices services;
        services.keyMarkers = keys;
        services.host = host;
        services.inputForm = form;
        services.sets = sets;
        services.includes = std::make_shared<ScriptingIncludes>(functions);
        services.nesting = std::make_shared<NestedExpansions>(lookup);
        ExpansionProcessor::setServices(services);
    }
    static ExpansionRule ruleInSet(const QString& expansion, const QString& setUUID) {
        ExpansionRule rule = plainRule(expansion);
        rule.setUUID = setUUID;
        rule.trusted = SetTrust::isTrusted(setUUID);
        return rule;
    }
    QString processRule(const ExpansionRule& rule, const QString& pattern = QStringLiteral("xab")) {
        ExpansionProcessor processor(rule, pattern, expansion_test::referenceMoment());
        ExpansionContext::loadExpansionContext();
        return processor.processExpansion().string();
    }
    // An executable file in the private folder.
    QString writeExecutable(const QString& name, const QByteArray& text) {
        const QString path = runScripts.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    QTemporaryDir runScripts;
    std::shared_ptr<TableLookup> lookup;
    std::shared_ptr<CountingDesktop> desktop;
    SetOriginRecords origins;
    bool originWritesFail = false;
    std::shared_ptr<FakeFunctions> functions;
};

}  // namespace scripts_test
