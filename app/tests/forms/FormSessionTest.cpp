// The input form as the processor drives it: the remembered values, the
// order of what the form does around its window, and the keyboard handed back
// and checked before anything is typed.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/FormValueStore.h"
#include "expansion/InputFormSession.h"
#include "foundation/LWDefaults.h"
#include "platform/sim/FocusControlSim.h"

namespace {

std::unique_ptr<LWDefaults> makeStore(const QString& folder) {
    LWDefaults::Options options;
    options.directory = folder;
    options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
    auto store = std::make_unique<LWDefaults>(options);
    store->loadInitialValues();
    return store;
}

// Answers each row from a table (by label) and notes what happened.
class ScriptedPresenter final : public InputFormPresenter {
  public:
    bool confirm = true;
    QMap<QString, QString> answers;  // label → value
    QList<FormRow> shownRows;
    unsigned long shownTime = 0;
    std::function<void()> whileOpen;
    QStringList* events = nullptr;

    InputFormResult runForm(const InputFormRun& run) override {
        if (events) events->append(QStringLiteral("form"));
        shownRows = run.rows;
        shownTime = run.userTime;
        EXPECT_TRUE(InputFormSession::isActive());
        if (whileOpen) whileOpen();
        InputFormResult result;
        result.confirmed = confirm;
        for (const FormRow& row : run.rows) {
            QString value = answers.value(row.label, row.initialValue.value_or(QString()));
            if (row.kind == FormRowKind::PopUpMenu) {
                const auto items = FormRowModel::popUpItems(row);
                value = FormRowModel::popUpValue(items, FormRowModel::popUpSelection(items, value));
            }
            result.values.append(value);
            result.needsPostprocessing.append(row.kind == FormRowKind::PopUpMenu);
        }
        result.eventLog = QStringLiteral("+3k!");
        return result;
    }
};

class FormSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        store = makeStore(folder.path());
        focus = std::make_shared<platform::sim::FocusControlSim>();
        focus->focused = 77;  // the user's window
        presenter = std::make_shared<ScriptedPresenter>();
        presenter->events = &events;
        hooks.closeMainWindow = [this] {
            events.append("close main");
            return mainWindowCloses;
        };
        hooks.isPausedManually = [this] { return paused; };
        hooks.togglePause = [this] {
            paused = !paused;
            events.append(paused ? "pause" : "resume");
        };
        hooks.releaseKeyHold = [this](unsigned long) { events.append("release hold"); };
        hooks.takeKeyHold = [this] { events.append("take hold"); };
        hooks.triggeringKeyTime = [] { return 4242ul; };
        hooks.setSpecialContext = [this](const QString& key, const QVariant& value) {
            special.insert(key, value);
        };
        hooks.playFailureSound = [this] { events.append("failure sound"); };
        hooks.wait = [this](std::chrono::milliseconds d) {
            events.append(QStringLiteral("wait %1").arg(d.count()));
        };
        session = std::make_unique<InputFormSession>(presenter, focus, hooks, store.get());
    }

    QTemporaryDir folder;
    std::unique_ptr<LWDefaults> store;
    std::shared_ptr<platform::sim::FocusControlSim> focus;
    std::shared_ptr<ScriptedPresenter> presenter;
    InputFormHooks hooks;
    std::unique_ptr<InputFormSession> session;
    QStringList events;
    QVariantMap special;
    bool paused = false;
    bool mainWindowCloses = true;
};

TEST_F(FormSession, ConfirmedFormGivesValuesAndHandsTheKeyboardBack) {
    presenter->answers = {{"Name", "Bob"}, {"Size", "M"}};
    presenter->whileOpen = [this] { focus->focused = 900; };  // the form took the keyboard
    ASSERT_TRUE(session->askForInputFields({"?Name", "?Size(S|M)", "?Name"}, {}));
    // Keys stay held until the form has the keyboard (the form lets them
    // go), and are held again as soon as it is confirmed.
    EXPECT_EQ(events, (QStringList{"close main", "pause", "wait 50", "form", "take hold", "resume",
                                   "wait 100"}));
    EXPECT_EQ(presenter->shownTime, 4242ul);
    ASSERT_EQ(presenter->shownRows.size(), 2);
    EXPECT_EQ(session->placeholderForKey("?Name"), QStringLiteral("Bob"));
    EXPECT_EQ(session->placeholderForKey("?Size(S|M)"), QStringLiteral("M"));
    EXPECT_EQ(session->placeholderForKey("?Other"), std::nullopt);
    EXPECT_FALSE(session->placeholderNeedsPostprocessing("?Name"));
    EXPECT_TRUE(session->placeholderNeedsPostprocessing("?Size(S|M)"));
    EXPECT_EQ(focus->restores, (std::vector<unsigned long>{77}));
    EXPECT_EQ(focus->focused, 77ul);
    EXPECT_FALSE(InputFormSession::isActive());
    EXPECT_EQ(special.value("input form fields").toInt(), 2);
    EXPECT_EQ(special.value("input form switched").toString(), QStringLiteral("no"));
    EXPECT_EQ(special.value("input form events").toString(), QStringLiteral("+3k!"));
}

