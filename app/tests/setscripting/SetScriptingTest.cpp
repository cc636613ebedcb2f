#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/QMURLServer.h"
#include "model/Abbreviation.h"
#include "model/scripting/SetDocument.h"
#include "model/scripting/SetScripting.h"
#include "setlist/SetListTestSupport.h"

namespace {

using setlist_test::SetListFixture;

// A small client as another program would be: one request line, one answer line.
QByteArray sendLine(const QString& path, const QByteArray& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), std::min<size_t>(encoded.size(), sizeof(address.sun_path) - 1));
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        (void)!::write(fd, line.constData(), static_cast<size_t>(line.size()));
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            answer.append(buffer, got);
            if (answer.endsWith('\n')) {
                break;
            }
        }
    }
    ::close(fd);
    return answer;
}

class SetScriptingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        work = fixture.store->addStoredSet("Work", {{"sig", "Best regards"}, {"addr", "Main Street 1"}});
        fixture.store->addStoredSet("Team", {{"tm", "team text"}}, 2.0,
                                    {{AbbreviationSet::subscribeKey, "https://example.org/team.qmpubset"}});
        fixture.start();
        path = dir.filePath("commands");
        ASSERT_TRUE(server.listen(path));
        server.setScriptHandler([this](const QByteArray& text) {
            return SetScripting::handleRequestText(text, fixture.storage.get());
        });
    }
    // Sends the request from another thread while this one serves it.
    QByteArray rawRequest(const QByteArray& line) {
        auto result = std::async(std::launch::async, [this, line] { return sendLine(path, line); });
        QElapsedTimer timer;
        timer.start();
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return result.get();
    }
    QJsonObject request(const QJsonObject& command) {
        const QByteArray answer =
            rawRequest("script " + QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
        return QJsonDocument::fromJson(answer).object();
    }
    QString idOf(const QString& name) {
        return fixture.storage->setWithName(name)->uniqueID();
    }

    SetListFixture fixture;
    QTemporaryDir dir;
    QString path;
    QString work;
    QMURLServer server;
};

