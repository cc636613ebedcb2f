// The context's expansion model is built by its first user, not by starting,
// loading or saving; once built, saves keep it up to date. Either way the
// answers are the same.
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/algorithm/string/replace.hpp>
#include <boost/json.hpp>

#include "../context/ContextTestSupport.h"
#include "context/QuillmateContextExpansion.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateListings.h"
#include "context/QuillmateRecordQueries.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate::test {
namespace {

constexpr const char* lazy_host = "7a7b7c7d-0000-4000-8000-0000000000ff";
constexpr std::array<const char*, 3> lazy_sets = {"7a7b7c7d-0000-4000-8000-000000000001",
                                                  "7a7b7c7d-0000-4000-8000-000000000002",
                                                  "7a7b7c7d-0000-4000-8000-000000000003"};
constexpr const char* sig_mail = "7a7b7c7d-0000-4000-8000-100000000001";
constexpr const char* brb_mail = "7a7b7c7d-0000-4000-8000-100000000002";
constexpr const char* md_mail = "7a7b7c7d-0000-4000-8000-100000000003";
constexpr const char* sig_work = "7a7b7c7d-0000-4000-8000-100000000004";
constexpr const char* fn_work = "7a7b7c7d-0000-4000-8000-100000000005";
constexpr const char* off_rule = "7a7b7c7d-0000-4000-8000-100000000006";

std::string lazy_rule(const char* uuid, const char* abbreviation, const char* expansion,
                      const char* time, bool deleted = false) {
    return fmt::format(
        R"({{"uuid":"{}","timestamp":"{}","abbreviation":"{}","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"{}","deleted":{}}})",
        uuid, time, abbreviation, expansion, deleted);
}

std::string lazy_set(const char* uuid, const char* name, const char* extra,
                     const std::vector<std::string>& rules) {
    return fmt::format(
        R"({{"uuid":"{}","name":"{}","timestamp":"2025-01-01T00:00:00.000Z",)"
        R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion",{}"rules":[{}]}})",
        uuid, name, extra, fmt::join(rules, ","));
}

std::string lazy_document(const std::vector<std::string>& sets) {
    return fmt::format(R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[{}]}})",
                       lazy_host, fmt::join(sets, ","));
}

// A mail set for every application, a work set for the editor only whose
// «sig» conflicts with the mail set's there, and a disabled set.
std::string first_document() {
    constexpr const char* t = "2025-02-01T00:00:00.000Z";
    return lazy_document({lazy_set(lazy_sets[0], "Mail", "",
                                   {lazy_rule(sig_mail, "sig", "Hello", t),
                                    lazy_rule(brb_mail, "brb", "be right back", t),
                                    lazy_rule(md_mail, "md", "{{mood=glad}}ok", t)}),
                          lazy_set(lazy_sets[1], "Work", R"("applications":["editor"],)",
                                   {lazy_rule(sig_work, "sig", "Regards", t),
                                    lazy_rule(fn_work, "fn", "function", t)}),
                          lazy_set(lazy_sets[2], "Off", R"("enabled":false,)",
                                   {lazy_rule(off_rule, "off", "never", t)})});
}

// A save of the set's own record alone, as a rename or a new ID is sent.
std::string set_record_document(const char* uuid, const char* time, const char* fields) {
    return lazy_document({fmt::format(
        R"({{"uuid":"{}","timestamp":"{}","rule_type":"abbreviation_rules",)"
        R"("purpose":"shortcut_expansion",{}}})",
        uuid, time, fields)});
}

// The saves after it: one rule whose conflict moves, then a changed and a
// deleted rule, then a set enabled (which no update of single rules covers),
// the mail set renamed and given an ID, a description, keywords and a sound
// (which change no match), then the enabled set given a prefix (which
// changes what its rules match).
std::vector<std::string> later_documents() {
    return {
        lazy_document(
            {lazy_set(lazy_sets[1], "Work", R"("applications":["editor"],)",
                      {lazy_rule(sig_work, "brb", "Regards", "2025-03-01T00:00:00.000Z")})}),
        lazy_document(
            {lazy_set(lazy_sets[0], "Mail", "",
                      {lazy_rule(brb_mail, "brb", "back soon", "2025-04-01T00:00:00.000Z"),
                       lazy_rule(md_mail, "md", "gone", "2025-04-01T00:00:00.000Z", true)})}),
        lazy_document({fmt::format(
            R"({{"uuid":"{}","name":"Off","timestamp":"2025-05-01T00:00:00.000Z","enabled":true,)"
            R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion"}})",
            lazy_sets[2])}),
        set_record_document(lazy_sets[0], "2025-06-01T00:00:00.000Z",
                            R"("name":"Post","external_id":"ID-7","description":"notes",)"
                            R"("keywords":["k"],"feedback_sound":"Tink")"),
        set_record_document(lazy_sets[2], "2025-07-01T00:00:00.000Z",
                            R"("name":"Off","enabled":true,"common_prefix":"q")"),
    };
}

