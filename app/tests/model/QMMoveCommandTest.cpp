#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <functional>

#include "model/RuleModelTestSupport.h"
#include "model/QMMoveCommand.h"
#include "model/SetEditorUpdates.h"

namespace {

using app_test::abbreviations;
using app_test::addRule;
using app_test::makeSet;

// Records the sets it is told about.
class FakeController : public SetEditorUpdates {
  public:
    void updateAfterSetModifications(const QList<AbbreviationSet*>& sets) override {
        QStringList names;
        for (const AbbreviationSet* set : sets) {
            names.append(set->visibleName());
        }
        calls.append(names.join(QLatin1Char(',')));
    }
    QStringList calls;
};

// The application's sets as a script sees them.
class FakeApplication : public QMScriptContainer {
  public:
    QMScriptValue valueWithName(const QString& key, const QString& name) const override {
        if (key != QLatin1String("ruleSetsForScript")) {
            return {};
        }
        for (const auto& set : sets) {
            if (set->visibleName() == name) {
                return set;
            }
        }
        return {};
    }
    QMScriptValue valueAtIndex(const QString& key, qsizetype index) const override {
        if (key != QLatin1String("ruleSetsForScript") || index < 0 || index >= sets.size()) {
            return {};
        }
        return sets[index];
    }
    QList<AbbreviationSetPtr> sets;
};

class QMMoveCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app->sets = {drafts, work, notes};
        SetEditorUpdates::setController(&controller);
    }
    void TearDown() override { SetEditorUpdates::setController(nullptr); }

    QMScriptArguments toSetNamed(const QString& name) const {
        return {{QMMoveCommand::toLocationKey,
                 QMScriptPositionalSpecifier{
                     QMScriptInsertionPosition::End,
                     std::make_shared<QMScriptNameSpecifier>(app, "ruleSetsForScript", name)}}};
    }
    QStringList move(QMScriptValue receivers, QMScriptArguments arguments) {
        QMMoveCommand command;
        command.setEvaluatedReceivers(std::move(receivers));
        command.setArguments(std::move(arguments));
        EXPECT_TRUE(command.performDefaultImplementation().isNothing());
        return controller.calls;
    }

    // Deletions and saves of the sets, as "set name:...".
    QStringList deletionsOf(const QString& name) const {
        return services.deletions.filter(QRegularExpression(QStringLiteral("^%1:").arg(name)));
    }

    app_test::RecordingRuleServices services;
    std::shared_ptr<FakeApplication> app = std::make_shared<FakeApplication>();
    AbbreviationSetPtr drafts = makeSet("Drafts", ";");
    AbbreviationSetPtr work = makeSet("Work", ",", ".");
    AbbreviationSetPtr notes = makeSet("Notes");
    FakeController controller;
};

TEST_F(QMMoveCommandTest, RuleAlreadyInTheDestinationStays) {
    const AbbreviationPtr sig = addRule(*drafts, ";sig");
    addRule(*drafts, ";keep");
    const AbbreviationPtr addr = addRule(*work, ",addr.");

    const QStringList saved = move(QMScriptValue::List{sig, addr}, toSetNamed("Work"));

    EXPECT_EQ(abbreviations(*work), QStringList({",addr.", ",sig."}));
    EXPECT_EQ(abbreviations(*drafts), QStringList({";keep"}));
    EXPECT_TRUE(deletionsOf("Work").isEmpty());
    EXPECT_EQ(saved, QStringList({"Drafts,Work"}));
}

TEST_F(QMMoveCommandTest, SourceSetsInOrderOfFirstAppearance) {
    const AbbreviationPtr n1 = addRule(*notes, "n1");
    const AbbreviationPtr d1 = addRule(*drafts, ";d1");
    const AbbreviationPtr n2 = addRule(*notes, "n2");

    const QStringList saved = move(QMScriptValue::List{n1, d1, n2}, toSetNamed("Work"));

    EXPECT_EQ(abbreviations(*work), QStringList({",n1.", ",d1.", ",n2."}));
    EXPECT_TRUE(abbreviations(*notes).isEmpty());
    EXPECT_TRUE(abbreviations(*drafts).isEmpty());
    EXPECT_EQ(deletionsOf("Notes"), QStringList({"Notes:2"}));
    EXPECT_EQ(deletionsOf("Drafts"), QStringList({"Drafts:1"}));
    EXPECT_EQ(saved, QStringList({"Notes,Drafts,Work"}));
}

TEST_F(QMMoveCommandTest, ReceiversKeepOnlyRulesInTheirOrder) {
    const AbbreviationPtr a = addRule(*drafts, ";a");
    const AbbreviationPtr b = addRule(*drafts, ";b");
    const AbbreviationPtr c = addRule(*notes, "c");
    move(a, toSetNamed("Work"));
    EXPECT_EQ(abbreviations(*work), QStringList({",a."}));

    // Sets, texts, nothing and nested lists among the receivers are left out;
    // a rule named twice moves once.
    move(QMScriptValue::List{notes, QMScriptValue(QVariant("text")), c, QMScriptValue(),
                             QMScriptValue::List{b}, b, c},
         toSetNamed("Work"));
    EXPECT_EQ(abbreviations(*work), QStringList({",a.", ",c.", ",b."}));
    EXPECT_TRUE(abbreviations(*drafts).isEmpty());
    EXPECT_TRUE(abbreviations(*notes).isEmpty());
    EXPECT_EQ(controller.calls, QStringList({"Drafts,Work", "Notes,Drafts,Work"}));
}

