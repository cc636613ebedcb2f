// Record rows through real database files: every record kind with its JSON
// and packed columns, rule placement, and rows the reader must not lose.
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBOtherRows.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRules.h"

namespace quillmate::test {
namespace {

using namespace std::string_view_literals;

class RowsTest : public DatabaseTest {
  protected:
    // Saves the model whole into a new database in `dir` and loads it back
    // into an empty model.
    QuillmateModel round_trip(const QuillmateModel& model, const fs::path& dir) {
        db_handle db = save_model_to_database(model, new_database(dir));
        EXPECT_TRUE(db);
        db.reset();
        return load_whole(dir);
    }
};

const std::string nul_text = std::string{"a\0b'c", 5};

TEST_F(RowsTest, EveryRecordKindRoundTripsWithItsColumns) {
    QuillmateModel model = new_model();

    QuillmateHost host;
    host.uuid = model.host_uuid;
    host.timestamp = test_time(1);
    host.base_timestamp = test_time();
    host.name = pooled(model, "O'Neil's Mac");
    host.user_name = pooled(model, nul_text);
    host.location = pooled(model, "");
    host.user_id = pooled(model, "oneil");
    host.enabled = false;
    host.deleted = true;
    model.hosts.emplace(host.uuid, host);

    QuillmateSet& set = add_set(model, "Set\nwith line");
    set.external_id = pooled(model, "ext-1");
    set.owner_id = pooled(model, "owner");
    set.rule_type = pooled(model, nul_text);
    set.common_prefix = pooled(model, ";");
    set.description = pooled(model, "described");
    set.import_timestamp = test_time(5);
    set.publication_timestamp = test_time(6);
    set.publication_recommended_interval_secs = 4294967295u;
    set.publication_file_path = pooled(model, "/tmp/it's");
    set.publication_url = url_from_string("https://example.com/sets?id=1");
    set.keywords = {pooled(model, "k1"), pooled(model, nul_text)};
    set.applications = {{"com.b", false}, {"com.a", true}};
    set.macros = {{"M", pooled(model, "expanded")}};
    set.rank = 0.1234567;
    set.case_option = QuillmateRuleCaseOption::case_apply;
    set.access_option = QuillmateAccessOption::synced;
    set.quicksearch_inclusion_option =
        QuillmateQuickSearchInclusionOption::quicksearch_include_expansion;
    set.permission_option = QuillmateSetPermissionOption::r;

    QuillmateRule& rule = add_rule(model, set, nul_text, "expansion");
    rule.abbreviation_is_regex = true;
    rule.expansion_type = QuillmateExpansionType::text_html;
    rule.case_option = QuillmateRuleCaseOption::case_ignore;
    rule.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
    rule.extras.set_external_id(pooled(model, "rule-ext"));
    rule.extras.set_description(pooled(model, "a description"));
    rule.enabled = false;
    QuillmateRule& plain = add_rule(model, set, "plain", "other");
    plain.expansion_type = QuillmateExpansionType{};

    QuillmateSetSubscription subscription;
    subscription.uuid = generate_uuid();
    subscription.timestamp = test_time(2);
    subscription.base_timestamp = test_time(2);
    subscription.set_uuid = set.uuid;
    subscription.name = pooled(model, "sub");
    subscription.subscription_url = url_from_string("https://example.com/feed");
    subscription.recommended_check_interval_secs = 0;
    subscription.check_interval_secs = 4294967295u;
    subscription.latest_failed_message = pooled(model, "it's down");
    subscription.access_option = QuillmateAccessOption::synced;
    subscription.activity_option = QuillmateActivityOption::paused;
    model.subscriptions.emplace(subscription.uuid, subscription);

    QuillmateVariable variable;
    variable.uuid = generate_uuid();
    variable.timestamp = test_time(3);
    variable.base_timestamp = test_time(3);
    variable.scope = pooled(model, "expansion");
    variable.name = pooled(model, "");
    variable.value = nul_text;
    variable.access_option = QuillmateAccessOption::local;
    variable.enabled = false;
    model.variables.emplace(variable.uuid, variable);

    QuillmateDataExtension extension;
    extension.uuid = generate_uuid();
    extension.timestamp = test_time(4);
    extension.base_timestamp = test_time(4);
    extension.reference_uuid = rule.uuid;
    extension.reference_kind = pooled(model, "anything at all");
    extension.key = pooled(model, "");
    extension.value = pooled(model, R"({"x":[1,2]})");
    model.extensions.emplace(extension.uuid, extension);

    const QuillmateModel loaded = round_trip(model, folder("a"));

    ASSERT_EQ(loaded.hosts.size(), 1u);
    const QuillmateHost& h = loaded.hosts.begin()->second;
    EXPECT_EQ(h.uuid, host.uuid);
    EXPECT_EQ(h.timestamp, host.timestamp);
    EXPECT_EQ(h.base_timestamp, host.base_timestamp);
    EXPECT_EQ(h.name, "O'Neil's Mac");
    EXPECT_EQ(h.user_name, nul_text);
    EXPECT_EQ(h.location, "");
    EXPECT_EQ(h.user_id, "oneil");
    EXPECT_FALSE(h.enabled);
    EXPECT_TRUE(h.deleted);

    ASSERT_EQ(loaded.sets.size(), 1u);
    const QuillmateSet& s = loaded.sets.begin()->second;
    EXPECT_EQ(s.name, "Set\nwith line");
    EXPECT_EQ(s.external_id, "ext-1");
    EXPECT_EQ(s.owner_id, "owner");
    EXPECT_EQ(s.host_uuid, model.host_uuid);
    EXPECT_EQ(s.rule_type, nul_text);
    EXPECT_EQ(s.purpose, SET_PURPOSE_SHORTCUT_EXPANSION);
    EXPECT_EQ(s.common_prefix, ";");
    EXPECT_EQ(s.description, "described");
    EXPECT_EQ(s.import_timestamp, test_time(5));
    EXPECT_EQ(s.publication_timestamp, test_time(6));
    EXPECT_EQ(s.publication_recommended_interval_secs, 4294967295u);
    EXPECT_EQ(s.publication_file_path, "/tmp/it's");
    EXPECT_EQ(url_to_string(s.publication_url), "https://example.com/sets?id=1");
    ASSERT_EQ(s.keywords.size(), 2u);
    EXPECT_EQ(s.keywords[1], nul_text);
    EXPECT_EQ(s.applications, (QuillmateStringMap<bool>{{"com.a", true}, {"com.b", false}}));
    ASSERT_EQ(s.macros.size(), 1u);
    EXPECT_EQ(s.macros.begin()->second, "expanded");
    EXPECT_EQ(s.rank, 0.123457);
    EXPECT_EQ(s.case_option, QuillmateRuleCaseOption::case_apply);
    EXPECT_EQ(s.access_option, QuillmateAccessOption::synced);
    EXPECT_EQ(s.quicksearch_inclusion_option,
              QuillmateQuickSearchInclusionOption::quicksearch_include_expansion);
    EXPECT_EQ(s.permission_option, QuillmateSetPermissionOption::r);

    ASSERT_EQ(loaded.rules.size(), 2u);
    const QuillmateRule& r = loaded.rules.at(rule.uuid);
    EXPECT_EQ(r.abbreviation, nul_text);
    EXPECT_TRUE(r.abbreviation_is_regex);
    EXPECT_EQ(r.expansion_type, QuillmateExpansionType::text_html);
    EXPECT_EQ(r.expansion_sha, rule.expansion_sha);
    EXPECT_EQ(r.case_option, QuillmateRuleCaseOption::case_ignore);
    EXPECT_EQ(r.expand_option, QuillmateRuleExpandOption::expand_at_word_break);
    EXPECT_EQ(r.chain_option, QuillmateRuleChainOption::unset);
    EXPECT_EQ(r.extras.external_id(), "rule-ext");
    EXPECT_EQ(r.extras.description(), "a description");
    EXPECT_EQ(r.set_uuid(), set.uuid);
    EXPECT_EQ(r.host_uuid(), model.host_uuid);
    EXPECT_FALSE(r.enabled);
    const QuillmateRule& p = loaded.rules.at(plain.uuid);
    EXPECT_TRUE(p.expansion_type.is_none());
    EXPECT_FALSE(p.extras.has_block());
    EXPECT_EQ(p.extras.description(), "");

    ASSERT_EQ(loaded.subscriptions.size(), 1u);
    const QuillmateSetSubscription& sub = loaded.subscriptions.begin()->second;
    EXPECT_EQ(sub.set_uuid, set.uuid);
    EXPECT_EQ(sub.name, "sub");
    EXPECT_EQ(url_to_string(sub.subscription_url), "https://example.com/feed");
    EXPECT_TRUE(sub.redirection_url.empty());
    EXPECT_EQ(sub.recommended_check_interval_secs, 0u);
    EXPECT_EQ(sub.check_interval_secs, 4294967295u);
    EXPECT_EQ(sub.latest_failed_message, "it's down");
    EXPECT_EQ(sub.access_option, QuillmateAccessOption::synced);
    EXPECT_EQ(sub.activity_option, QuillmateActivityOption::paused);

    ASSERT_EQ(loaded.variables.size(), 1u);
    const QuillmateVariable& v = loaded.variables.begin()->second;
    EXPECT_EQ(v.scope, "expansion");
    EXPECT_EQ(v.name, "");
    EXPECT_EQ(v.value, nul_text);
    EXPECT_EQ(v.access_option, QuillmateAccessOption::local);
    EXPECT_FALSE(v.enabled) << "a variable saved disabled loads disabled";

    ASSERT_EQ(loaded.extensions.size(), 1u);
    const QuillmateDataExtension& e = loaded.extensions.begin()->second;
    EXPECT_EQ(e.reference_uuid, rule.uuid);
    EXPECT_EQ(e.reference_kind, "anything at all");
    EXPECT_EQ(e.key, "");
    EXPECT_EQ(e.value, R"({"x":[1,2]})");
}

TEST_F(RowsTest, JsonColumnsAreStoredCompactly) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "s");
    set.applications = {{"b", true}, {"B", false}};
    set.keywords = {pooled(model, "x")};
    QuillmateRule& rule = add_rule(model, set, "r", "e");
    rule.case_option = QuillmateRuleCaseOption::case_ignore;
    rule.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    ASSERT_TRUE(db);
    EXPECT_EQ(query_text(db, "SELECT applications FROM sets;"), R"({"B":false,"b":true})");
    EXPECT_EQ(query_text(db, "SELECT keywords FROM sets;"), R"(["x"])");
    EXPECT_EQ(query_text(db, "SELECT macros FROM sets;"), "{}");
    EXPECT_EQ(query_text(db, "SELECT options FROM rules;"),
              R"(["case_ignore","expand_at_word_break"])");
    EXPECT_EQ(query_text(db, "SELECT typeof(publication_recommended_interval_secs) FROM sets;"),
              "integer");
}

