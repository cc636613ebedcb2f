// Items of the includes folder: text inserted as it is, pictures as a paste
// action, RTF and scripts through their installable readers and runners,
// and nothing at all for rules of untrusted sets.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "common/LogCapture.h"
#include "expansion/ExpansionIncludeService.h"
#include "expansion/ExpansionTestSupport.h"

namespace expansion_test {
namespace {

class Items : public ExpansionFixture {
  protected:
    void SetUp() override {
        ExpansionFixture::SetUp();
        ASSERT_TRUE(includes.isValid());
        host->includes = includes.path();
        write(QStringLiteral("Signature.txt"), "Best, {{name}}");
        write(QStringLiteral("Greeting"), "Hello there");
        write(QStringLiteral("Letter.rtf"), "{\\rtf1 Dear}");
        write(QStringLiteral("tool.sh"), "#!/bin/sh\necho hi\n");
        QFile::setPermissions(includes.filePath(QStringLiteral("tool.sh")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(includes.filePath(QStringLiteral("dot.png"))));
        ASSERT_TRUE(QDir(includes.path()).mkdir(QStringLiteral("Shared")));
        write(QStringLiteral("Shared/Footer.txt"), "Footer text");
    }
    void TearDown() override {
        IncludeItems::setScriptRunner(nullptr);
        IncludeItems::setRtfReader(nullptr);
        ExpansionFixture::TearDown();
    }
    void write(const QString& name, const QByteArray& content) {
        QFile file(includes.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir includes;
};

TEST_F(Items, FilesByNameAndTheirKinds) {
    const QString picture = includes.filePath(QStringLiteral("dot.png"));
    const struct {
        QString marker;
        QString result;
    } cases[] = {
        {QStringLiteral("{Signature.txt}"), QStringLiteral("Best, {{name}}")},  // markers stay
        {QStringLiteral("{Greeting}"), QStringLiteral("Hello there")},
        {QStringLiteral("{Greeting with a parameter}"), QStringLiteral("Hello there")},
        {QStringLiteral("{Shared/Footer.txt}"), QStringLiteral("Footer text")},
        {QStringLiteral("{Other/Footer.txt}"), QStringLiteral("Footer text")},  // by its last component
        {QStringLiteral("{dot.png}"), separator(QStringLiteral("image://") + picture)},
        {QStringLiteral("{Letter.rtf}"), QStringLiteral("Dear")},  // read by the RTF codec
        {QStringLiteral("{tool.sh}"), QStringLiteral("hi\n")},  // run by the executable-item runner
        {QStringLiteral("{Missing.txt}"), QStringLiteral("{Missing.txt}")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.marker), c.result) << c.marker.toStdString();
    }
}

TEST_F(Items, RtfAndScriptsGoThroughWhatIsInstalled) {
    QByteArray readBytes;
    IncludeItems::setRtfReader([&](const QByteArray& rtf) -> std::optional<AttributedString> {
        readBytes = rtf;
        return AttributedString(QStringLiteral("Dear"));
    });
    EXPECT_EQ(evaluate(QStringLiteral("{Letter.rtf}")), QStringLiteral("Dear"));
    EXPECT_EQ(readBytes, QByteArray("{\\rtf1 Dear}"));

    std::vector<IncludeScriptCall> calls;
    IncludeItems::setScriptRunner([&](ExpansionProcessor&, const IncludeScriptCall& call) {
        calls.push_back(call);
        return ExpansionText(QStringLiteral("ran"));
    });
    ExpansionContext::setContextObjectForKey(QStringLiteral("Ann"), QStringLiteral("who"));
    EXPECT_EQ(evaluate(QStringLiteral("{tool.sh for {{who}}}")), QStringLiteral("ran"));
    EXPECT_EQ(evaluate(QStringLiteral("{/Shell echo x}")), QStringLiteral("ran"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, IncludeScriptCall::Kind::executable);
    EXPECT_EQ(calls[0].path, includes.filePath(QStringLiteral("tool.sh")));
    EXPECT_EQ(calls[0].evaluatedParameter, QStringLiteral("for Ann"));
    EXPECT_EQ(calls[1].kind, IncludeScriptCall::Kind::language);
    EXPECT_EQ(calls[1].parameter.string(), QStringLiteral("echo x"));

    // Scripts that may not run give the empty text without being asked.
    ExpansionProcessor processor(plainRule(QString()), QStringLiteral("xab"), referenceMoment());
    EXPECT_EQ(processor.parseString(QStringLiteral("{tool.sh}"), {}, nullptr, false), QString());
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Items, NothingForUntrustedSets) {
    std::size_t runs = 0;
    IncludeItems::setScriptRunner([&](ExpansionProcessor&, const IncludeScriptCall&) {
        ++runs;
        return ExpansionText(QStringLiteral("ran"));
    });
    ExpansionRule untrusted = plainRule(QString());
    untrusted.trusted = false;
    app_test::LogCapture log(Logger::Warning);
    for (const char* marker : {"{Greeting}", "{tool.sh}", "{/Shell echo x}", "{dot.png}"}) {
        EXPECT_EQ(evaluate(QString::fromLatin1(marker), untrusted), QString()) << marker;
    }
    EXPECT_EQ(runs, 0u);
    EXPECT_EQ(log.count(QStringLiteral("not trusted")), 4);
    // The text functions compute nothing outside and stay available.
    EXPECT_EQ(evaluate(QStringLiteral("{/Uppercase a}"), untrusted), QStringLiteral("A"));
}

TEST_F(Items, NamesAtTheStartOfMarkers) {
    ExpansionIncludeService service;
    const struct {
        const char* text;
        qsizetype length;
    } cases[] = {
        {"/Uppercase x", 10}, {"/uppercase", 10}, {"/Upper x", 0},  {"Greeting", 8},
        {"Greeting Ann", 8},  {"Greetings", 0},   {"/Shell ls", 6}, {"/incupall x", 0},
        {"plain words", 0},   {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service.includableNameLength(QString::fromLatin1(c.text)), c.length) << c.text;
    }
    EXPECT_TRUE(service.isIncludableNamePrefix(QStringLiteral("/Up")));
    EXPECT_TRUE(service.isIncludableNamePrefix(QStringLiteral("Gree")));
    EXPECT_FALSE(service.isIncludableNamePrefix(QStringLiteral("Zebra")));
}

TEST_F(Items, TheLogNamesLengthsNotTexts) {
    app_test::LogCapture log;
    evaluate(QStringLiteral("{/Replace /secretword/x/the secretword here}"));
    evaluate(QStringLiteral("{/Uppercase secretword}"));
    EXPECT_TRUE(log.contains(QStringLiteral("### includeResult:")));
    EXPECT_FALSE(log.all().contains(QStringLiteral("secretword"))) << log.all().toStdString();
}

}  // namespace
}  // namespace expansion_test