class ContextExpansionModelTest : public ContextTest {
  protected:
    bool built() { return context().expansion_model.has_value(); }

    // Everything the expansion model shapes: the full listings' rule states,
    // a rule's details, filtered records, and the finders' answers in three
    // applications. The host UUID, which differs from base to base, is
    // written as HOST.
    std::vector<boost::json::value> answers() {
        std::vector<boost::json::value> out;
        const auto host_free = [this](std::string text) {
            boost::algorithm::replace_all(text, uuid_to_string(context().host_uuid), "HOST");
            return boost::json::parse(text);
        };
        for (const char* set : lazy_sets)
            out.push_back(host_free(get_all_quillmate_set_rules("", set, true, 0, 100)));
        out.push_back(host_free(get_quillmate_rule_details(sig_work)));
        const std::array<std::string_view, 2> filter = {lazy_sets[0], lazy_sets[1]};
        // Its model and host stamps are the time of the call.
        out.push_back(host_free(filter_model_data(filter)).at("sets"));
        for (const char* application : {"mail", "editor", "other"}) {
            for (const char* typed : {"x sig ", "x brb ", "x md ", "x fn ", "x off ", "x qoff "}) {
                const QuillmateExpansionResult result =
                    find_and_expand_abbreviation(typed, application, true);
                out.push_back({{"typed", typed},
                               {"application", application},
                               {"found", uuid_to_string(find_abbreviation(typed, application))},
                               {"rule", uuid_to_string(result.rule_uuid)},
                               {"expansion", result.expansion}});
            }
            boost::json::array applicable;
            for (const QuillmateUUID& uuid : find_applicable_abbreviations("x ", application, 10))
                applicable.push_back(boost::json::value(uuid_to_string(uuid)));
            out.push_back(applicable);
        }
        return out;
    }

    // The answers after the same saves into a new base, the expansion model
    // built by a lookup right after the first save or first built by the
    // answers themselves.
    std::vector<boost::json::value> answers_after_saves(bool build_first) {
        TempFolder folder;
        EXPECT_EQ(set_base_dirs(folder.text(), false, true), 0);
        EXPECT_EQ(save_model_brief(first_document()).front(), '{');
        if (build_first) {
            EXPECT_FALSE(find_abbreviation("x fn ", "editor").get().is_nil());
            EXPECT_TRUE(built());
        }
        for (const std::string& document : later_documents())
            EXPECT_EQ(save_model_brief(document).front(), '{') << document;
        EXPECT_EQ(built(), build_first);
        std::vector<boost::json::value> out = answers();
        EXPECT_TRUE(built());
        shut_down();
        return out;
    }

    static QuillmateUUID uuid_of(const char* text) { return uuid_from_string(text); }
};

