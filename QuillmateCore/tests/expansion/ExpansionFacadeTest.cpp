#include "expansion/QuillmateExpansionFacade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "../common/LogCapture.h"
#include "ExpansionTestSupport.h"
#include "json/QuillmateJSONEvaluationContext.h"
#include "model/QuillmateModelVariables.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using test::LogCapture;
using testing::RuleSpec;
using testing::TestModel;

using namespace testing::rule_options;

struct Counted {
    QuillmateUUID rule;
    TimeStamp timestamp;
};

struct Facade {
    TestModel t;
    QuillmateUUID set;
    QuillmateExpansionModel em;
    QuillmateExpansionCaches caches;
    std::vector<Counted> counted;
    QuillmateUUID local_host = generate_uuid();
    TimeStamp now = from_utc_iso_time_stamp("2026-01-02T03:04:05.000Z");
    std::unique_ptr<QuillmateExpansionEngine> engine;

    Facade() { set = t.add_set("s", 1).uuid; }

    QuillmateRule& add(const RuleSpec& spec, std::string_view content) {
        QuillmateRule& rule = t.add_rule(set, spec);
        rule.expansion_sha = internal::sha256(content);
        t.model.expansions.try_emplace(rule.expansion_sha,
                                       QuillmateExpansion{compress_string(content)});
        return rule;
    }

    QuillmateExpansionEngine& build(bool initialized = true) {
        em = make_expansion_model(t.model);
        QuillmateExpansionEnvironment environment;
        environment.initialized = initialized;
        environment.model = &t.model;
        environment.expansion_model = &em;
        environment.evaluation_contexts = &caches.evaluation_contexts;
        environment.count_expansion = [this](const QuillmateLangEvaluationContext&,
                                             const QuillmateUUID& rule, TimeStamp timestamp) {
            counted.push_back({rule, timestamp});
        };
        environment.local_host_uuid = local_host;
        environment.now = [this] { return now; };
        engine = std::make_unique<QuillmateExpansionEngine>(std::move(environment));
        return *engine;
    }

    const QuillmateVariable* variable(std::string_view name) const {
        for (const auto& [uuid, record] : t.model.variables) {
            if (record.name == name)
                return &record;
        }
        return nullptr;
    }
};

TEST(ExpansionFacade, NoMatchKeepsTheInputAndNoContext) {
    Facade f;
    f.add({"sig", 0, match, at_break}, "best regards");
    QuillmateExpansionEngine& engine = f.build();
    const QuillmateExpansionResult result =
        engine.find_and_expand_abbreviation("hello", "app", false);
    EXPECT_TRUE(result.rule_uuid.get().is_nil());
    EXPECT_EQ(result.expansion, "hello");
    EXPECT_EQ(result.prefix_length, 5u);
    EXPECT_TRUE(f.caches.evaluation_contexts.empty());
    EXPECT_TRUE(f.counted.empty());
}

TEST(ExpansionFacade, RealExpansionCountsWithTheRulesTimeStampAndWritesVariablesBack) {
    Facade f;
    const QuillmateRule& rule = f.add({"sig", 0, match, at_break}, "{{mood=glad}}best regards");
    QuillmateExpansionEngine& engine = f.build();
    const QuillmateExpansionResult result =
        engine.find_and_expand_abbreviation("dear sig ", "app", false);
    EXPECT_EQ(result.rule_uuid, rule.uuid);
    EXPECT_EQ(result.expansion, "best regards");
    EXPECT_EQ(result.prefix_length, 5u);
    EXPECT_EQ(result.suffix_length, 1u);
    ASSERT_EQ(f.caches.evaluation_contexts.size(), 1u);
    EXPECT_EQ(f.caches.evaluation_contexts.back().uuid, result.evaluation_context_uuid);
    ASSERT_EQ(f.counted.size(), 1u);
    EXPECT_EQ(f.counted[0].rule, rule.uuid);
    EXPECT_EQ(f.counted[0].timestamp, rule.timestamp);
    const QuillmateVariable* mood = f.variable("mood");
    ASSERT_NE(mood, nullptr);
    EXPECT_EQ(mood->value, "glad");
    EXPECT_EQ(mood->timestamp, f.now);
    EXPECT_EQ(mood->host_uuid, f.local_host);
}

TEST(ExpansionFacade, PreviewKeepsItsContextButCountsAndWritesNothing) {
    Facade f;
    const QuillmateRule& rule = f.add({"sig", 0, match, at_break}, "{{mood=glad}}x");
    QuillmateExpansionEngine& engine = f.build();
    const QuillmateExpansionResult result =
        engine.expand_abbreviation("sig ", "app", uuid_to_string(rule.uuid), true);
    EXPECT_EQ(result.expansion, "x");
    EXPECT_EQ(f.variable("mood"), nullptr);
    EXPECT_TRUE(f.counted.empty());
    EXPECT_EQ(f.caches.evaluation_contexts.size(), 1u);
    int saves = 0;
    QuillmateContextSaveHooks hooks;
    hooks.save_to_local = [&] { return ++saves > 0; };
    EXPECT_TRUE(engine.save_context_variables(uuid_to_string(result.evaluation_context_uuid), false,
                                              hooks));
    EXPECT_EQ(saves, 0);
}