TEST_F(FormSession, KeyboardThatCannotGoBackMeansNothingIsTyped) {
    presenter->answers = {{"Name", "Bob"}};
    focus->refusing = {77};  // the user's window went away or another keeps the keyboard
    EXPECT_FALSE(session->askForInputFields({"?Name"}, {}));
    EXPECT_TRUE(events.contains("failure sound"));
    // Keys typed since the confirmation are held all the same; the cancelled
    // expansion gives them back.
    EXPECT_TRUE(events.contains("take hold"));
    // The values are kept: the next form starts with them.
    EXPECT_EQ(session->placeholderForKey("?Name"), QStringLiteral("Bob"));
    focus->refusing.clear();
    presenter->answers.clear();
    ASSERT_TRUE(session->askForInputFields({"?Name"}, {}));
    EXPECT_EQ(presenter->shownRows.value(0).initialValue, QStringLiteral("Bob"));
}

TEST_F(FormSession, CancelledFormGivesTheKeyboardBackAndKeepsThePause) {
    presenter->confirm = false;
    paused = true;  // the user had paused expansion
    EXPECT_FALSE(session->askForInputFields({"?Name"}, {}));
    EXPECT_TRUE(paused);
    EXPECT_FALSE(events.contains("pause"));
    EXPECT_FALSE(events.contains("take hold"));
    EXPECT_EQ(focus->restores, (std::vector<unsigned long>{77}));
    EXPECT_EQ(session->placeholderForKey("?Name"), std::nullopt);
}

// A window manager names the active window only when it moved the keyboard
// itself: after a form gave the keyboard back past it, it still names the
// last form. Each form goes back to the window its expansion was made for.
TEST_F(FormSession, EveryFormGivesTheKeyboardBackToTheWindowTheExpansionWasFor) {
    unsigned long front = 77;
    hooks.frontWindow = [&front] { return front; };
    session = std::make_unique<InputFormSession>(presenter, focus, hooks, store.get());
    presenter->whileOpen = [this] { focus->focused = 900; };
    for (const unsigned long window : {77ul, 78ul, 77ul}) {
        front = window;
        focus->focused = 900;  // the manager still names the last form
        presenter->answers = {{"Name", "Bob"}};
        ASSERT_TRUE(session->askForInputFields({"?Name"}, {}));
        EXPECT_EQ(focus->restores.back(), window);
        EXPECT_EQ(session->rememberedWindow(), window);
    }
    // Nothing known in front (a window of ours): the focus control's answer.
    front = 0;
    focus->focused = 55;
    ASSERT_TRUE(session->askForInputFields({"?Name"}, {}));
    EXPECT_EQ(focus->restores.back(), 55ul);
}

// Keys typed at `gap` from `from` for `count` keys.
std::vector<std::chrono::milliseconds> formSessionPresses(int from, int gap, int count) {
    std::vector<std::chrono::milliseconds> presses;
    for (int i = 0; i < count; ++i)
        presses.emplace_back(from + i * gap);
    return presses;
}

// The person types on after the abbreviation: those keys are the window's,
// however long the typing goes on. The form waits for a pause before it
// takes the keyboard, keeping the keys held meanwhile; typing on past the
// limit shows no form at all.
TEST_F(FormSession, TheFormTakesTheKeyboardOnlyOnceThePersonPauses) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        // When the person pressed keys, from the moment the form could open.
        std::vector<milliseconds> presses;
        std::optional<milliseconds> opensAt;  // when it must open; none: never
        bool endless = false;                 // keys without a pause, for ever
    };
    for (const Case& c : {
             Case{"no key since the abbreviation", {milliseconds(-400)}, milliseconds(0)},
             Case{"typing on at 40 ms per key",
                  {milliseconds(-40), milliseconds(0), milliseconds(40), milliseconds(80)},
                  milliseconds(380)},
             Case{"one key a moment before", {milliseconds(-290)}, milliseconds(10)},
             // "the quick brown fox jumps" at 100 ms a key: longer than any
             // fixed wait of a couple of seconds.
             Case{"typing on at 100 ms per key for 2.6 s", formSessionPresses(-100, 100, 27),
                  milliseconds(2800)},
             Case{"typing on at 150 ms per key for 6 s", formSessionPresses(0, 150, 41),
                  milliseconds(6300)},
             Case{"typing on without end", {}, std::nullopt, true},
         }) {
        SCOPED_TRACE(c.name);
        const bool endless = c.endless;
        milliseconds now{0};
        milliseconds openedAt{-1};
        InputFormHooks paced = hooks;
        // The keys stay held for as long as the form waits.
        milliseconds heldUntil{3000};
        milliseconds heldPast{0};
        paced.keepKeysHeld = [&](milliseconds atLeast) {
            heldUntil = std::max(heldUntil, now + atLeast);
        };
        paced.wait = [&](milliseconds d) {
            now += d;
            heldPast = std::max(heldPast, now - heldUntil);
        };
        paced.timeSinceLastKey = [&] {
            if (endless)
                return milliseconds(10);
            milliseconds last{-1000};
            for (const milliseconds press : c.presses) {
                if (press <= now)
                    last = press;
            }
            return now - last;
        };
        presenter->whileOpen = [&] { openedAt = now; };
        InputFormSession paused(presenter, focus, paced, store.get());
        // The form's own delay, set to nothing here.
        store->setObjectForKey(0.0, QStringLiteral("inputFormDelay"));
        EXPECT_EQ(paused.askForInputFields({"?Name"}, {}), c.opensAt.has_value());
        EXPECT_EQ(openedAt, c.opensAt.value_or(milliseconds(-1)));
        EXPECT_EQ(heldPast, milliseconds(0)) << "the hold ran out while the form waited";
        if (!c.opensAt) {
            EXPECT_GE(now, InputFormSession::typingPauseLimit);
        }
    }
}

