// The expansion context: prepared values, what is stored and when, and what
// log lines show of it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

#include "ExpansionTestSupport.h"
#include "common/ScopedEnv.h"
#include "foundation/QMOptions.h"
#include "foundation/Logger.h"

namespace expansion_test {
namespace {

class Context : public ExpansionFixture {};

TEST_F(Context, PreparedValues) {
    host->front = FrontProcessFacts{"Editor", "/usr/bin/editor", "editor", "1.2"};
    host->includes = QStringLiteral("/data/Assets");
    ExpansionRule rule = plainRule(QStringLiteral("x"));
    rule.wholeWord = true;
    rule.dateLanguage = QStringLiteral("de");
    ExpansionProcessor processor(rule, QStringLiteral("xab"), referenceMoment());
    processor.prepareExpansionContext();
    const QMap<QString, QString>& context = ExpansionContext::dictionary();
    EXPECT_EQ(context.value("Quillmate_abbreviation"), QStringLiteral("xab"));
    EXPECT_EQ(context.value("Quillmate_wholeWord"), QStringLiteral("1"));
    EXPECT_EQ(context.value("Quillmate_formatted"), QStringLiteral("0"));
    EXPECT_EQ(context.value("Quillmate_HTML"), QStringLiteral("0"));
    EXPECT_EQ(context.value("Quillmate_language"), QStringLiteral("de"));
    EXPECT_EQ(context.value("Quillmate_set"), QStringLiteral("Work"));
    EXPECT_EQ(context.value("Quillmate_matchingText"), QStringLiteral("xab"));
    EXPECT_EQ(context.value("Quillmate_includesFolder"), QStringLiteral("/data/Assets"));
    EXPECT_EQ(context.value("Quillmate_appkitVersion"), QString::fromLatin1(qVersion()));
    EXPECT_EQ(context.value("Quillmate_application"), QStringLiteral("Editor"));
    EXPECT_EQ(context.value("Quillmate_applicationPath"), QStringLiteral("/usr/bin/editor"));
    EXPECT_EQ(context.value("Quillmate_applicationIdentifier"), QStringLiteral("editor"));
    EXPECT_EQ(context.value("Quillmate_applicationVersion"), QStringLiteral("1.2"));

    // Without a front application the values are removed.
    host->front.reset();
    processor.prepareExpansionContext();
    EXPECT_FALSE(ExpansionContext::containsKey("Quillmate_application"));
}

TEST_F(Context, PrecedingText) {
    const struct {
        QString buffer;
        QString pattern;
        QString preceding;
    } cases[] = {
        {"xyab", "ab", "xy"},
        {"ab", "ab", ""},
        {"xyab", "", ""},
        {"b", "ab", ""},
    };
    for (const auto& c : cases) {
        host->buffer = c.buffer;
        ExpansionProcessor processor(plainRule("x"), c.pattern, referenceMoment());
        processor.prepareExpansionContext();
        EXPECT_EQ(ExpansionContext::contextObjectForKey("Quillmate_precedingText"), c.preceding)
            << c.buffer.toStdString();
        EXPECT_EQ(ExpansionProcessor::precedingTextLength(), static_cast<std::size_t>(c.preceding.size()));
    }
}

TEST_F(Context, SetContextObject) {
    ExpansionContext::setContextObjectForKey(QStringLiteral("v"), QString());
    EXPECT_TRUE(ExpansionContext::dictionary().isEmpty());
    ExpansionContext::setContextObjectForKey(QStringLiteral("v"), QStringLiteral("k"));
    EXPECT_EQ(ExpansionContext::contextObjectForKey("k"), QStringLiteral("v"));
    ExpansionContext::setContextObjectForKey(QString(), QStringLiteral("k"));
    EXPECT_FALSE(ExpansionContext::containsKey("k"));
}

TEST_F(Context, VariablesSurviveARestartButNothingTemporaryOrTyped) {
    host->buffer = QStringLiteral("secret typed xab");
    process(QStringLiteral("{{name=Ann;refDate=2024-01-01;calculator_x=3;delay_paste=1}}{{empty=}}"));
    ExpansionContext::flushPendingSave();

    // A restart: the old store ends (writing what it still holds, as on a
    // quit), then a new store over the same file and an empty context.
    ExpansionContext::resetForTesting();
    store.reset();
    store = makeStore(folder.path());
    ExpansionContext::setStore(store.get());
    const QMap<QString, QString>& context = ExpansionContext::dictionary();
    EXPECT_EQ(context.value("name"), QStringLiteral("Ann"));
    EXPECT_TRUE(context.contains("empty"));
    EXPECT_TRUE(context.contains("Quillmate_abbreviation"));
    for (const char* key : {"refDate", "calculator_x", "delay_paste", "Quillmate_precedingText",
                            "Quillmate_matchingText"}) {
        EXPECT_FALSE(context.contains(key)) << key;
    }
    const QVariantMap stored = store->objectForKey(ExpansionContext::settingsKey).toMap();
    EXPECT_FALSE(stored.contains("Quillmate_precedingText"));
    EXPECT_FALSE(stored.contains("calculator_x"));

    // Only the owner may read the settings file that holds the variables.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store->filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Context, WrittenOnlyWhenChangedAndLaterFromTheEventLoop) {
    process(QStringLiteral("{{v=1}}a"));
    // Not on the keystroke path: the write waits for the event loop.
    EXPECT_TRUE(ExpansionContext::hasPendingSave());
    EXPECT_EQ(ExpansionContext::writeCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ExpansionContext::hasPendingSave());
    EXPECT_EQ(ExpansionContext::writeCount(), 1);

    // The same values again, and only temporary or typed changes: no write.
    host->buffer = QStringLiteral("other text xab");
    process(QStringLiteral("{{v=1;delay_move=3}}b"));
    process(QStringLiteral("{{v=1}}c"), QStringLiteral("ab"));
    QCoreApplication::processEvents();
    EXPECT_EQ(ExpansionContext::writeCount(), 1);

    process(QStringLiteral("{{v=2}}"));
    QCoreApplication::processEvents();
    EXPECT_EQ(ExpansionContext::writeCount(), 2);
}

TEST_F(Context, LogLinesShowKeysAndLengthsOnly) {
    QStringList lines;
    const std::int64_t level = Logger::logLevel();
    Logger::setLogLevel(Logger::Trace);
    Logger::Sink previous = Logger::setSink([&](const QString& line) { lines.append(line); });
    host->buffer = QStringLiteral("my-password xab");
    host->clipboard = QStringLiteral("clipboard-secret");
    process(QStringLiteral("{{pin=4711-secret}}{\"nosuch\"}{clip}{unknown {{?Field}}}"));
    Logger::setSink(previous);
    Logger::setLogLevel(level);
    ASSERT_FALSE(lines.isEmpty());
    const QString all = lines.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("Quillmate_precedingText(")));
    for (const char* secret : {"my-password", "4711-secret", "clipboard-secret", "nosuch"}) {
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    }
}

