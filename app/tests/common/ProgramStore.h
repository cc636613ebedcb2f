#pragma once
// What a test puts into the private home's store before it starts the
// program: the store is opened in the test's own process and closed again,
// so that the program finds it as the user's.
#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "common/ProgramUnderTest.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"

namespace app_test {

// Runs `write` with the core set up on the program's data folder; under
// ASSERT_NO_FATAL_FAILURE where the test goes on after it.
inline void writeIntoProgramStore(const ProgramUnderTest& program, const std::function<void()>& write) {
    const QString folder = program.filePath("data/Quillmate");
    ASSERT_TRUE(QDir().mkpath(folder));
    QMCore::Hooks hooks;
    hooks.localCoreDirectory = folder;
    QMCore::setHooks(hooks);
    QMCore::forgetSetUpForTesting();
    ASSERT_TRUE(QMCore::setupCoreDirectories());
    write();
    QMCore::setHooks({});
    QMCore::forgetSetUpForTesting();
}

// One enabled set of plain-text rules (abbreviation, expansion).
inline void writePlainTextSet(const ProgramUnderTest& program, const QString& name,
                              std::initializer_list<std::pair<const char*, const char*>> rules) {
    writeIntoProgramStore(program, [&] {
        StorageBridgeServices::installStorageBridge();
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(name);
        set->setSetIsEnabled(true);
        for (const auto& [abbreviation, expansion] : rules) {
            AbbreviationPtr rule = Abbreviation::create();
            rule->setAbbreviation(abbreviation);
            rule->setExpansionWithSavingBlob(expansion, true);
            rule->setExpansionMimeType("text/plain");
            set->addAbbreviation(rule);
        }
        ASSERT_TRUE(QMCore::saveSet(*set).stored);
        ASSERT_TRUE(QMCore::saveRules(set->list()).stored);
    });
}

}  // namespace app_test
