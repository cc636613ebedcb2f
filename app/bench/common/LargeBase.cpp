#include "common/LargeBase.h"
#include "common/BenchSmoke.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>

#include <quillmate/QuillmateCoreWrapper.h>

#include "common/BenchTiming.h"
#include "model/storage/QMCore.h"

namespace bench_large_base {

QString csvFile(const QString& folder, const QString& name, int set, int rules, bool withBrb) {
    rules = bench_smoke::size(rules);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    QByteArray text;
    text.reserve(static_cast<qsizetype>(rules) * 64);
    for (int r = 0; r < rules; ++r) {
        text += "w" + QByteArray::number(set) + "x" + QByteArray::number(r) +
                "q,an expansion of about sixty bytes for rule number " + QByteArray::number(r) + "\n";
    }
    if (withBrb) {
        text += "brb,be right back\n";
    }
    return file.write(text) == text.size() ? path : QString();
}

void useCoreFolder(const QString& folder) {
    quillmate::QuillmateCoreWrapper::shutDownQuillmate();
    QMCore::Hooks hooks;
    hooks.localCoreDirectory = folder;
    QMCore::setHooks(hooks);
    QMCore::forgetSetUpForTesting();
}

double coreLoadMs(const QString& folder) {
    // One load swings by half on a busy machine: the middle of three is the
    // baseline the program's start is set beside.
    std::array<double, 3> loads{};
    for (double& took : loads) {
        useCoreFolder(folder);
        const std::int64_t begin = bench_rules::nowNanoseconds();
        const bool loaded = QMCore::setupCoreDirectories();
        took = static_cast<double>(bench_rules::nowNanoseconds() - begin) / 1e6;
        quillmate::QuillmateCoreWrapper::shutDownQuillmate();
        QMCore::setHooks({});
        QMCore::forgetSetUpForTesting();
        if (!loaded) {
            return -1.0;
        }
    }
    std::ranges::sort(loads);
    return loads[1];
}

}  // namespace bench_large_base