TEST(ApplicationsColumn, ObjectAndListFormsAndEverythingElse) {
    struct Case {
        std::string_view text;
        QuillmateStringMap<bool> expected;
        std::string_view logged;
    };
    const QuillmateStringMap<bool> all{{"*", true}};
    const Case cases[] = {
        {"", all, ""},
        {"{}", {}, ""},
        {"[]", {}, ""},
        {R"(["A","B","A"])", {{"A", true}, {"B", true}}, ""},
        {R"({"A":true,"B":1})", {{"A", true}}, "skipping value for key 'B'"},
        {R"({not json})", {}, "parsing string map from JSON failed"},
        {R"({"A":true)", all, ""},
        {R"( {"A":true})", all, ""},
        {"true", all, ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(internal::applications_from_column_text(c.text), c.expected) << c.text;
        expect_logged(log, c.logged, c.text);
    }
}

TEST_F(RowsTest, ApplicationsListFormLoadsFromAFile) {
    QuillmateModel model = new_model();
    add_set(model, "s");
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    // As a writer that keeps no check of its rows stores it.
    ASSERT_EQ(
        exec(db, R"(UPDATE sets SET applications = '["com.x","com.y"]', record_check = NULL;)"),
        SQLITE_OK);
    db.reset();
    const QuillmateModel loaded = load_whole(dir);
    ASSERT_EQ(loaded.sets.size(), 1u);
    EXPECT_EQ(loaded.sets.begin()->second.applications,
              (QuillmateStringMap<bool>{{"com.x", true}, {"com.y", true}}));
}

TEST_F(RowsTest, UnstorableRanksAreWrittenValidSoTheModelStillSaves) {
    QuillmateModel model = new_model();
    QuillmateSet& lowest = add_set(model, "lowest");
    lowest.rank = std::numeric_limits<double>::lowest();
    QuillmateSet& nan = add_set(model, "nan");
    nan.rank = std::nan("");
    QuillmateSet& inf = add_set(model, "inf");
    inf.rank = std::numeric_limits<double>::infinity();
    QuillmateRule& rule = add_rule(model, lowest, "r", "e");
    rule.rank = std::numeric_limits<double>::lowest();
    QuillmateRule& nan_rule = add_rule(model, lowest, "n", "e");
    nan_rule.rank = std::nan("");

    LogCapture log;
    const QuillmateModel loaded = round_trip(model, folder("a"));
    EXPECT_EQ(log.lines_with("cannot be stored"), 5u);
    ASSERT_EQ(loaded.sets.size(), 3u);
    EXPECT_EQ(loaded.sets.at(lowest.uuid).rank, 0.0);
    EXPECT_EQ(loaded.sets.at(nan.uuid).rank, 0.0);
    EXPECT_EQ(loaded.sets.at(inf.uuid).rank, std::numeric_limits<double>::max());
    ASSERT_EQ(loaded.rules.size(), 2u);
    EXPECT_EQ(loaded.rules.at(rule.uuid).rank, 0.0);
    EXPECT_EQ(loaded.rules.at(nan_rule.uuid).rank, 0.0);
}

// Every row carries a check of itself as stored, whatever it holds: ranks of
// every size (the sets' are written as six-decimal text), texts with quotes
// and NUL, every option, flag and time. None reads back as damaged.
TEST_F(RowsTest, EveryRowWrittenReadsBackWithItsCheckWhateverItHolds) {
    QuillmateModel model = new_model();
    std::mt19937 random(7);
    const double ranks[] = {
        0.0,   1.5, 1e-7, 0.1234565, 123456.654321, 99999999.9999995, 1e9 + 0.5, 4294967296.1234567,
        1e300, -0.0};
    const QuillmateVector<std::string_view> options[] = {{"case_match", "expand_on_match"},
                                                         {"case_ignore", "chain_next"},
                                                         {"expand_at_word_break"},
                                                         {}};
    for (int i = 0; i < 60; ++i) {
        QuillmateSet& set =
            add_set(model, i % 3 == 0 ? nul_text : "set \"" + std::to_string(i) + "'");
        set.rank = ranks[static_cast<std::size_t>(i) % std::size(ranks)] * (1 + random() % 7);
        init_options(set, options[static_cast<std::size_t>(i) % std::size(options)]);
        set.enabled = i % 2 == 0;
        set.deleted = i % 11 == 5;
        QuillmateRule& rule =
            add_rule(model, set, i % 4 == 0 ? nul_text : "r" + std::to_string(i), "e");
        rule.rank = ranks[static_cast<std::size_t>(i + 3) % std::size(ranks)] / (1 + random() % 5);
        init_options(rule, options[static_cast<std::size_t>(i + 1) % std::size(options)]);
        rule.enabled = i % 3 != 0;
        rule.deleted = i % 13 == 4;
        rule.base_timestamp = test_time(-i);
    }
    const fs::path dir = folder("a");
    const QuillmateModel loaded = round_trip(model, dir);
    EXPECT_EQ(loaded.sets.size(), model.sets.size());
    EXPECT_EQ(loaded.rules.size(), model.rules.size());
    EXPECT_EQ(internal::damaged_records_seen(get_database_path(dir)), 0u);
}

// A byte changed in any stored field of a rule or set, as a damaged page
// leaves it, makes the row fail its check: it is not read (an option such as
// expand_on_match turned to expand_on_matRh would otherwise change how the
// rule expands, unsaid).
TEST_F(RowsTest, AnyFieldChangedInPlaceMakesTheRowDamaged) {
    const char* changes[] = {
        "UPDATE rules SET options = replace(options, 'expand_on_match', 'expand_on_matRh');",
        "UPDATE rules SET enabled = 1 - enabled;",
        "UPDATE rules SET deleted = 1 - deleted;",
        "UPDATE rules SET rank = rank + 1;",
        "UPDATE rules SET base_timestamp = base_timestamp + 1;",
        "UPDATE rules SET description = X'00';",
        "UPDATE rules SET set_uuid = randomblob(16);",
        "UPDATE sets SET options = '[]';",
        "UPDATE sets SET rank = rank + 0.000001;",
        "UPDATE sets SET enabled = 1 - enabled;",
        "UPDATE sets SET keywords = '[\"k\"]';",
    };
    int n = 0;
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        QuillmateModel model = new_model();
        QuillmateSet& set = add_set(model, "s");
        set.rank = 2.5;
        QuillmateRule& rule = add_rule(model, set, "r", "e");
        init_options(rule, QuillmateVector<std::string_view>{"case_match", "expand_on_match"});
        rule.rank = 3.25;
        const fs::path dir = folder("case" + std::to_string(n++));
        db_handle db = save_model_to_database(model, new_database(dir));
        ASSERT_TRUE(db);
        ASSERT_EQ(exec(db, change), SQLITE_OK);
        db.reset();
        internal::forget_all_damage();
        const QuillmateModel loaded = load_whole(dir);
        const bool of_rules = std::string_view{change}.find("rules") != std::string_view::npos;
        EXPECT_EQ(loaded.rules.size(), of_rules ? 0u : 1u);
        EXPECT_EQ(loaded.sets.size(), of_rules ? 1u : 0u);
        EXPECT_EQ(internal::damaged_records_seen(get_database_path(dir)), 1u);
    }
    internal::forget_all_damage();
}

