#pragma once
// What the expansion benchmarks share: a private settings store for the
// expansion context, a simulated host with a clipboard, and rules at a fixed
// moment in a zone with daylight saving time.
#include <QTemporaryDir>

#include <memory>

#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"

namespace expansion_bench {

class BenchHost final : public ExpansionHost {
  public:
    QString typingBufferText() override { return QStringLiteral("some text typed before xab"); }
    std::optional<QString> clipboardText() override { return QStringLiteral("clipboard text"); }
    std::optional<FrontProcessFacts> frontProcess() override {
        return FrontProcessFacts{"Editor", "/usr/bin/editor", "editor", "1.0"};
    }
};

// Sets up the store and the services once per program.
class ExpansionBenchEnvironment {
  public:
    ExpansionBenchEnvironment();
    ~ExpansionBenchEnvironment();
    ExpansionBenchEnvironment(const ExpansionBenchEnvironment&) = delete;
    ExpansionBenchEnvironment& operator=(const ExpansionBenchEnvironment&) = delete;

  private:
    QTemporaryDir folder_;
    std::unique_ptr<LWDefaults> store_;
};

ExpansionRule ruleWithExpansion(const QString& expansion);
absl::Time fixedMoment();

}  // namespace expansion_bench
