// The program's expansion host under the processor: the markers that reach
// the keystroke road through it ({X}, {X>}, options, the includes folder,
// the saved clipboard, the typed text before the abbreviation).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"
#include "keystroke/ExpansionOutputDesktop.h"
#include "keystroke/KeystrokeExpansionHost.h"
#include "keystroke/TypingBuffer.h"
#include "model/storage/AssetsFolder.h"

namespace {

ExpansionRule hostRule(const QString& abbreviation, const QString& expansion) {
    ExpansionRule rule;
    rule.abbreviation = abbreviation;
    rule.expansionString = expansion;
    return rule;
}

class ExpansionHostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        previous = ExpansionProcessor::services();
        keystroke::KeystrokeExpansionHost::Services host;
        host.pauseTemporarily = [this] { ++pauses; };
        host.savedClipboard = [this]() -> std::optional<platform::ClipboardContents> {
            return saved;
        };
        ExpansionServices services = previous;
        services.host =
            std::make_shared<keystroke::KeystrokeExpansionHost>(nullptr, std::move(host));
        ExpansionProcessor::setServices(services);
        TypingBuffer::buffer().clear(false);
    }
    void TearDown() override {
        ExpansionProcessor::setServices(previous);
        TypingBuffer::buffer().clear(false);
        LWDefaults::userDefaults().setObjectForKey({}, QStringLiteral("IncludesFolder"));
        AssetsFolder::forgetCachedPath();
    }

    QString process(const QString& abbreviation, const QString& expansion) {
        keystroke::clearRecordedExpansionOptions();
        ExpansionProcessor processor(hostRule(abbreviation, expansion), abbreviation);
        return processor.processExpansion().string();
    }

    QTemporaryDir folder;
    ExpansionServices previous;
    int pauses = 0;
    std::optional<platform::ClipboardContents> saved;
};

}  // namespace

TEST_F(ExpansionHostFixture, MarkersReachTheKeystrokeRoad) {
    // {X} cancels and empties what was typed.
    TypingBuffer::buffer().addString(QStringLiteral("abc xstop"));
    process(QStringLiteral("xstop"), QStringLiteral("{X}"));
    EXPECT_EQ(ExpansionProcessor::expansionCancellationType(), QStringLiteral("script"));
    EXPECT_TRUE(TypingBuffer::buffer().string().isEmpty());

    // {X>} pauses for the next abbreviation.
    EXPECT_EQ(process(QStringLiteral("xp"), QStringLiteral("P{X>}")), QStringLiteral("P"));
    EXPECT_EQ(pauses, 1);

    // The options go with the processed expansion to the output.
    process(QStringLiteral("xo"),
            QStringLiteral("O{{exp_next=\"xna\"}}{{delay_next=0.5}}{{exp_clipboard=1}}"));
    const QMap<QString, QString> options = keystroke::recordedExpansionOptions();
    EXPECT_EQ(options.value(QStringLiteral("exp_next")), QStringLiteral("\"xna\""));
    EXPECT_EQ(options.value(QStringLiteral("delay_next")), QStringLiteral("0.5"));
    EXPECT_EQ(options.value(QStringLiteral("exp_clipboard")), QStringLiteral("1"));

    // The text typed before the abbreviation, without it.
    TypingBuffer::buffer().clear(false);
    TypingBuffer::buffer().addString(QStringLiteral("hello xctx"));
    EXPECT_EQ(process(QStringLiteral("xctx"), QStringLiteral("[{{Quillmate_precedingText}}]")),
              QStringLiteral("[hello ]"));
}

TEST_F(ExpansionHostFixture, IncludesAndTheSavedClipboardComeFromTheProgram) {
    QFile item(QDir(folder.path()).filePath(QStringLiteral("MyItem")));
    ASSERT_TRUE(item.open(QIODevice::WriteOnly));
    item.write("item text");
    item.close();
    LWDefaults::userDefaults().setStringForKey(folder.path(), QStringLiteral("IncludesFolder"));
    AssetsFolder::forgetCachedPath();
    EXPECT_EQ(process(QStringLiteral("xinc"), QStringLiteral("[{MyItem}]")),
              QStringLiteral("[item text]"));

    const std::shared_ptr<ExpansionHost> host = ExpansionProcessor::services().host;
    EXPECT_EQ(host->savedClipboardText(), std::nullopt);
    saved = platform::ClipboardContents{
        {QStringLiteral("text/plain;charset=utf-8"), QByteArray("SAVED")}};
    EXPECT_EQ(host->savedClipboardText(), QStringLiteral("SAVED"));
}
