// quillmate-process, run as a separate program on the fixtures beside this
// file: each fixture holds its input and, under "expected", the printed text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// Beside this file: the test data folder's sibling.
QString fixturesFolder() {
    return QDir::cleanPath(QStringLiteral(QM_APP_TEST_DATA_DIR "/../expansion/fixtures"));
}

TEST(ProcessTool, PrintsTheExpectedTextForEveryFixture) {
    const QStringList fixtures = QDir(fixturesFolder()).entryList({"*.json"}, QDir::Files, QDir::Name);
    ASSERT_GE(fixtures.size(), 5);
    for (const QString& name : fixtures) {
        const QString path = fixturesFolder() + QLatin1Char('/') + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QJsonObject fixture = QJsonDocument::fromJson(file.readAll()).object();

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        environment.remove(QStringLiteral("LANGUAGE"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QM_PROCESS_TOOL), {path});
        ASSERT_TRUE(process.waitForFinished(120000)) << name.toStdString();
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitCode(), fixture.value(QStringLiteral("status")).toInt(0))
            << name.toStdString() << ": " << process.readAllStandardError().toStdString();
        EXPECT_EQ(output.toStdString(),
                  (fixture.value(QStringLiteral("expected")).toString() + QLatin1Char('\n')).toStdString())
            << name.toStdString();
    }
}

TEST(ProcessTool, RefusesInputThatIsNoObject) {
    QProcess process;
    process.start(QStringLiteral(QM_PROCESS_TOOL), {});
    ASSERT_TRUE(process.waitForStarted());
    process.write("[1, 2]");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

}  // namespace