TEST_F(SetScriptingTest, ListAddChangeOverTheSocket) {
    const QJsonObject listed = request({{"command", "listSets"}});
    ASSERT_TRUE(listed.value("ok").toBool()) << QJsonDocument(listed).toJson().toStdString();
    const QJsonArray sets = listed.value("sets").toArray();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_EQ(sets[0].toObject().value("name").toString(), "Work");
    EXPECT_EQ(sets[0].toObject().value("ruleCount").toInt(), 2);
    EXPECT_EQ(sets[0].toObject().value("ruleType").toString(), "tAbb");
    EXPECT_TRUE(sets[1].toObject().value("subscribed").toBool());

    const QString workID = idOf("Work");
    const QJsonObject added = request({{"command", "addRule"}, {"set", workID}, {"abbreviation", "thx"},
                                       {"expansion", "Thank you"}, {"wholeWord", true}});
    ASSERT_TRUE(added.value("ok").toBool()) << added.value("error").toString().toStdString();
    AbbreviationSet& set = *fixture.storage->setWithUniqueID(workID);
    ASSERT_EQ(set.count(), 3);
    const AbbreviationPtr rule = set.list().last();
    EXPECT_EQ(rule->abbreviation(), "thx");
    EXPECT_EQ(rule->expansionString(), "Thank you");
    EXPECT_TRUE(rule->wholeWord());
    EXPECT_EQ(added.value("id").toString(), SetScripting::ruleIdentifier(*rule));
    EXPECT_TRUE(fixture.storage->hasPendingSave(set));

    // Change an option of the rule, and a property of the set.
    const QJsonObject changed = request({{"command", "setRuleProperty"}, {"set", workID},
                                         {"rule", added.value("id").toString()},
                                         {"property", "caseOption"}, {"value", "cAff"}});
    ASSERT_TRUE(changed.value("ok").toBool()) << changed.value("error").toString().toStdString();
    EXPECT_EQ(rule->caseMeaning(), 2);
    ASSERT_TRUE(request({{"command", "setRuleProperty"}, {"set", workID}, {"rule", added.value("id").toString()},
                         {"property", "expansionType"}, {"value", "htEx"}})
                    .value("ok").toBool());
    EXPECT_TRUE(rule->isHTML());
    // A script sees and sets the text without the HTML mark; the rule stays HTML.
    const QJsonObject html = request({{"command", "setRuleProperty"}, {"set", workID},
                                      {"rule", added.value("id").toString()}, {"property", "expansion"},
                                      {"value", "<b>Thanks</b>"}});
    EXPECT_EQ(html.value("expansion").toString(), "<b>Thanks</b>");
    EXPECT_TRUE(rule->isHTML());
    EXPECT_EQ(rule->expansionString(), Abbreviation::htmlMark + "<b>Thanks</b>");
    ASSERT_TRUE(request({{"command", "setSetProperty"}, {"set", workID}, {"property", "name"}, {"value", "Office"}})
                    .value("ok").toBool());
    EXPECT_EQ(set.visibleName(), "Office");

    // The table and the rule list name each rule by its identifier.
    const QJsonObject got = request({{"command", "getSet"}, {"set", workID}});
    EXPECT_TRUE(got.value("ruleTable").toString().contains("\t" + added.value("id").toString() + "\t"));
    EXPECT_EQ(got.value("rules").toArray().size(), 3);

    // A set made by a script, with the make command's properties, goes to the end.
    const QJsonObject made = request({{"command", "addSet"}, {"name", "Fixes"}, {"ruleType", "tRex"},
                                      {"purpose", "pCor"}, {"prefix", ";"}});
    ASSERT_TRUE(made.value("ok").toBool()) << made.value("error").toString().toStdString();
    const AbbreviationSetPtr fixes = fixture.storage->setWithName("Fixes");
    ASSERT_TRUE(fixes);
    EXPECT_TRUE(fixes->isRegExSet());
    EXPECT_TRUE(fixes->containsCorrections());
    EXPECT_EQ(fixes->prefixString(), ";");
    EXPECT_EQ(made.value("id").toString(), fixes->uniqueID());

    // Removing the rule.
    ASSERT_TRUE(request({{"command", "removeRule"}, {"set", workID}, {"rule", added.value("id").toString()}})
                    .value("ok").toBool());
    EXPECT_EQ(set.count(), 2);
}

// Two rules made as whole words, one found at the start of the other, and
// switched to immediate afterwards by a script, in the order made: the
// longer can never fire, whichever was made or switched first; both are
// marked as soon as the second switch is made (the shorter tells the rule it
// keeps from firing). Back to whole words, both marks go.
TEST_F(SetScriptingTest, ARuleSwitchedByAScriptChecksTheRulesItMeets) {
    const QString workID = idOf("Work");
    const AbbreviationSet& set = *fixture.storage->setWithUniqueID(workID);
    const auto status = [&set](const char* abbreviation) {
        for (const AbbreviationPtr& rule : set.list()) {
            if (rule->abbreviation() == QLatin1String(abbreviation)) {
                return rule->status();
            }
        }
        return -1;
    };
    // Whether the rule shows that it keeps another rule of the set from firing.
    const auto keepsAnother = [&set](const char* abbreviation) {
        for (const AbbreviationPtr& rule : set.list()) {
            if (rule->abbreviation() == QLatin1String(abbreviation)) {
                return rule->abbreviationKeptFromFiring() != nullptr && !rule->icon().isNull();
            }
        }
        return false;
    };
    const auto switched = [&](const QString& id, bool wholeWord) {
        const QJsonObject answer = request({{"command", "setRuleProperty"},
                                            {"set", workID},
                                            {"rule", id},
                                            {"property", "wholeWord"},
                                            {"value", wholeWord}});
        EXPECT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    };
    for (const bool longerFirst : {true, false}) {
        SCOPED_TRACE(longerFirst ? "zzdc made first" : "zzd made first");
        QStringList ids;
        for (const char* abbreviation :
             {longerFirst ? "zzdc" : "zzd", longerFirst ? "zzd" : "zzdc"}) {
            const QJsonObject added = request({{"command", "addRule"},
                                               {"set", workID},
                                               {"abbreviation", abbreviation},
                                               {"expansion", abbreviation},
                                               {"wholeWord", true}});
            ASSERT_TRUE(added.value("ok").toBool())
                << added.value("error").toString().toStdString();
            ids << added.value("id").toString();
        }
        EXPECT_EQ(status("zzdc"), Abbreviation::StatusFine);
        switched(ids[0], false);
        switched(ids[1], false);
        EXPECT_EQ(status("zzd"), Abbreviation::StatusFine);
        EXPECT_EQ(status("zzdc"), Abbreviation::StatusConflict);
        EXPECT_TRUE(keepsAnother("zzd"));
        // The shorter waits for a word break again: the longer fires.
        switched(longerFirst ? ids[1] : ids[0], true);
        EXPECT_EQ(status("zzd"), Abbreviation::StatusFine);
        EXPECT_EQ(status("zzdc"), Abbreviation::StatusFine);
        EXPECT_FALSE(keepsAnother("zzd"));
        for (const QString& id : ids) {
            ASSERT_TRUE(request({{"command", "removeRule"}, {"set", workID}, {"rule", id}})
                            .value("ok")
                            .toBool());
        }
    }
}