TEST(ExpansionFacade, FailedExpansionsAreNotCounted) {
    Facade f;
    const QuillmateRule& rule = f.add({"sig", 0, match, at_break}, "x");
    QuillmateExpansionEngine& engine = f.build();
    LogCapture log;
    // The abbreviation is not in the input: the input stays, no rule named.
    const QuillmateExpansionResult missing =
        engine.expand_abbreviation("password123", "app", uuid_to_string(rule.uuid), false);
    EXPECT_TRUE(missing.rule_uuid.get().is_nil());
    EXPECT_EQ(missing.prefix_length, 11u);
    const QuillmateExpansionResult unknown =
        engine.expand_abbreviation("sig ", "app", uuid_to_string(generate_uuid()), false);
    EXPECT_EQ(unknown.prefix_length, 4u);
    EXPECT_TRUE(f.counted.empty());
    EXPECT_EQ(log.lines_with("password123"), 0u);

    const QuillmateExpansionResult malformed =
        engine.expand_abbreviation("sig ", "app", "not-a-uuid", false);
    EXPECT_EQ(malformed.expansion, "rule UUID not-a-uuid is malformed");
    EXPECT_TRUE(malformed.rule_uuid.get().is_nil());
    const QuillmateExpansionResult invalid =
        engine.expand_abbreviation("s\xFFg ", "app", uuid_to_string(rule.uuid), false);
    EXPECT_TRUE(invalid.rule_uuid.get().is_nil());
    EXPECT_EQ(log.lines_with("\xFF"), 0u);

    Facade uninitialised;
    QuillmateExpansionEngine& off = uninitialised.build(false);
    EXPECT_EQ(off.find_and_expand_abbreviation("sig ", "app", false).expansion, "sig ");
    EXPECT_EQ(off.expand_abbreviation("sig ", "app", uuid_to_string(rule.uuid), false).expansion,
              "QuillmateCore not initialized");
}

TEST(ExpansionFacade, NestedAbbreviationsAndTheDepthCap) {
    Facade f;
    f.add({"outer", 0, match, at_break}, "A{\"inner\"}C");
    f.add({"inner", 0, match, at_break}, "B");
    // A chain of distinct rules longer than the cap.
    for (int i = 0; i < 40; ++i)
        f.add({"c" + std::to_string(i), 0, match, at_break},
              "<{\"c" + std::to_string(i + 1) + "\"}");
    QuillmateExpansionEngine& engine = f.build();
    EXPECT_EQ(engine.find_and_expand_abbreviation("outer ", "app", false).expansion, "ABC");
    LogCapture log;
    const std::string chain = engine.find_and_expand_abbreviation("c0 ", "app", false).expansion;
    EXPECT_EQ(log.lines_with("nested abbreviations deeper than 32"), 1u);
    EXPECT_EQ(chain.substr(0, 32), std::string(32, '<'));
    EXPECT_EQ(f.counted.size(), 2u);  // nested rules are not counted on their own
}

TEST(ExpansionFacade, SeventeenExpansionsPushTheFirstContextOut) {
    Facade f;
    f.add({"sig", 0, match, at_break}, "{{n=1}}x");
    QuillmateExpansionEngine& engine = f.build();
    std::vector<QuillmateUUID> contexts;
    for (int i = 0; i < 17; ++i)
        contexts.push_back(
            engine.find_and_expand_abbreviation("sig ", "app", false).evaluation_context_uuid);
    LogCapture log;
    EXPECT_FALSE(engine.save_context_variables(uuid_to_string(contexts[0]), false, {}));
    EXPECT_EQ(log.lines_with("not found"), 1u);
    int saves = 0;
    QuillmateContextSaveHooks hooks;
    hooks.save_to_local = [&] { return ++saves > 0; };
    hooks.save_to_synced = [] { return false; };
    EXPECT_FALSE(engine.save_context_variables(uuid_to_string(contexts[1]), false, hooks));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(log.lines_with("the synced model could not be saved"), 1u);
    QuillmateContextSaveHooks demo;
    demo.demo = true;
    EXPECT_FALSE(engine.save_context_variables(uuid_to_string(contexts[1]), false, demo));
}

TEST(ExpansionFacade, EvaluationInAKeptContextReplacesIt) {
    Facade f;
    QuillmateExpansionEngine& engine = f.build();
    const QuillmateLangEvaluationResult first = engine.evaluate("{{x=1}}a", "app", "", false);
    EXPECT_EQ(first.text, "a");
    ASSERT_EQ(f.caches.evaluation_contexts.size(), 1u);
    const std::string json = boost::json::serialize(
        evaluation_context_to_json_value(f.caches.evaluation_contexts.back(), {}));
    const QuillmateLangEvaluationResult second = engine.evaluate("b{{x}}", "app", json, false);
    EXPECT_EQ(second.context_uuid, first.context_uuid);
    EXPECT_EQ(second.text, "b1");
    EXPECT_EQ(f.caches.evaluation_contexts.size(), 1u);
    EXPECT_TRUE(f.counted.empty());
    LogCapture log;
    const QuillmateLangEvaluationResult bad = engine.evaluate("x", "app", "[1]", false);
    EXPECT_TRUE(bad.context_uuid.get().is_nil());
    EXPECT_EQ(log.lines_with("evaluation context verification failed"), 1u);
}

TEST(RetryCache, ServesTheImmediateRetryOnly) {
    QuillmateRetryCache<std::string> cache;
    const std::string a = make_request_key({"sig ", "app"});
    const std::string b = make_request_key({"sig", " app"});
    EXPECT_NE(a, b);
    cache.store(a, "first");
    EXPECT_EQ(cache.take(a), "first");
    EXPECT_EQ(cache.take(a), std::nullopt);  // consumed
    cache.store(a, "first");
    EXPECT_EQ(cache.take(b), std::nullopt);  // an unrelated call
    EXPECT_EQ(cache.take(a), std::nullopt);  // the old result is gone
    cache.store(a, "one");
    cache.store(a, "two");
    EXPECT_EQ(cache.take(a), "two");
}

}  // namespace
}  // namespace quillmate
