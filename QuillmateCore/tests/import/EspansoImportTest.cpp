// The Espanso import: the variable kinds, date formats, the YAML the reader
// accepts, the hand-written fixture, repeated and failed imports.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ImportTestSupport.h"
#include "import/QuillmateImportEspanso.h"
#include "json/QuillmateJSONImport.h"

namespace quillmate::test {
namespace {

using internal::EspansoListItem;
using internal::EspansoVar;

EspansoVar var(std::string type, std::map<std::string, std::string, std::less<>> params = {},
               std::map<std::string, std::vector<EspansoListItem>, std::less<>> lists = {}) {
    return EspansoVar{"v", std::move(type), std::move(params), std::move(lists), {}};
}

EspansoVar named_var(std::string name, std::string type,
                     std::map<std::string, std::string, std::less<>> params = {}) {
    EspansoVar made = var(std::move(type), std::move(params));
    made.name = std::move(name);
    return made;
}

TEST(EspansoVariables, MarkerPerKind) {
    struct Case {
        std::string_view what;
        EspansoVar var;
        std::string_view marker;
        std::string_view script_reason;
    };
    const std::vector<Case> cases = {
        {"date", var("date", {{"format", "%d.%m.%Y"}}), "{DD}.{MM}.{YYYY}", ""},
        {"date default", var("date"), "{YYYY}-{MM}-{DD}", ""},
        {"date next day", var("date", {{"format", "%d"}, {"offset", "86400"}}),
         "{{dayDelta=+1}}{DD}{{dayDelta=0}}", ""},
        {"date two days back", var("date", {{"format", "%d"}, {"offset", "-172800"}}),
         "{{dayDelta=-2}}{DD}{{dayDelta=0}}", ""},
        {"date hour offset", var("date", {{"format", "%d"}, {"offset", "3600"}}), "{DD}", ""},
        {"clipboard", var("clipboard"), "{clip}", ""},
        {"shell", var("shell", {{"cmd", "date +%s\n"}}), "{/Shell\ndate +%s\n}",
         "runs a shell command"},
        {"shell without command", var("shell"), "", ""},
        {"script", var("script", {}, {{"args", {{"python3", ""}, {"/x/my script.py", ""}}}}),
         "{/Shell\npython3 '/x/my script.py'\n}", "runs a script"},
        {"echo", var("echo", {{"echo", "A {{b}} c"}}), "A {.{.b.}.} c", ""},
        {"random", var("random", {}, {{"choices", {{"one}", ""}, {"two", ""}}}}), "one.}", ""},
        {"choice", var("choice", {}, {{"values", {{"a:", ""}, {"b|c", ""}, {"Label", "id"}}}}),
         "{{?v(a\\:|b\\|c|Label:id)}}", ""},
        {"choice without values", var("choice"), "", ""},
        {"form", var("form", {{"layout", "Hi [[name]]"}}), "", ""},
        {"match", var("match", {{"trigger", ":x"}}), "{\":x\"}", ""},
        {"unknown", var("markdown", {{"text", "x"}}), "", ""},
    };
    for (const Case& c : cases) {
        const auto marker = internal::espanso_variable_marker(c.var);
        EXPECT_EQ(marker.text, c.marker) << c.what;
        EXPECT_EQ(marker.script_reason, c.script_reason) << c.what;
        EXPECT_EQ(marker.problem, "") << c.what;
    }

    // Values that cannot sit inside their marker are refused, not inserted.
    for (const EspansoVar& refused : {
             var("shell", {{"cmd", "echo }"}}),
             var("choice", {}, {{"values", {{"two\nlines", ""}}}}),
             var("match", {{"trigger", "a}b"}}),
             var("match", {{"trigger", "say \"x\""}}),
         }) {
        const auto marker = internal::espanso_variable_marker(refused);
        EXPECT_EQ(marker.text, "");
        EXPECT_NE(marker.problem, "") << refused.type;
    }
}

TEST(EspansoVariables, DateFormats) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"%d.%m.%Y", "{DD}.{MM}.{YYYY}"},
        {"%d at %H", "{DD} at {h024}"},
        {"%A, %e %B %y", "{WW}, {D} {NN} {YY}"},
        {"%a %b %I:%M:%S %p", "{W} {N} {h012}:{m}:{s} {a}"},
        {"%-d.%-m. %-H/%-I", "{D}.{M}. {h24}/{h12}"},
        {"100%%", "100%"},
        {"%%Y", "%Y"},
        {"%q and %", "%q and %"},
        {"yyyy-MM-dd", "yyyy-MM-dd"},
        {"{%Y}", "{.{YYYY}.}"},
        {"}%Y", "}{YYYY}"},
    };
    for (const auto& [format, markers] : cases)
        EXPECT_EQ(internal::espanso_date_format_to_markers(format), markers) << format;
}