TEST_F(FormSession, MainWindowKeepingTheKeyboardShowsNoForm) {
    mainWindowCloses = false;
    EXPECT_FALSE(session->askForInputFields({"?Name"}, {}));
    EXPECT_EQ(events, (QStringList{"close main"}));
    EXPECT_TRUE(session->askForInputFields({}, {}));
}

TEST_F(FormSession, PresetsWinOverPreviousValues) {
    presenter->answers = {{"City", "Basel"}};
    ASSERT_TRUE(session->askForInputFields({"?City <Bern>", "?Zip"}, {}));
    presenter->answers.clear();
    ASSERT_TRUE(session->askForInputFields({"?City <Bern>", "?Zip"}, {{"?City <Bern>", "Bern"}}));
    EXPECT_EQ(presenter->shownRows[0].initialValue, QStringLiteral("Bern"));
    EXPECT_EQ(presenter->shownRows[1].initialValue, QString());  // confirmed empty before
}

TEST_F(FormSession, FormValuesPersistPrivatelyWithALimitAndCanBeForgotten) {
    {
        FormValueStore values(store.get());
        for (int i = 0; i < FormValueStore::maximumValues + 5; ++i) {
            values.setValueForKey(QString::number(i), QStringLiteral("?F%1").arg(i));
        }
        values.setValueForKey(QStringLiteral("again"), QStringLiteral("?F5"));  // now the newest
        values.setValueForKey(QStringLiteral("new"), QStringLiteral("?New"));  // ?F6 goes
        values.save();
        EXPECT_EQ(values.count(), FormValueStore::maximumValues);
    }
    ASSERT_TRUE(store->synchronize());
    FormValueStore reread(store.get());
    EXPECT_EQ(reread.count(), FormValueStore::maximumValues);
    EXPECT_EQ(reread.valueForKey("?F4"), std::nullopt);   // the oldest went
    EXPECT_EQ(reread.valueForKey("?F5"), QStringLiteral("again"));
    EXPECT_EQ(reread.valueForKey("?F6"), std::nullopt);   // older than the renewed ?F5
    EXPECT_EQ(reread.valueForKey("?F7"), QStringLiteral("7"));
    EXPECT_EQ(reread.valueForKey("?F204"), QStringLiteral("204"));
    const QFileDevice::Permissions permissions = QFile(store->filePath()).permissions();
    EXPECT_FALSE(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther));

    reread.forgetFormValues();
    ASSERT_TRUE(store->synchronize());
    EXPECT_FALSE(store->objectForKey(FormValueStore::settingsKey).isValid());
    EXPECT_EQ(FormValueStore(store.get()).count(), 0);
    QFile file(store->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("204"));
}

TEST_F(FormSession, EarlierDictionaryFormIsRead) {
    store->setObjectForKey(QVariantMap{{"?Name", "Ann"}}, FormValueStore::settingsKey);
    FormValueStore values(store.get());
    EXPECT_EQ(values.valueForKey("?Name"), QStringLiteral("Ann"));
}

TEST_F(FormSession, ProcessorFillsTheFieldsFromTheForm) {
    ExpansionContext::resetForTesting();
    ExpansionContext::setStore(store.get());
    ExpansionServices services;
    services.inputForm = std::shared_ptr<InputFormSession>(std::move(session));
    ExpansionProcessor::setServices(services);
    presenter->answers = {{"Name", "Bob"}, {"Colour", "Red"}};
    ExpansionRule rule;
    rule.abbreviation = QStringLiteral("xab");
    rule.expansionString = QStringLiteral("Hello {{?Name}}, {{?Colour(Red:{{?Name}} in red|Blue)}}");
    ExpansionProcessor processor(rule, QStringLiteral("xab"));
    ExpansionContext::loadExpansionContext();
    const QString result = processor.processExpansion().string();
    // The pop-up's result is evaluated: its field takes the name given.
    EXPECT_EQ(result, QStringLiteral("Hello Bob, Bob in red"));
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), std::nullopt);

    presenter->confirm = false;
    ExpansionProcessor cancelled(rule, QStringLiteral("xab"));
    cancelled.processExpansion();
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("form"));
    ExpansionProcessor::setServices({});
    ExpansionContext::resetForTesting();
    ExpansionContext::setStore(nullptr);
}

}  // namespace