TEST_F(Context, OnlyExportedVariablesLeaveTheEnvironment) {
    app_test::ScopedEnv exported("refDate", QByteArray("2020-01-01"));
    app_test::ScopedEnv untouched("dayDelta", QByteArray("3"));
    ExpansionContext::noteExportedVariable(QStringLiteral("refDate"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("2020-01-01"), QStringLiteral("refDate"));
    ExpansionContext::removeTemporaryContextItems();
    EXPECT_FALSE(ExpansionContext::containsKey(QStringLiteral("refDate")));
    EXPECT_FALSE(qEnvironmentVariableIsSet("refDate"));
    EXPECT_EQ(qgetenv("dayDelta"), QByteArray("3"));  // never exported by a script
}

TEST_F(Context, ValuesAreLoggedOnlyUnderTheHiddenOption) {
    class ExtrasSet final : public QMOptionSet {
      public:
        bool setIsEnabled() const override { return true; }
        QList<Rule> list() const override { return {{QMOptions::logExpansion, QStringLiteral("1")}}; }
    };
    const QMap<QString, QString> values{{"name", "Ann"}};
    EXPECT_EQ(ExpansionContext::describeForLog(values), QStringLiteral("{name(3)}"));
    QMOptions::setExtraSetLookup([] { return std::make_shared<ExtrasSet>(); });
    QMOptions::forgetExtraSet();
    EXPECT_EQ(ExpansionContext::describeForLog(values), QStringLiteral("{name=Ann}"));
    QMOptions::setExtraSetLookup({});
    QMOptions::forgetExtraSet();
    EXPECT_EQ(ExpansionContext::describeForLog(values), QStringLiteral("{name(3)}"));
}

TEST_F(Context, CalculatorKeysAreNeverStored) {
    class Calculator final : public ExpansionCalculator {
      public:
        ExpansionVariables written;
        QString expressionResult(ExpansionProcessor&, const QString&, const ExpansionVariables&,
                                 QStringList*, bool) override {
            return QStringLiteral("42");
        }
        ExpansionVariables variablesAsStringsDictionary() override {
            return {{"calculator_rate", "1.5"}};
        }
        QStringList setVariablesFromStringDictionary(const ExpansionVariables& values) override {
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                if (it.key().startsWith("calculator_")) {
                    written.insert(it.key(), it.value());
                }
            }
            return written.keys();
        }
    };
    auto calculator = std::make_shared<Calculator>();
    ExpansionServices services;
    services.host = host;
    services.calculator = calculator;
    ExpansionProcessor::setServices(services);
    EXPECT_EQ(process(QStringLiteral("{{calculator_rate}} {{#1+1}} {{calculator_rate=2}}")),
              QStringLiteral("1.5 42 "));
    EXPECT_EQ(calculator->written.value("calculator_rate"), QStringLiteral("2"));
    ExpansionContext::flushPendingSave();
    EXPECT_FALSE(store->objectForKey(ExpansionContext::settingsKey).toMap().contains("calculator_rate"));
}

}  // namespace
}  // namespace expansion_test