TEST_F(RowsTest, UnreadableUrlsAreDroppedButTheirRecordsKept) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "published");
    set.publication_url = url_from_string("https://example.com/p");
    add_rule(model, set, "r", "e");
    QuillmateSetSubscription subscription;
    subscription.uuid = generate_uuid();
    subscription.timestamp = test_time();
    subscription.subscription_url = url_from_string("https://example.com/s");
    model.subscriptions.emplace(subscription.uuid, subscription);
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    ASSERT_EQ(exec(db,
                   "UPDATE sets SET publication_url = 'relative/path', record_check = NULL;"
                   "UPDATE subscriptions SET redirection_url = 'https://example.com/#frag';"),
              SQLITE_OK);
    db.reset();

    LogCapture log;
    const QuillmateModel loaded = load_whole(dir);
    ASSERT_EQ(loaded.sets.size(), 1u);
    EXPECT_TRUE(loaded.sets.begin()->second.publication_url.empty());
    EXPECT_EQ(loaded.sets.begin()->second.name, "published");
    EXPECT_EQ(loaded.rules.size(), 1u);
    ASSERT_EQ(loaded.subscriptions.size(), 1u);
    EXPECT_EQ(url_to_string(loaded.subscriptions.begin()->second.subscription_url),
              "https://example.com/s");
    EXPECT_TRUE(loaded.subscriptions.begin()->second.redirection_url.empty());
    EXPECT_EQ(log.lines_with("dropping unreadable publication_url"), 1u);
    EXPECT_EQ(log.lines_with("dropping unreadable redirection_url"), 1u);
}