TEST_F(ContextExpansionModelTest, StartingLoadingAndSavingBuildNoExpansionModel) {
    EXPECT_TRUE(find_abbreviation("x sig ", "mail").get().is_nil());
    EXPECT_FALSE(built()) << "a refused lookup builds nothing";
    init();
    EXPECT_FALSE(built());
    EXPECT_EQ(save_model_brief(first_document()).front(), '{');
    EXPECT_FALSE(built());
    const std::vector<std::string> later = later_documents();
    EXPECT_EQ(save_model_brief(later[0]).front(), '{');
    EXPECT_TRUE(update_model(true));
    EXPECT_NE(get_all_quillmate_set_rules_compact(lazy_sets[0], true, 0, 100).find(sig_mail),
              std::string::npos);
    EXPECT_EQ(evaluate_quillmate_lang("plain text", "mail", "", true).text, "plain text");
    EXPECT_FALSE(built()) << "the compact listing and plain evaluations need no rule states";

    // A restart loads the stored base and a save writes into it: still none.
    shut_down();
    init();
    EXPECT_EQ(context().model.rules.size(), 6u);
    EXPECT_EQ(save_model_brief(later[1]).front(), '{');
    EXPECT_FALSE(built());

    // The first lookup builds it from the model as it stands.
    EXPECT_EQ(find_abbreviation("x fn ", "editor"), uuid_of(fn_work));
    EXPECT_TRUE(find_abbreviation("x fn ", "mail").get().is_nil());
    EXPECT_TRUE(find_abbreviation("x md ", "mail").get().is_nil());
    ASSERT_TRUE(built());

    // From then on saves keep it up to date.
    EXPECT_EQ(save_model_brief(later[2]).front(), '{');
    EXPECT_TRUE(built());
    EXPECT_EQ(find_abbreviation("x off ", "mail"), uuid_of(off_rule));

    // Shutting down drops it; the next start does not build it again.
    shut_down();
    EXPECT_FALSE(built());
    init();
    EXPECT_FALSE(built());
}

TEST_F(ContextExpansionModelTest, AnswersAfterSavesAreTheSameWhetherBuiltBeforeOrAfter) {
    const std::vector<boost::json::value> kept_up_to_date = answers_after_saves(true);
    const std::vector<boost::json::value> built_late = answers_after_saves(false);
    ASSERT_EQ(kept_up_to_date.size(), built_late.size());
    for (std::size_t i = 0; i < kept_up_to_date.size(); ++i)
        EXPECT_EQ(kept_up_to_date[i], built_late[i]) << "answer " << i << "\n"
                                                     << kept_up_to_date[i] << "\n"
                                                     << built_late[i];
    // The answers show the states the saves made: the work set's rule now
    // takes «brb», which one of the two rules loses in the editor.
    const std::string listings =
        boost::json::serialize(kept_up_to_date[0]) + boost::json::serialize(kept_up_to_date[1]);
    EXPECT_NE(listings.find("\"effective_abbreviation\":\"brb\""), std::string::npos) << listings;
    EXPECT_NE(listings.find("overridden"), std::string::npos) << listings;
    // The enabled set's prefix reached its rule.
    const std::string enabled = boost::json::serialize(kept_up_to_date[2]);
    EXPECT_NE(enabled.find("\"effective_abbreviation\":\"qoff\""), std::string::npos) << enabled;
}

TEST_F(ContextExpansionModelTest, ASetSavedWithoutAChangeToItsMatchingKeepsTheBuiltRules) {
    init();
    ASSERT_EQ(save_model_brief(first_document()).front(), '{');
    EXPECT_EQ(find_abbreviation("x fn ", "editor"), uuid_of(fn_work));
    ASSERT_TRUE(built());
    struct Case {
        const char* what;
        std::string document;
        bool kept;
    };
    const Case cases[] = {
        {"renamed, given an ID and notes",
         set_record_document(lazy_sets[1], "2025-06-01T00:00:00.000Z",
                             R"("name":"Jobs","external_id":"ID-9","description":"n",)"
                             R"("applications":["editor"],"keywords":["k"])"),
         true},
        {"given a prefix",
         set_record_document(lazy_sets[1], "2025-07-01T00:00:00.000Z",
                             R"("name":"Jobs","applications":["editor"],"common_prefix":"f")"),
         false},
        {"moved in the list",
         set_record_document(lazy_sets[1], "2025-08-01T00:00:00.000Z",
                             R"("name":"Jobs","applications":["editor"],"common_prefix":"f",)"
                             R"("rank":-5)"),
         false},
    };
    for (const Case& c : cases) {
        const auto before = context().expansion_model->rule_index;
        ASSERT_EQ(save_model_brief(c.document).front(), '{') << c.what;
        ASSERT_TRUE(built());
        EXPECT_EQ(context().expansion_model->rule_index == before, c.kept) << c.what;
    }
    EXPECT_EQ(context().model.sets.at(uuid_of(lazy_sets[1])).name, "Jobs");
    EXPECT_EQ(find_abbreviation("x ffn ", "editor"), uuid_of(fn_work));
    EXPECT_TRUE(find_abbreviation("x fn ", "editor").get().is_nil());
}

}  // namespace
}  // namespace quillmate::test
