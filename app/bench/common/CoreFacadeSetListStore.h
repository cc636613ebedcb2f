#pragma once
// The set list's store over the core's C interface facade, for the set list
// benchmarks: sets and rule pages of 500 as the core lists them, saves as
// partial model documents, tombstones, expansion data by digest. The storage
// bridge replaces it in the application.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "model/setlist/SetListStore.h"

namespace bench_setlist {

// A scratch core: initialised on a private temporary folder, removed at the end.
class ScratchCore {
  public:
    ScratchCore();
    ~ScratchCore();
    ScratchCore(const ScratchCore&) = delete;
    ScratchCore& operator=(const ScratchCore&) = delete;
    bool ready() const { return ready_; }
    // Saves sets of plain rules (abbreviations "w<set>x<rule>", expansions of
    // about 60 bytes); answers the set UUIDs.
    std::vector<std::string> seed(int setCount, int rulesPerSet);

  private:
    std::string folder_;
    bool ready_ = false;
};

// What reading through the core's listing alone costs: the sets, then every
// set's rules in pages of 500, parsed as JSON; answers the rules read.
std::size_t listEveryRule();

class CoreFacadeSetListStore final : public SetListStore {
  public:
    struct Calls {
        std::uint64_t rulePages = 0;
        std::uint64_t blobs = 0;
        std::uint64_t blobBatches = 0;
        std::uint64_t saves = 0;
    };
    Calls calls;
    // Whether the rules take the expansions that the listing carries (else
    // their content stays unloaded until asked for).
    bool keepListedExpansions = true;

    bool setupCoreDirectories() override { return true; }
    SetListFetch fetchSets() override;
    std::optional<QList<AbbreviationPtr>> fetchRules(const AbbreviationSet& set) override;
    SetSaveAnswer saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) override;
    SetSaveAnswer writeTombstones(const QList<RuleTombstone>& tombstones) override;
    SetSaveAnswer deleteSets(const QList<AbbreviationSetPtr>&, bool, bool) override {
        return SetSaveAnswer::refuse(QStringLiteral("not in the benchmarks"));
    }
    void updateCore() override {}
    QHash<QString, QByteArray> fetchBlobs(const QStringList& shas) override;
    std::optional<QString> exportQsetFile(const QStringList&, qint64, const QString&) override {
        return std::nullopt;
    }
    AbbreviationSetPtr predefinedSet(const QString&) override { return nullptr; }
    AbbreviationSetPtr firstVersionSet() override { return nullptr; }
};

}  // namespace bench_setlist
