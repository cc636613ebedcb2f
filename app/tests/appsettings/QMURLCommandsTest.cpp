#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "foundation/QMURLCommands.h"

namespace {

TEST(QMURLCommandsTest, ParameterDictionary) {
    const struct {
        const char* url;
        QMap<QString, QString> expected;
    } cases[] = {
        {"quillmate://x?a=1&=2&b&c=%C3&a=3", {{"a", "3"}}},
        {"quillmate://search?text=a%20b+c", {{"text", "a b+c"}}},
        {"quillmate://x?k=%E2%82%AC&e=", {{"k", QString::fromUtf8("\u20ac")}, {"e", ""}}},
        {"quillmate://x", {}},
        {"quillmate://x?", {}},
        {"quillmate://x?a=b=c", {{"a", "b=c"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMURLCommands::parameterDictionary(QUrl(c.url)), c.expected) << c.url;
    }
    EXPECT_FALSE(QMURLCommands::percentDecoded("%G1"));
    EXPECT_FALSE(QMURLCommands::percentDecoded("%C3"));
    EXPECT_FALSE(QMURLCommands::percentDecoded("a%2"));
    EXPECT_EQ(QMURLCommands::percentDecoded("a%2Fb+").value_or(""), "a/b+");
}

TEST(QMURLCommandsTest, FallbackKeys) {
    QMURLCommands commands;
    QStringList ran;
    auto record = [&ran](const QString& tag) {
        return [&ran, tag](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            ran.append(tag);
            return std::nullopt;
        };
    };
    commands.registerCommand("*", record("*"));
    commands.registerCommand("VCheck", record("vcheck"));
    EXPECT_TRUE(commands.isRegistered("vcheck"));
    commands.unregisterCommand("VCheck");  // exact key only
    EXPECT_TRUE(commands.isRegistered("vcheck"));

    const struct {
        const char* name;
        const char* key;
    } cases[] = {{"vcheck", "vcheck"}, {"vcheckx", "*"}, {"", nullptr}};
    for (const auto& c : cases) {
        const auto key = commands.keyForCommandName(c.name);
        EXPECT_EQ(key.value_or("(none)"), c.key ? QString(c.key) : QString("(none)")) << c.name;
    }
    commands.registerCommand("vc*", record("vc*"));
    EXPECT_EQ(commands.keyForCommandName("vcheckx").value_or(""), "vc*");
    EXPECT_EQ(commands.keyForCommandName("vcheck").value_or(""), "vcheck");

    EXPECT_FALSE(commands.dispatch(QUrl("quillmate://?x=1"), QMURLOrigin::Link));
    EXPECT_TRUE(commands.dispatch(QUrl("quillmate://VCheckX?x=1"), QMURLOrigin::Link));
    EXPECT_EQ(ran, QStringList{"vc*"});
}

// The longest registered pattern shorter than the name wins, whatever the
// order of registration; a name never reaches its own "name*", and a long
// dotted host reaches the catch-all.
TEST(QMURLCommandsTest, FallbackPatternsByLongestShorterPrefix) {
    QMURLCommands commands;
    const auto none = [](const QUrl&, QMURLOrigin) -> std::optional<QVariant> { return std::nullopt; };
    for (const char* key : {"vch*", "*", "v*", "vcheck*", "a.a*"}) {
        commands.registerCommand(key, none);
    }
    QString dotted;
    for (int label = 0; label < 32000; ++label) {
        dotted += QStringLiteral("a.");
    }
    const struct {
        QString name;
        const char* key;
    } cases[] = {
        {"vcheck", "vch*"},    {"vcheckx", "vcheck*"}, {"vch", "v*"},   {"vc", "v*"},
        {"v", "*"},            {"x", "*"},             {"a.a", "*"},    {"a.ab", "a.a*"},
        {"vcheck*", "vcheck*"}, {dotted, "a.a*"},       {"", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commands.keyForCommandName(c.name).value_or("(none)"),
                  c.key ? QString(c.key) : QString("(none)"))
            << c.name.left(20).toStdString();
    }
    commands.unregisterCommand("*");
    EXPECT_FALSE(commands.keyForCommandName("x"));
}

TEST(QMURLCommandsTest, ResultPageGoesToAPrivateFolder) {
    QTemporaryDir dir;
    QMURLCommands commands;
    const QString folder = dir.filePath("pages");
    commands.setPageFolder(folder);
    QString opened;
    commands.setPageOpener([&opened](const QString& path) { opened = path; });
    commands.registerCommand("answer", [](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
        return QVariant("42 <b>&");
    });
    EXPECT_TRUE(commands.dispatch(QUrl("quillmate://answer"), QMURLOrigin::Link));
    ASSERT_EQ(opened, folder + "/quillmate.html");
    EXPECT_EQ(
        QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
        0);
    QFile page(opened);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("42 &lt;b&gt;&amp;"));
}

}  // namespace