TEST_F(RowsTest, PackedTextsAreNeverEmptyBlobs) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "");
    add_rule(model, set, "r", "e");
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    ASSERT_TRUE(db);
    EXPECT_GT(query_integer(db, "SELECT length(name) FROM sets;"), 0);
    EXPECT_GT(query_integer(db, "SELECT length(description) FROM rules;"), 0);
    EXPECT_NE(query_text(db, "SELECT hex(description) FROM rules;"),
              query_text(db, "SELECT hex(X'');"));
    db.reset();
    EXPECT_EQ(load_whole(dir).sets.begin()->second.name, "");
}

TEST_F(RowsTest, RulePlacementNamesTheDatabaseFolderAndIsShared) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "s");
    const QuillmateRule& first = add_rule(model, set, "one", "1");
    const QuillmateRule& second = add_rule(model, set, "two", "2");
    QuillmateRule& placeless = add_rule(model, set, "three", "3");
    placeless.extras.set_placement(rule_placement_none());
    const fs::path a = folder("a");
    const fs::path b = folder("b");
    save_model_to_database(model, new_database(a));
    save_model_to_database(model, new_database(b));

    const QuillmateModel from_a = load_whole(a);
    const QuillmateModel from_b = load_whole(b);
    const QuillmateRule& a1 = from_a.rules.at(first.uuid);
    const QuillmateRule& a2 = from_a.rules.at(second.uuid);
    const QuillmateRule& b1 = from_b.rules.at(first.uuid);
    EXPECT_EQ(a1.extras.database_dir(), a.string());
    EXPECT_EQ(b1.extras.database_dir(), b.string());
    EXPECT_EQ(a1.extras.placement_ptr(), a2.extras.placement_ptr());
    EXPECT_NE(a1.extras.placement_ptr(), b1.extras.placement_ptr());
    const QuillmateRule& a3 = from_a.rules.at(placeless.uuid);
    EXPECT_EQ(a3.extras.database_dir(), a.string());
    EXPECT_TRUE(a3.set_uuid() == QuillmateUUID{});
}