// A set a script makes is told to the set editor, which lists it at once,
// and stands under its header: an ordinary set before the regular
// expressions, however many of those there are.
TEST_F(SetScriptingTest, AScriptsSetIsToldToTheEditorAndStandsUnderItsHeader) {
    QStringList told;
    SetScripting::EditorHooks hooks;
    hooks.setAdded = [&told](AbbreviationSet& set) { told << set.visibleName(); };
    SetScripting::setEditorHooks(hooks);
    ASSERT_TRUE(request({{"command", "addSet"}, {"name", "Patterns"}, {"ruleType", "tRex"}}).value("ok").toBool());
    ASSERT_TRUE(request({{"command", "addSet"}, {"name", "Plain"}}).value("ok").toBool());
    SetScripting::setEditorHooks({});
    EXPECT_EQ(told, QStringList({"Patterns", "Plain"}));
    QStringList order;
    for (const AbbreviationSetPtr& set : fixture.storage->setsWithHeaders()) {
        order << (set->isHeader() ? QStringLiteral("[%1]").arg(set->visibleName()) : set->visibleName());
    }
    EXPECT_EQ(order, QStringList({"[]", "Work", "Team", "Plain", "[REGULAR EXPRESSIONS]", "Patterns"}));
}

TEST_F(SetScriptingTest, SubscribedSetsRefuseChanges) {
    const QString teamID = idOf("Team");
    AbbreviationSet& team = *fixture.storage->setWithUniqueID(teamID);
    const QString ruleID = SetScripting::ruleIdentifier(*team.list().first());
    const QList<QJsonObject> refused = {
        {{"command", "addRule"}, {"set", teamID}, {"abbreviation", "x"}, {"expansion", "y"}},
        {{"command", "removeRule"}, {"set", teamID}, {"rule", ruleID}},
        {{"command", "setRuleProperty"}, {"set", teamID}, {"rule", ruleID}, {"property", "abbreviation"}, {"value", "z"}},
        {{"command", "setSetProperty"}, {"set", teamID}, {"property", "purpose"}, {"value", "pCor"}},
        {{"command", "setSetProperty"}, {"set", teamID}, {"property", "prefix"}, {"value", ";"}},
    };
    for (const QJsonObject& command : refused) {
        const QJsonObject answer = request(command);
        EXPECT_FALSE(answer.value("ok").toBool()) << command.value("command").toString().toStdString();
        EXPECT_TRUE(answer.value("error").toString().contains("subscribed")) << answer.value("error").toString().toStdString();
    }
    EXPECT_EQ(team.count(), 1);
    EXPECT_EQ(team.list().first()->abbreviation(), "tm");
    EXPECT_FALSE(team.containsCorrections());
    // Switching it off stays possible.
    EXPECT_TRUE(request({{"command", "setSetProperty"}, {"set", teamID}, {"property", "enabled"}, {"value", false}})
                    .value("ok").toBool());
    EXPECT_FALSE(team.setIsEnabled());
}

