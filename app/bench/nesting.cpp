// Nested expansions on the simulated platform.
//   - depth5_fanout2: a rule that names a rule that names the next one twice,
//     five levels deep (32 leaves), through the whole pipeline, against the
//     same text written out in one rule. `x_baseline` is the ratio of their
//     times (target within 20x).
//   - fanout_cap: every level names the next twice over 20 levels; the caps
//     end it (its time, and `chars` of the result).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>

#include "common/ExpansionBenchSupport.h"
#include "expansion/NestedExpansions.h"

namespace expansion_bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class MapLookup final : public NestedRuleLookup {
  public:
    QHash<QString, NestedRuleMatch> rules;
    void add(const QString& abbreviation, const QString& expansion) {
        NestedRuleMatch match;
        match.rule = ruleWithExpansion(expansion);
        match.rule.abbreviation = abbreviation;
        match.lengthOfMatch = abbreviation.size();
        rules.insert(abbreviation, match);
    }
    std::optional<NestedRuleMatch> findNestedRule(const QString& name) override {
        const auto found = rules.constFind(name);
        if (found == rules.constEnd()) {
            return std::nullopt;
        }
        return *found;
    }
};

std::shared_ptr<MapLookup> installLookup() {
    auto lookup = std::make_shared<MapLookup>();
    ExpansionServices services = ExpansionProcessor::services();
    services.nesting = std::make_shared<NestedExpansions>(lookup);
    ExpansionProcessor::setServices(services);
    return lookup;
}

// Level k says who it is and names level k + 1 twice; level `depth` is a leaf.
QString writtenOut(int level, int depth) {
    if (level == depth) {
        return QStringLiteral("a leaf of the tree, with {DD}.{MM}.");
    }
    return QStringLiteral("Level %1 (").arg(level) + writtenOut(level + 1, depth) + QStringLiteral(") and (") +
           writtenOut(level + 1, depth) + QStringLiteral(").\n");
}

void BM_Depth5Fanout2(benchmark::State& state) {
    const int depth = 5;
    const auto lookup = installLookup();
    for (int level = 0; level < depth; ++level) {
        lookup->add(QStringLiteral("n%1").arg(level),
                    QStringLiteral("Level %1 ({\"n%2\"}) and ({\"n%2\"}).\n").arg(level).arg(level + 1));
    }
    lookup->add(QStringLiteral("n%1").arg(depth), QStringLiteral("a leaf of the tree, with {DD}.{MM}."));
    const ExpansionRule nested = ruleWithExpansion(QStringLiteral("{\"n0\"}"));
    const ExpansionRule flat = ruleWithExpansion(writtenOut(0, depth));
    double nestedSeconds = 0, flatSeconds = 0;
    qsizetype nestedLength = 0, flatLength = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ExpansionProcessor first(nested, QStringLiteral("xab"), fixedMoment());
        nestedLength = first.processExpansion().length();
        const auto middle = Clock::now();
        ExpansionProcessor second(flat, QStringLiteral("xab"), fixedMoment());
        flatLength = second.processExpansion().length();
        const auto end = Clock::now();
        nestedSeconds += seconds(start, middle);
        flatSeconds += seconds(middle, end);
    }
    if (nestedLength != flatLength) {
        state.SkipWithError("the nested and the written-out text differ");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_baseline"] = nestedSeconds / flatSeconds;
    state.counters["us_nested"] = nestedSeconds / iterations * 1e6;
    state.counters["us_written_out"] = flatSeconds / iterations * 1e6;
    QCoreApplication::processEvents();
}
BENCHMARK(BM_Depth5Fanout2)->Unit(benchmark::kMicrosecond);

void BM_FanoutCap(benchmark::State& state) {
    const auto lookup = installLookup();
    for (int level = 0; level < 20; ++level) {
        lookup->add(QStringLiteral("f%1").arg(level), QStringLiteral("{\"f%1\"}{\"f%1\"}").arg(level + 1));
    }
    lookup->add(QStringLiteral("f20"), QStringLiteral("0123456789"));
    const ExpansionRule rule = ruleWithExpansion(QStringLiteral("{\"f0\"}"));
    qsizetype length = 0;
    for (auto _ : state) {
        ExpansionProcessor processor(rule, QStringLiteral("xab"), fixedMoment());
        ExpansionText text(rule.expansionString);
        ExpansionProcessor::services().nesting->includeNestedExpansions(processor, text);
        length = text.length();
    }
    state.counters["chars"] = static_cast<double>(length);
}
BENCHMARK(BM_FanoutCap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace expansion_bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    expansion_bench::ExpansionBenchEnvironment environment;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