TEST_F(QMMoveCommandTest, EveryRuleAlreadyThereCopiesNothing) {
    const AbbreviationPtr x = addRule(*work, ",x.");
    EXPECT_EQ(move(x, toSetNamed("Work")), QStringList({"Work"}));
    EXPECT_EQ(abbreviations(*work), QStringList({",x."}));
    EXPECT_TRUE(deletionsOf("Work").isEmpty());
}

// Wrong receivers, a destination that is missing, not named by its name or
// no set, or no editor to save the sets: nothing changes.
TEST_F(QMMoveCommandTest, NothingChangesWithoutRulesOrANamedSet) {
    const AbbreviationPtr rule = addRule(*drafts, ";r");
    const QMScriptValue rules = QMScriptValue::List{rule};
    const auto specifierArgument = [](std::shared_ptr<const QMScriptObjectSpecifier> spec) {
        return QMScriptArguments{{QMMoveCommand::toLocationKey, std::move(spec)}};
    };
    const auto positional = [](std::shared_ptr<const QMScriptObjectSpecifier> spec) {
        return QMScriptArguments{
            {QMMoveCommand::toLocationKey,
             QMScriptPositionalSpecifier{QMScriptInsertionPosition::End, std::move(spec)}}};
    };
    const auto byIndex = std::make_shared<QMScriptIndexSpecifier>(app, "ruleSetsForScript", 1);
    ASSERT_EQ(byIndex->objectsByEvaluatingSpecifier().object(), work);

    const struct {
        const char* what;
        QMScriptValue receivers;
        QMScriptArguments arguments;
        bool withController = true;
    } cases[] = {
        {"location by index", rules, positional(byIndex)},
        {"no location", rules, {}},
        {"location under another key", rules, {{"toLocation", toSetNamed("Work").first()}}},
        {"object specifier instead of a position", rules,
         specifierArgument(
             std::make_shared<QMScriptNameSpecifier>(app, "ruleSetsForScript", "Work"))},
        {"plain value as location",
         rules,
         {{QMMoveCommand::toLocationKey, QMScriptValue(QVariant("Work"))}}},
        {"position without object", rules, positional(nullptr)},
        {"name of no set", rules, toSetNamed("Nowhere")},
        {"name in another property", rules,
         positional(std::make_shared<QMScriptNameSpecifier>(app, "rulesOfSetForScript", "Work"))},
        {"specifier without container", rules,
         positional(std::make_shared<QMScriptNameSpecifier>(nullptr, "ruleSetsForScript", "Work"))},
        {"no receivers", QMScriptValue(), toSetNamed("Work")},
        {"a set as receiver", work, toSetNamed("Work")},
        {"a text as receiver", QMScriptValue(QVariant(";r")), toSetNamed("Work")},
        {"a list without rules", QMScriptValue::List{notes, QMScriptValue(QVariant(1))},
         toSetNamed("Work")},
        {"an empty list", QMScriptValue::List{}, toSetNamed("Work")},
        {"no set editor", rules, toSetNamed("Work"), false},
    };
    for (const auto& c : cases) {
        SetEditorUpdates::setController(c.withController ? &controller : nullptr);
        EXPECT_TRUE(move(c.receivers, c.arguments).isEmpty()) << c.what;
        EXPECT_EQ(abbreviations(*drafts), QStringList({";r"})) << c.what;
        EXPECT_TRUE(abbreviations(*work).isEmpty()) << c.what;
        EXPECT_TRUE(services.deletions.isEmpty()) << c.what;
        EXPECT_FALSE(services.saves.contains("Work:addAbbreviationsFromArray")) << c.what;
    }
}

TEST(QMScriptValueTest, KindsAndDescriptions) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr set = makeSet("Work");
    const AbbreviationPtr rule = addRule(*set, "btw");
    const QMScriptValue list =
        QMScriptValue::List{rule, QMScriptValue(QVariant(42)), QMScriptValue()};
    EXPECT_EQ(list.description(), "(rule \"btw\", 42, (null))");
    EXPECT_EQ(QMScriptValue(set).description(), "set \"Work\"");
    EXPECT_TRUE(QMScriptValue(AbbreviationPtr()).isNothing());
    EXPECT_EQ(QMScriptValue(rule).object(), rule);
    EXPECT_EQ(QMScriptValue(QVariant(1)).object(), nullptr);
    EXPECT_EQ(QMScriptValue(rule).list(), nullptr);
}

}  // namespace