TEST_F(SetScriptingTest, BadRequestsAndForeignRulesGetErrors) {
    const QString workID = idOf("Work");
    const QString teamRule = SetScripting::ruleIdentifier(*fixture.storage->setWithName("Team")->list().first());
    struct Case {
        QJsonObject command;
        const char* error;
    };
    const QList<Case> cases = {
        {{{"command", "removeRule"}, {"set", workID}, {"rule", teamRule}}, "no rule"},
        {{{"command", "removeRule"}, {"set", workID}, {"rule", "rule-zz"}}, "no rule"},
        {{{"command", "removeRule"}, {"set", workID}, {"rule", "0x1234"}}, "no rule"},
        {{{"command", "getSet"}, {"set", "nope"}}, "no set"},
        {{{"command", "format disk"}}, "unknown command"},
        {{{"command", "addRule"}, {"set", workID}}, "abbreviation"},
        {{{"command", "setSetProperty"}, {"set", workID}, {"property", "colour"}, {"value", "red"}}, "unknown set property"},
    };
    for (const Case& c : cases) {
        const QJsonObject answer = request(c.command);
        EXPECT_FALSE(answer.value("ok").toBool());
        EXPECT_TRUE(answer.value("error").toString().contains(c.error)) << answer.value("error").toString().toStdString();
    }
    EXPECT_EQ(fixture.storage->setWithName("Team")->count(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(rawRequest("script {not json\n")).object().value("ok").toBool(true), false);
}

// A script keeps the ids it read: after the set list is loaded again (a new
// sync folder does that) the same id still names the same rule, though the
// rule is another object now; ids say nothing of where a rule lives in
// memory, and a rule gone is not found.
TEST_F(SetScriptingTest, RuleIdsOutliveAReloadOfTheSets) {
    const QString workID = idOf("Work");
    const QJsonArray before = request({{"command", "getSet"}, {"set", workID}}).value("rules").toArray();
    ASSERT_EQ(before.size(), 2);
    const Abbreviation* firstObject = fixture.storage->setWithUniqueID(workID)->list().first().get();
    QStringList ids;
    for (const QJsonValue& rule : before) {
        ids << rule.toObject().value("id").toString();
    }
    for (const AbbreviationPtr& rule : fixture.storage->setWithUniqueID(workID)->list()) {
        EXPECT_TRUE(ids.contains("rule-" + rule->uuid())) << "an id that is not the rule's identity";
    }

    fixture.start();
    ASSERT_NE(fixture.storage->setWithUniqueID(workID)->list().first().get(), firstObject) << "nothing was reloaded";
    const struct {
        QString rule;
        QString expansion;  // empty: no such rule
    } cases[] = {
        {ids[0], "Best regards"},
        {ids[1], "Main Street 1"},
        {SetScripting::ruleIdentifier(*fixture.storage->setWithName("Team")->list().first()), ""},
        {"rule-", ""},
        {QStringLiteral("rule-%1").arg(quintptr(firstObject), 0, 16), ""},
    };
    for (const auto& c : cases) {
        const QJsonObject answer = request({{"command", "getFormattedExpansion"}, {"set", workID}, {"rule", c.rule}});
        EXPECT_EQ(answer.value("ok").toBool(), !c.expansion.isEmpty()) << c.rule.toStdString();
        EXPECT_EQ(answer.value("text").toString(), c.expansion) << c.rule.toStdString();
    }
    ASSERT_TRUE(request({{"command", "removeRule"}, {"set", workID}, {"rule", ids[0]}}).value("ok").toBool());
    EXPECT_FALSE(request({{"command", "removeRule"}, {"set", workID}, {"rule", ids[0]}}).value("ok").toBool())
        << "a removed rule was found again";
}

TEST_F(SetScriptingTest, PeerOfAnotherUserIsRefused) {
    server.setAllowedUserID(::getuid() + 1);
    EXPECT_EQ(rawRequest("script {\"command\":\"listSets\"}\n"), "refused\n");
    server.setAllowedUserID(::getuid());
    server.setScriptHandler({});
    EXPECT_EQ(rawRequest("script {\"command\":\"listSets\"}\n"), "refused\n") << "no handler: refused";
}

}  // namespace