TEST(EspansoVariables, ReplacementText) {
    EspansoVar form = named_var("f", "form");
    form.form_fields["pick"] = {"choice", false, true, "b", {{"a", ""}, {"b", ""}}};
    const std::vector<EspansoVar> vars = {
        named_var("now", "date", {{"format", "%d.%m.%Y"}}),
        named_var("b", "echo", {{"echo", "{{now}}"}}),
        named_var("now", "echo", {{"echo", "second"}}),
        form,
        named_var("sig", "match", {{"trigger", ":sig"}}),
    };
    const std::vector<EspansoVar> globals = {
        named_var("gname", "echo", {{"echo", "Anna"}}),
        named_var("now", "echo", {{"echo", "global"}}),
    };
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"Today {{now}}", "Today {DD}.{MM}.{YYYY}"},
        {"{{now}} {{now}}", "{DD}.{MM}.{YYYY} {DD}.{MM}.{YYYY}"},
        // A value is plain text: a reference in it is not followed.
        {"{{b}}", "{.{.now.}.}"},
        // Fields of a form variable become input fields; a name that no
        // variable has stays text.
        {"{{f.name}} {{f.pick}} {{missing}}", "{{?name}} {{?pick(a|b)<b>}} {.{.missing.}.}"},
        {"Hi {{gname}}, {{sig}}", "Hi Anna, {\":sig\"}"},
        {"a$|$b", "a{^}b"},
        {"{clip} }}", "{.clip.} .}.}"},
    };
    for (const auto& [replace, text] : cases) {
        const auto translation = internal::translate_espanso_replacement(replace, vars, globals);
        EXPECT_EQ(translation.text, text) << replace;
        EXPECT_EQ(translation.problem, "") << replace;
        EXPECT_EQ(translation.script_reason, "");
    }

    // A variable that has no marker here fails the match with the reason,
    // instead of leaving "{{name}}" in the text.
    const std::vector<EspansoVar> untranslatable = {
        named_var("md", "markdown"),
        named_var("f", "form"),
        named_var("e", "echo", {{"echo", "x"}}),
    };
    for (const auto& [replace, problem] :
         std::vector<std::pair<std::string_view, std::string_view>>{
             {"x {{md}}", "variable md of type markdown cannot be translated"},
             {"{{f}}", "form variable f is used without naming a field"},
             {"{{e.x}}", "variable e of type echo has no field x"},
         }) {
        const auto translation = internal::translate_espanso_replacement(replace, untranslatable);
        EXPECT_EQ(translation.text, "") << replace;
        EXPECT_EQ(translation.problem, problem) << replace;
    }
}

TEST(EspansoReading, YamlForms) {
    const std::string_view text = R"(
config: {backend: clipboard}
matches:
    - trigger: ":a"
      replace: "one\ttab\nline"
    - triggers: [":b", ':c']
      replace: >
        folded
        text
    - { trigger: ":d", replace: 'it''s', word: true, propagate_case: "true" }
    - trigger: ":e"
      replace: |
        first

        second
    - trigger: [":x"]
      replace: list as trigger
    - trigger: ":n"
      replace:
    - just text
)";
    const auto matches = internal::parse_espanso_matches(text);
    ASSERT_EQ(matches.size(), 7u);
    EXPECT_EQ(matches[0].trigger, ":a");
    EXPECT_EQ(matches[0].replace, "one\ttab\nline");
    EXPECT_EQ(matches[1].triggers, (std::vector<std::string>{":b", ":c"}));
    EXPECT_EQ(matches[1].replace, "folded text");
    EXPECT_EQ(matches[2].replace, "it's");
    EXPECT_EQ(matches[2].word, "true");
    EXPECT_EQ(matches[2].propagate_case, "true");
    EXPECT_EQ(matches[3].replace, "first\n\nsecond");
    EXPECT_EQ(matches[4].problem, "its trigger is not text");
    EXPECT_TRUE(matches[5].has_replace);
    EXPECT_EQ(matches[5].replace, "");
    EXPECT_EQ(matches[6].problem, "the match is not a mapping");

    EXPECT_TRUE(internal::parse_espanso_matches("").empty());
    EXPECT_TRUE(internal::parse_espanso_matches("imports: [a.yml]\n").empty());
    EXPECT_THROW(internal::parse_espanso_matches("matches:\n  - trigger: [\":a\"\n"),
                 std::exception);
}