TEST_F(RowsTest, FirstLoadTakesTheNewestVersionAndIncrementalLoadsOnlyWhatIsMissing) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "s");
    QuillmateRule& rule = add_rule(model, set, "v1", "e");
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    rule.timestamp = test_time(20);
    rule.abbreviation = "v3";
    db = save_model_to_database(model, std::move(db));
    rule.timestamp = test_time(10);
    rule.abbreviation = "v2";
    db = save_model_to_database(model, std::move(db));
    ASSERT_TRUE(db);

    const QuillmateModel empty = new_model();
    const auto newest = load_rules_from_database(db, empty, {});
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].abbreviation, "v3");

    // A model holding version 2: only version 3 is listed as missing.
    const QuillmateModel metadata_model = new_model();
    const QuillmateModelMetaData all = load_model_metadata(db, metadata_model, false);
    ASSERT_EQ(all.rules.size(), 3u);
    const auto missing = load_rules_from_database(db, model, all.rules);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].abbreviation, "v3");
    model.rules.at(rule.uuid).timestamp = test_time(20);
    EXPECT_TRUE(load_rules_from_database(db, model, all.rules).empty());
}

TEST_F(RowsTest, DamagedColumnsFallBackToDefaultsWithoutLosingRows) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "s");
    add_rule(model, set, "r", "e");
    const fs::path dir = folder("a");
    db_handle db = save_model_to_database(model, new_database(dir));
    ASSERT_EQ(
        exec(db,
             "UPDATE rules SET abbreviation_type = 'TEXT/REGEX', "
             "expansion_type = 'application/x-unknown', options = '{}', record_check = NULL;"),
        SQLITE_OK);
    db.reset();
    LogCapture log;
    const QuillmateModel loaded = load_whole(dir);
    ASSERT_EQ(loaded.rules.size(), 1u);
    const QuillmateRule& rule = loaded.rules.begin()->second;
    EXPECT_FALSE(rule.abbreviation_is_regex);
    EXPECT_EQ(rule.expansion_type, QuillmateExpansionType::text_plain);
    EXPECT_EQ(rule.case_option, QuillmateRuleCaseOption::unset);
    EXPECT_EQ(log.lines_with("unknown expansion type 'application/x-unknown'"), 1u);
}

}  // namespace
}  // namespace quillmate::test