namespace {

TEST_F(SetScriptingTest, SetFilesOpenedFromTheDesktopAreHandedToTheRunningInstance) {
    SetDocument::registerScriptCommand();
    QStringList imported;
    SetDocument::setImporter([&imported](const QString& file) { imported.append(file); });
    const QString file = dir.filePath("Team.qmimport");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    // The second start's client, on another thread while this one serves.
    auto handed = std::async(std::launch::async, [this, file] { return SetDocument::handOver(file, path); });
    QElapsedTimer timer;
    timer.start();
    while (handed.wait_for(std::chrono::seconds(0)) != std::future_status::ready && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(handed.get());
    while (imported.isEmpty() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(imported, QStringList{file});

    for (const QString& bad : {QStringLiteral("relative.qmimport"), dir.filePath("missing.qmset"),
                               dir.filePath("commands")}) {
        const QJsonObject answer = request({{"command", "openSetFile"}, {"path", bad}});
        EXPECT_FALSE(answer.value("ok").toBool()) << bad.toStdString();
        EXPECT_FALSE(answer.value("error").toString().isEmpty());
    }
    EXPECT_EQ(imported.size(), 1);
    SetDocument::setImporter({});
    EXPECT_FALSE(request({{"command", "openSetFile"}, {"path", file}}).value("ok").toBool());
}

}  // namespace

namespace {

// A set's listing made beside the event loop says what the one made at once
// says, texts that JSON must escape included, and reaches the caller on the
// main thread; a request that is no listing of a set there is answered at
// once instead.
TEST(SetScriptingLater, ASetsListingMadeBesideTheEventLoopSaysWhatTheImmediateOneSays) {
    SetListFixture fixture;
    fixture.store->addStoredSet("Work \"quoted\"",
                                {{"sig", "Best \"regards\"\\ \t\x01 – ünïcode 💬\nnext line"},
                                 {"a\\b", "plain"},
                                 {"html", Abbreviation::htmlMark + "<b>bold</b>"}});
    fixture.start();
    const AbbreviationSetPtr work = fixture.storage->setWithName("Work \"quoted\"");
    ASSERT_TRUE(work);
    const QJsonObject request{{"command", "getSet"}, {"set", work->uniqueID()}};
    const QJsonObject now = SetScripting::handleCommand(request, *fixture.storage);
    ASSERT_TRUE(now.value("ok").toBool());

    QByteArray later;
    bool onMainThread = false;
    ASSERT_TRUE(SetScripting::handleRequestLater(
        QJsonDocument(request).toJson(), fixture.storage.get(), [&](const QByteArray& answer) {
            later = answer;
            onMainThread = QThread::currentThread() == qApp->thread();
        }));
    QElapsedTimer waited;
    waited.start();
    while (later.isEmpty() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(later.endsWith('\n'));
    EXPECT_TRUE(onMainThread);
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(later, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << ": " << later.toStdString();
    EXPECT_EQ(parsed.object(), now) << later.toStdString();

    EXPECT_FALSE(
        SetScripting::handleRequestLater(R"({"command": "listSets"})", fixture.storage.get(), {}));
    EXPECT_FALSE(SetScripting::handleRequestLater(R"({"command": "getSet", "set": "nope"})",
                                                  fixture.storage.get(), {}));
}

}  // namespace