// A file cut off inside a quoted value is refused with the place of the cut,
// not read as if the value ended there.
TEST(EspansoReading, CutOffQuotedValueIsRefused) {
    for (const std::string_view text : {
             "matches:\n  - trigger: \":a\"\n    replace: \"cut off\n",
             "matches:\n  - trigger: ':a'\n    replace: 'cut off\n\n",
             "matches:\n  - trigger: \":a\"\n    replace: \"x\"\n  - trigger: \":b\n    replace: "
             "y\n",
         }) {
        try {
            internal::parse_espanso_matches(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_TRUE(
                message.starts_with("the file ends inside a value that is not closed at line "))
                << message;
        }
    }
    try {
        internal::parse_espanso_matches("matches:\n  - trigger: [\":a\"\n    replace: x\n");
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("the YAML is not valid at line "))
            << error.what();
    }
}

// A list of triggers under an anchor used by many matches: refused once the
// aliases repeat entries far beyond the file's size.
TEST(EspansoReading, AliasesCannotMultiplyTheFile) {
    std::string text = "shared: &many [";
    for (int i = 0; i < 1000; ++i)
        text += (i ? ",\":t" : "\":t") + std::to_string(i) + "\"";
    text += "]\nmatches:\n";
    for (int i = 0; i < 1000; ++i)
        text += "  - triggers: *many\n    replace: x\n";
    try {
        internal::parse_espanso_matches(text);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("YAML aliases"), std::string::npos)
            << error.what();
    }
    // A few repetitions are fine.
    std::string few = "shared: &two [\":a\", \":b\"]\nmatches:\n";
    for (int i = 0; i < 3; ++i)
        few += "  - triggers: *two\n    replace: x\n";
    EXPECT_EQ(internal::parse_espanso_matches(few).size(), 3u);
}

class EspansoImportTest : public ImportTest {
  protected:
    QuillmateResult<QuillmateImportResult> import(const fs::path& path,
                                                  std::string_view options = {}) {
        QuillmateImportTarget into = target();
        return import_espanso_into(into, path.string(), options);
    }
};

TEST_F(EspansoImportTest, FixtureBecomesRules) {
    const auto result = import(import_data("espanso_base.yml"));
    ASSERT_TRUE(result) << result.error().message;
    const QuillmateImportSetResult& set = result->imported_sets.at(0);
    EXPECT_EQ(set.set_name, "espanso_base");
    EXPECT_EQ(set.imported_count, 13);
    EXPECT_EQ(set.skipped_count, 3);

    struct Expected {
        std::string_view trigger, expansion;
        bool enabled = true;
    };
    for (const Expected& e : std::vector<Expected>{
             {":hi", "Hello,\nhow are you? Say \"hi\" to {.team.}"},
             {":sig", "Best regards,\nAnna"},
             {":br", "be right back"},
             {":brb", "be right back"},
             {":ty", "Thank you{^}!"},
             {":thx", "Thank you{^}!"},
             {":date", "Today {DD}.{MM}.{YYYY}"},
             {":tomorrow", "{{dayDelta=+1}}{WW}, {DD} at {h024}:{m} %{{dayDelta=0}} at %H o'clock"},
             {":greet", "{{?greeting(Hello|Good day\\: sir|Hi there:Hi)}}, friend!"},
             {":meet", "Meeting with {{?name}} about {{?topic(budget|plans)}}"},
             {":quote", "> {clip} (A {.{.nice.}.} person)"},
             {":ip", "My IP is {/Shell\ncurl -s https://example.org/ip\n}", false},
             {":py", "{/Shell\npython3 '/home/anna/scripts/my script.py'\n}", false},
         }) {
        EXPECT_EQ(expansion(e.trigger), e.expansion) << e.trigger;
        const QuillmateRule* found = rule(e.trigger);
        ASSERT_NE(found, nullptr) << e.trigger;
        EXPECT_EQ(found->enabled, e.enabled) << e.trigger;
        EXPECT_EQ(found->expansion_type, QuillmateExpansionType::text_plain);
    }
    EXPECT_EQ(rule(":hi")->extras.description(), "Greeting");
    EXPECT_EQ(rule(":sig")->expand_option, QuillmateRuleExpandOption::expand_at_word_break);
    EXPECT_EQ(rule(":hi")->expand_option, QuillmateRuleExpandOption::expand_on_match);
    EXPECT_EQ(rule(":br")->case_option, QuillmateRuleCaseOption::case_apply);
    EXPECT_EQ(rule(":ty")->case_option, QuillmateRuleCaseOption::case_match);

    ASSERT_EQ(set.disabled_rules.size(), 2u);
    EXPECT_EQ(set.disabled_rules[0].abbreviation, ":ip");
    EXPECT_EQ(set.disabled_rules[0].reason, "runs a shell command");
    EXPECT_EQ(set.disabled_rules[1].abbreviation, ":py");
    EXPECT_EQ(set.disabled_rules[1].reason, "runs a script");
    ASSERT_EQ(set.skipped_rules.size(), 2u);
    EXPECT_EQ(set.skipped_rules[0].abbreviation, ":hello\\((?P<person>.*)\\)");
    EXPECT_EQ(set.skipped_rules[0].reason, "regular-expression triggers are not imported");
    EXPECT_EQ(set.skipped_rules[1].abbreviation, ":cat");
    EXPECT_EQ(set.skipped_rules[1].reason, "image_path matches are not imported");
    // The duplicate ":hi" is counted, not named.

    const std::string json = import_result_to_json_string(*result);
    EXPECT_NE(
        json.find(R"("disabled_rules":[{"abbreviation":":ip","reason":"runs a shell command"})"),
        std::string::npos);
    EXPECT_EQ(verify_import_result_json_string(json), "");
    EXPECT_EQ(stored_versions().size(), 14u);

    const auto inspected = inspect_espanso_file(import_data("espanso_base.yml"));
    ASSERT_TRUE(inspected);
    EXPECT_EQ(inspected->name, "espanso_base");
    EXPECT_EQ(inspected->rule_count, 13u);
}

