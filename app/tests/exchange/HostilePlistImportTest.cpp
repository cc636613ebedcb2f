// Property lists shaped to crash, freeze or flood a reader, arriving as each
// kind of file that holds one: the drop's acceptance test and the import
// (drop, opened document, import sheet) refuse each with its reason, quickly,
// and the set list stays as it was.
#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"
#include "common/HostilePlists.h"
#include "model/setfiles/KeyedArchive.h"

namespace {

using namespace exchange_test;

QByteArray scrambledHostile(QByteArray archive) {
    ArchiveScrambler::prepareArchiveData(archive);
    return archive;
}

TEST(HostilePlistImport, EveryKindOfFileRefusesEveryShape) {
    const std::vector<std::pair<const char*, QByteArray>> shapes = {
        {"shared", hostile_plist::sharedArrays(40)},
        {"deep", hostile_plist::nestedArrays(100'000)},
        {"deepdict", hostile_plist::nestedArrays(100'000, true)},
        {"deepxml", hostile_plist::xmlNestedArrays(200'000)},
        {"sharedarchive", hostile_plist::archiveOfSharedArrays(40)},
    };
    // Plain property lists and set files (scrambled archives; a publication
    // with its edition header; a legacy bundle's index).
    const QStringList plainEndings = {".textexpander", ".typeit4me", ".xml", ".plist"};
    ImportFixture x;
    x.f.store->addStoredSet("A", {{"a", "1"}});
    exchange::SetListImport& import = x.start();
    QStringList paths;
    for (const auto& [shape, bytes] : shapes) {
        std::vector<std::pair<QString, QByteArray>> files;
        for (const QString& ending : plainEndings) {
            files.push_back({QString::fromLatin1(shape) + ending, bytes});
        }
        const QByteArray header = "{publicationDate = \"2026-12-01 10:00:00 +0000\";}";
        files.push_back({QString::fromLatin1(shape) + ".qmimport", scrambledHostile(bytes)});
        files.push_back({QString::fromLatin1(shape) + ".qmpubset",
                         "EDITION" + QByteArray::number(header.size()).rightJustified(4, '0') +
                             header + scrambledHostile(bytes)});
        files.push_back({QString::fromLatin1(shape) + ".qmset/Index", scrambledHostile(bytes)});
        for (const auto& [name, content] : files) {
            const QString written = x.write(name, content);
            const QString path = name.endsWith("/Index") ? QFileInfo(written).path() : written;
            // A ".plist" that does not read is no text substitutions file: a
            // drop of it is refused before the import.
            if (name.endsWith(".plist")) {
                EXPECT_FALSE(import.canImportFile(path)) << name.toStdString();
                continue;
            }
            EXPECT_FALSE(import.importSingleFile(path, 9999, false)) << name.toStdString();
            EXPECT_FALSE(import.lastError().isEmpty()) << name.toStdString();
            paths.append(path);
        }
    }
    // A drop or a document opened from the desktop: one alert for them all.
    EXPECT_EQ(import.importSetFiles(paths, 0, false), 0);
    EXPECT_EQ(
        x.alerts,
        QStringList{QStringLiteral("Quillmate could not import %1 files.").arg(paths.size())});
    EXPECT_EQ(x.names(), (QStringList{"A"}));
}

}  // namespace
