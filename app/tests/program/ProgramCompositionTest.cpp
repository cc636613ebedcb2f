// The program's composition built in a test without a display of its own:
// the arguments it reads, and the seams it installs. Offscreen only what
// needs the X server's keyboard stays missing, and each seam whose service
// is put back to its neutral default is reported.
#include <gtest/gtest.h>

#include <QApplication>

#include <vector>

#include "expansion/ExpansionProcessor.h"
#include "expansion/HeldBackNotices.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "foundation/QMHooks.h"
#include "foundation/QMURLServer.h"
#include "model/RuleModelServices.h"
#include "model/scripting/SetDocument.h"
#include "model/scripting/SetScripting.h"
#include "model/storage/AssetsFolder.h"
#include "program/ProgramArguments.h"
#include "program/ProgramComposition.h"

namespace {

ProgramArguments argumentsOf(std::vector<const char*> words) {
    words.insert(words.begin(), "quillmate");
    return ProgramArguments::parse(int(words.size()), const_cast<char**>(words.data()));
}

}  // namespace

TEST(ProgramArguments, ReadsWhatEachStartAsksFor) {
    EXPECT_TRUE(argumentsOf({"--version"}).printVersion);
    EXPECT_TRUE(argumentsOf({"--help"}).printHelp);
    EXPECT_FALSE(argumentsOf({"--launch-and-quit"}).runsAsInstance());
    EXPECT_FALSE(argumentsOf({"--check-hooks"}).runsAsInstance());
    EXPECT_TRUE(argumentsOf({}).runsAsInstance());
    EXPECT_TRUE(argumentsOf({"-relaunch"}).relaunched);
    EXPECT_TRUE(argumentsOf({"-migrationRelaunch"}).afterMigration);
    const ProgramArguments link = argumentsOf({"--from-link", "quillmate://open"});
    EXPECT_EQ(link.commandURL, QStringLiteral("quillmate://open"));
    EXPECT_EQ(link.urlOrigin(), QMURLOrigin::Link);
    EXPECT_EQ(argumentsOf({"QUILLMATE:search"}).urlOrigin(), QMURLOrigin::LocalSocket);
    const ProgramArguments file = argumentsOf({"/tmp/sets/Work.qmimport"});
    EXPECT_EQ(file.setFilePath, QStringLiteral("/tmp/sets/Work.qmimport"));
    EXPECT_TRUE(argumentsOf({"notes.txt"}).setFilePath.isEmpty());
}

TEST(ProgramComposition, ComposesHeadlessAndReportsEveryUninstalledSeam) {
    ProgramArguments arguments;
    arguments.checkHooks = true;
    program::ProgramComposition composition(*qApp, arguments);
    const std::optional<int> status = composition.compose();
    ASSERT_TRUE(status.has_value());
    // Without an X server there is no keystroke road, and with it no input
    // form, no expansion history and no expansion of rules from scripts;
    // everything else is installed.
    const QStringList offscreen = {QStringLiteral("keystroke engine"), QStringLiteral("input form"),
                                   QStringLiteral("expansion history"),
                                   QStringLiteral("rule expansion from scripts")};
    EXPECT_EQ(program::ProgramComposition::missingSeams(), offscreen);
    EXPECT_EQ(*status, 3);
    EXPECT_GE(QMHooks::seamNames().size(), 15);

    // Each service put back to its neutral default shows as missing.
    const ExpansionServices installed = ExpansionProcessor::services();
    const RuleModelServices rules = RuleModelServices::current();
    const struct {
        const char* seam;
        std::function<void()> uninstall;
    } cases[] = {
        {"expansion host",
         [] {
             ExpansionServices services = ExpansionProcessor::services();
             services.host = std::make_shared<ExpansionHost>();
             ExpansionProcessor::setServices(services);
         }},
        {"expansion options",
         [] {
             ExpansionServices services = ExpansionProcessor::services();
             services.host = std::make_shared<ExpansionHost>();
             ExpansionProcessor::setServices(services);
         }},
        {"nested expansions",
         [] {
             ExpansionServices services = ExpansionProcessor::services();
             services.nesting = std::make_shared<NoNesting>();
             ExpansionProcessor::setServices(services);
         }},
        {"rule processing",
         [] {
             RuleModelServices services = RuleModelServices::current();
             services.processExpansion = nullptr;
             RuleModelServices::install(services);
         }},
        {"rule caps lock",
         [] {
             RuleModelServices services = RuleModelServices::current();
             services.capsLockOn = nullptr;
             RuleModelServices::install(services);
         }},
        {"set file importer", [] { SetDocument::setImporter({}); }},
        {"script changes in the editor", [] { SetScripting::setEditorHooks({}); }},
        {"assets folder", [] { AssetsFolder::setServices({}); }},
        {"held-back script notices", [] { HeldBackNotices::install({}); }},
        {"script desktop", [] { ScriptDesktop::install(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seam);
        c.uninstall();
        EXPECT_TRUE(
            program::ProgramComposition::missingSeams().contains(QString::fromLatin1(c.seam)));
        ExpansionProcessor::setServices(installed);
        RuleModelServices::install(rules);
    }
}