TEST_F(EspansoImportTest, SecondImportChangesNothing) {
    ASSERT_TRUE(import(import_data("espanso_base.yml")));
    const auto model_before = model_versions();
    const auto stored_before = stored_versions();
    const auto again = import(import_data("espanso_base.yml"), R"({"ignored": true})");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->total_imported_count, 0);
    EXPECT_EQ(again->total_skipped_count, 16);
    EXPECT_TRUE(again->imported_sets.at(0).disabled_rules.empty());
    EXPECT_EQ(model_versions(), model_before);
    EXPECT_EQ(stored_versions(), stored_before);
}

// Global variables, match variables and form variables become markers; what
// cannot (an imported file, a variable kind without a marker) is named.
TEST_F(EspansoImportTest, VariablesOfEveryScopeAreTranslatedOrNamed) {
    const auto result = import(write_file("scopes.yml", R"(imports:
  - "../other/base.yml"
global_vars:
  - name: gname
    type: echo
    params:
      echo: Anna
matches:
  - trigger: ":hg"
    replace: "Hi {{gname}}"
  - trigger: ":sig"
    replace: "Regards"
  - trigger: ":mail"
    replace: "Text {{s}}"
    vars:
      - name: s
        type: match
        params:
          trigger: ":sig"
  - trigger: ":form"
    replace: "Dear {{f.name}}, {{f.size}}"
    vars:
      - name: f
        type: form
        params:
          layout: "Name [[name]] size [[size]]"
          fields:
            size:
              type: choice
              values: [S, M]
  - trigger: ":md"
    replace: "x {{m}}"
    vars:
      - name: m
        type: unknownkind
)"));
    ASSERT_TRUE(result) << result.error().message;
    const QuillmateImportSetResult& set = result->imported_sets.at(0);
    EXPECT_EQ(set.imported_count, 4);
    EXPECT_EQ(expansion(":hg"), "Hi Anna");
    EXPECT_EQ(expansion(":mail"), "Text {\":sig\"}");
    EXPECT_EQ(expansion(":form"), "Dear {{?name}}, {{?size(S|M)}}");
    EXPECT_EQ(rule(":md"), nullptr);
    ASSERT_EQ(set.skipped_rules.size(), 2u);
    EXPECT_EQ(set.skipped_rules[0].abbreviation, "../other/base.yml");
    EXPECT_EQ(set.skipped_rules[0].reason,
              "files it imports are not read: import them on their own");
    EXPECT_EQ(set.skipped_rules[1].abbreviation, ":md");
    EXPECT_EQ(set.skipped_rules[1].reason, "variable m of type unknownkind cannot be translated");
    EXPECT_EQ(set.skipped_count, 2);
}

TEST_F(EspansoImportTest, FailuresLeaveModelAndDatabase) {
    ASSERT_TRUE(import(import_data("espanso_base.yml")));
    const auto model_before = model_versions();
    const auto stored_before = stored_versions();

    const auto broken = import(write_file("broken.yml", "matches:\n  - trigger: [\":a\"\n"));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("Espanso import failed, "))
        << broken.error().message;

    const auto options = import(import_data("espanso_base.yml"), "[1]");
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().message,
              "invalid Espanso import options JSON: expected a JSON object");

    const auto folder = import(root_);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "Espanso file is not a regular file");
    EXPECT_EQ(model_versions(), model_before);
    EXPECT_EQ(stored_versions(), stored_before);
}

}  // namespace
}  // namespace quillmate::test
