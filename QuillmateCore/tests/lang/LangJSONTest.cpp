#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "../common/LogCapture.h"
#include "LangTestSupport.h"
#include "lang/QuillmateLangJSON.h"
#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangParser.h"

namespace quillmate {
namespace {

boost::json::value parse_fixture(std::string_view name) {
    boost::json::parse_options options;
    options.allow_comments = true;
    return boost::json::parse(test::read_test_file(name), {}, options);
}

// The conversion's result when it succeeds, else the error text marked.
std::string text_from_json(std::string_view json) {
    auto result = quillmate_lang_from_json_string(json);
    return result ? *result : "error: " + result.error().message;
}

TEST(LangJSON, GoldenTrees) {
    const boost::json::value fixture = parse_fixture("tree_json_golden.json");
    ASSERT_TRUE(fixture.is_array());
    ASSERT_GT(fixture.as_array().size(), 10u);
    for (const auto& item : fixture.as_array()) {
        const std::string text(item.at("text").as_string());
        const std::string expected = boost::json::serialize(item.at("tree"));
        EXPECT_EQ(quillmate_lang_to_json_string(text), expected) << text;
        EXPECT_EQ(verify_quillmate_lang_json_string(expected), "") << text;
    }
}

TEST(LangJSON, VerifierMessages) {
    const boost::json::value fixture = parse_fixture("verifier_messages.json");
    ASSERT_TRUE(fixture.is_array());
    for (const auto& item : fixture.as_array()) {
        const boost::json::value& document = item.at("document");
        EXPECT_EQ(verify_quillmate_lang_json_value(document, ""), item.at("lines").as_string())
            << boost::json::serialize(document);
    }
}

TEST(LangJSON, VerifierPathAndParsing) {
    EXPECT_EQ(verify_quillmate_lang_json_value(boost::json::parse("{\"nodes\":[1]}"),
                                               "/rules/0/expansion_json"),
              "/rules/0/expansion_json/kind string expected\n"
              "/rules/0/expansion_json/nodes/0 is not an object\n");
    // Comments and trailing commas are allowed; more than 32 levels are not.
    EXPECT_EQ(verify_quillmate_lang_json_string(
                  "{\"kind\":\"QuillmateLangSequence\", /* c */ \"nodes\":[],}"),
              "");
    EXPECT_NE(verify_quillmate_lang_json_string(std::string(33, '[') + std::string(33, ']')), "");
    EXPECT_EQ(verify_quillmate_lang_json_string(std::string(32, '[') + std::string(32, ']')),
              "/ is not an object\n");
    EXPECT_NE(verify_quillmate_lang_json_string("{"), "");
    // A number that overflows a double is refused, never read as infinity.
    EXPECT_EQ(verify_quillmate_lang_json_string(
                  "{\"kind\":\"QuillmateLangSequence\",\"nodes\":[],\"x\":1e400}"),
              "number out of range");

    const boost::json::value broken = parse_quillmate_lang_json("{", {});
    EXPECT_TRUE(broken.is_string());
    EXPECT_TRUE(parse_quillmate_lang_json("{} // end", {}).is_object());
}

TEST(LangJSON, UncompiledAndWrappedRoots) {
    const boost::json::value plain = quillmate_lang_to_json_value("no markup", {});
    EXPECT_EQ(test::describe_json(plain), "LangSequence[LangLiteral]");
    const boost::json::value single = quillmate_lang_to_json_value("{tab}", {});
    EXPECT_EQ(test::describe_json(single), "LangSequence[KeyStroke]");
    const boost::json::value several = quillmate_lang_to_json_value("a{tab}", {});
    EXPECT_EQ(test::describe_json(several), "LangSequence[LangLiteral,KeyStroke]");
}

struct FromJsonCase {
    std::string json;
    std::string text;
};

TEST(LangJSON, TextFromJson) {
    const std::string seq = R"({"kind":"QuillmateLangSequence","nodes":[)";
    const std::string lit = R"({"kind":"QuillmateLangLiteral","text":)";
    const std::string field =
        R"("kind":"QuillmateInputFieldText","label_name":"Name","variable_name":"v",)";
    const std::string list =
        R"({"kind":"QuillmateInputFieldAlternatives","label_name":"L","assign_to_variable":false,)"
        R"("variable_name":"","output_type":"custom","allow_multiple_choice":false,)"
        R"("multiple_choice_separator":",","use_default_value":false,)";
    const std::string choices_ab =
        R"("choices":[{"choice":"A","use_output_value":false,"output_value":"A"},)"
        R"({"choice":"B","use_output_value":true,"output_value":"2"}])";
    const std::vector<FromJsonCase> cases = {
        {seq + "]}", ""},
        {seq + lit + R"("Hi "},{"kind":"QuillmateCursorPosition"}]})", "Hi {^}"},
        {seq + R"({"kind":"QuillmateCalculation","variable_name":"x","argument":)" + lit +
             R"("1+2"}}]})",
         "{{x=#1+2}}"},
        {seq + R"({"kind":"QuillmateCalculation","variable_name":"","argument":)" + lit +
             R"("1+2"}}]})",
         "{{#1+2}}"},
        {seq + "{" + field +
             R"("assign_to_variable":false,"number_of_lines":1,"use_default_value":false}]})",
         "{{?Name}}"},
        {seq + "{" + field + R"("assign_to_variable":true,"number_of_lines":3,)" +
             R"("use_default_value":true,"default_value":)" + lit + R"("Joe"}}]})",
         "{{v=?Name//#3<Joe>}}"},
        {seq + "{" + field + R"("assign_to_variable":false,"number_of_lines":3,)" +
             R"("use_default_value":false,"default_value":)" + lit + R"("Joe"}}]})",
         "{{?Name//#3}}"},
        {seq + "{" + field +
             R"("assign_to_variable":false,"number_of_lines":18446744073709551615,)" +
             R"("use_default_value":true,"default_value":null}]})",
         "{{?Name//#18446744073709551615}}"},
        {seq + R"({"kind":"QuillmateInputFieldOption","label_name":"A","assign_to_variable":false,)"
               R"("variable_name":"","selected_value":"a:b","unselected_value":"no",)"
               R"("use_default_value":false}]})",
         "{{?A(1:a\\:b|0:no)}}"},
        {seq + list + R"("style":"combobox",)" + choices_ab + "}]}", "{{?L(A|B:2|...)}}"},
        {seq + list + R"("style":"single_choice",)" + choices_ab + "}]}", "{{?L(A|B:2)}}"},
        {seq + list + R"("style":"combobox","choices":[]}]})", "{{?L(...)}}"},
        {seq + list +
             R"("style":"x","choices":[{"choice":"a|b","use_output_value":true,"output_value":"a|b"}]}]})",
         "{{?L(a\\|b)}}"},
        {seq + R"({"kind":"QuillmateInlineScript","lang":"Shell","code":""}]})", "{/Shell}"},
        {seq + R"({"kind":"QuillmateInlineScript","lang":"Shell","code":"ls"}]})", "{/Shell ls}"},
        {seq + R"({"kind":"QuillmateNestedAbbreviation","abbreviation":"sig"}]})", "{\"sig\"}"},
        {seq + R"({"kind":"QuillmateDecodeHtml","argument":)" + lit + R"("x"}}]})",
         "{/DecodeHTML x}"},
        {seq + R"({"kind":"QuillmateLeft","argument":)" + lit + R"(""}}]})", "{/Left}"},
        {seq + R"({"kind":"QuillmateVariableAssignment","variable_name":"x","argument":null}]})",
         "{{x=}}"},
        {seq + R"({"kind":"QuillmateInputFieldHeading","text":"H"},)"
               R"({"kind":"QuillmateInputFieldDescription","text":"D"},)"
               R"({"kind":"QuillmateInputFieldSeparator"},)"
               R"({"kind":"QuillmateAssetInclude","path":"a/b"},)"
               R"({"kind":"QuillmateTimeZone","format":"{Z}"},)"
               R"({"kind":"QuillmateLangCodeBundle","text":"{[{^}]}"}]})",
         "{{?*H*}}{{?_D_}}{{?--}}{a/b}{Z}{[{^}]}"},
        // Markup written into a single literal passes through as written.
        {seq + lit + R"("Today {D}"}]})", "Today {D}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_from_json(c.json), c.text) << c.json;

    // Members the verifier asks for but the conversion can do without.
    EXPECT_EQ(
        quillmate_lang_from_json_value(boost::json::parse(R"({"kind":"QuillmateLangSequence"})")),
        "");
    EXPECT_EQ(quillmate_lang_from_json_value(
                  boost::json::parse(R"({"kind":"QuillmateCalculation","variable_name":""})")),
              "{{#}}");
}

TEST(LangJSON, StringConversionFailures) {
    EXPECT_EQ(text_from_json("\xC3\x28"), "error: invalid UTF8 input encoding");
    EXPECT_EQ(text_from_json("\xEF\xBB\xBF{}"), "error: invalid UTF8 input begins with BOM");
    EXPECT_EQ(text_from_json("not json"), "error: / is not an object\n");
    EXPECT_EQ(text_from_json(""), "error: / is not an object\n");
    EXPECT_EQ(
        text_from_json(R"({"kind":"QuillmateLangSequence","nodes":[{"kind":"X"}]})").substr(0, 31),
        "error: /nodes/0/kind one of [\"Q");
}

// The result tells template text and an error apart, so a caller cannot store
// an error message as an expansion: template text that reads like an error
// comes back as text.
TEST(LangJSON, ResultTellsTextFromError) {
    const std::string json = quillmate_lang_to_json_string("cannot parse input JSON");
    const auto text = quillmate_lang_from_json_string(json);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "cannot parse input JSON");
    const auto error = quillmate_lang_from_json_string("[]");
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().message, "/ is not an object\n");
}

// A nested node that cannot be read is left out with a warning; everything
// else of the document is kept, and the verifier does not refuse what the
// conversion can read.
TEST(LangJSON, UnreadableNestedNodesAreLeftOut) {
    const auto sequence = [](const std::string& nodes) {
        return R"({"kind":"QuillmateLangSequence","nodes":[)" + nodes + "]}";
    };
    const std::string a = R"({"kind":"QuillmateLangLiteral","text":"a"})";
    struct Case {
        std::string json;
        std::string text;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        // an unknown kind inside an argument
        {sequence(R"({"kind":"QuillmateUppercase","argument":)" +
                  sequence(a + R"(,{"kind":"QuillmateWhatever"})") + "}"),
         "{/Uppercase a}", 1},
        // an argument that is no node at all, and one without a kind
        {sequence(a + R"(,{"kind":"QuillmateLowercase","argument":{"text":"x"}})"), "a{/Lowercase}",
         1},
        {sequence(
             R"({"kind":"QuillmateCalculation","variable_name":"v","argument":)" +
             sequence(
                 R"({"kind":"QuillmateLangLiteral"},{"kind":"QuillmateLangLiteral","text":"1+2"})") +
             "}"),
         "{{v=#1+2}}", 1},
        // a default value that cannot be read: the field keeps everything else
        {sequence(std::string(
                      R"({"kind":"QuillmateInputFieldText","label_name":"N","variable_name":"",)"
                      R"("assign_to_variable":false,"use_default_value":true,"number_of_lines":1,)"
                      R"("default_value":{"kind":"QuillmateDelay"}})") +
                  "," + a),
         "{{?N}}a", 1},
        // bundles without their marker text are rebuilt from their content
        {sequence(R"({"kind":"QuillmateLangDateBundle","inner":)" + sequence(a) + "}"), "{(a)}", 0},
        {sequence(
             R"({"kind":"QuillmateLangCodeBundle","inner":{"kind":"QuillmateCursorPosition"}})"),
         "{[{^}]}", 0},
        // several unreadable nodes at several depths
        {sequence(
             R"({"kind":"QuillmateVariableAssignment","variable_name":"x","argument":)" +
             sequence(R"({"kind":"QuillmateUppercase","argument":{"kind":"Q"}},{"kind":"Z"},)" +
                      a) +
             "}," + a),
         "{{x={/Uppercase}a}}a", 2},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const auto text = quillmate_lang_from_json_string(c.json);
        ASSERT_TRUE(text.has_value()) << c.json << "\n" << text.error().message;
        EXPECT_EQ(*text, c.text) << c.json;
        EXPECT_EQ(log.lines_with("is left out"), c.warnings) << c.json;
        EXPECT_EQ(verify_quillmate_lang_json_string(c.json), "") << c.json;
    }

    // A top-level node that cannot be read is still refused by the verifier,
    // and left out by the conversion of the value.
    const auto missing_text = boost::json::parse(sequence(a + R"(,{"kind":"QuillmateDelay"})"));
    EXPECT_NE(verify_quillmate_lang_json_value(missing_text, ""), "");
    EXPECT_EQ(quillmate_lang_from_json_value(missing_text), "a");
    // Only a root that cannot be read gives no text.
    EXPECT_EQ(quillmate_lang_from_json_value(boost::json::value(3)), std::nullopt);
    EXPECT_EQ(internal::quillmate_lang_text_from_json(boost::json::parse(R"({"nodes":[]})"))
                  .error()
                  .message,
              "/kind string expected");
}

// Line counts that do not fit are written as what fits instead of throwing;
// the document stays valid for its own verifier.
TEST(LangJSON, LineCountsThatDoNotFit) {
    for (const std::string text : {"{{?N//#99999999999999999999999}}", "{{?N//#0}}",
                                   "{{?N//#2147483648}}", "{{?N//#007}}"}) {
        std::string json;
        ASSERT_NO_THROW(json = quillmate_lang_to_json_string(text)) << text;
        EXPECT_EQ(verify_quillmate_lang_json_string(json), "") << text;
    }
    EXPECT_EQ(internal::json_number_of_lines("99999999999999999999999"), 2147483647);
    EXPECT_EQ(internal::json_number_of_lines("2147483648"), 2147483647);
    EXPECT_EQ(internal::json_number_of_lines("0"), 1);
    EXPECT_EQ(internal::json_number_of_lines(""), 1);
    EXPECT_EQ(internal::json_number_of_lines("007"), 7);
}

// The tree with adjacent literals joined and one-node sequences below the
// root replaced by their node: texts that print the same give the same form.
boost::json::value joined_literals(const boost::json::value& node, bool is_root = true) {
    boost::json::object object = node.as_object();
    for (const char* key : {"argument", "inner", "default_value"}) {
        if (auto* child = object.if_contains(key); child && child->is_object()) {
            *child = joined_literals(*child, false);
        }
    }
    if (auto* nodes = object.if_contains("nodes")) {
        boost::json::array joined;
        for (const auto& child : nodes->as_array()) {
            boost::json::value normal = joined_literals(child, false);
            const bool literal = normal.at("kind") == "QuillmateLangLiteral";
            if (literal && !joined.empty() && joined.back().at("kind") == "QuillmateLangLiteral") {
                joined.back().as_object()["text"].as_string() += normal.at("text").as_string();
            } else {
                joined.push_back(std::move(normal));
            }
        }
        if (!is_root && joined.size() == 1)
            return joined.front();
        *nodes = std::move(joined);
    }
    return object;
}

// Text through its JSON form and back keeps its meaning; most texts come back
// byte for byte, the others in the parser's normal form.
TEST(LangJSON, RoundTrips) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"Dear {{?Name}},{^} regards{tab}{key:3*x}{delay:0.5}", ""},
        {"{D}.{MM}.{YYYY} {h24}:{m} {zn} {N} {WW} {Z}", ""},
        {"{paste}{clip}{\"sig\"}{a/b}{/Python print(1)}", ""},
        {"{{x=#1+2}}{{#x*2}}{{y={D}}}{{y}}", ""},
        {"{{v=?Name//#3<Joe {D}>}}{{?Agree(1:yes|0:n\\:o)}}{{?T(a|b:B\\|c|...)<a>}}", ""},
        {"{{?( x | y )}}{{?(1:on|0:off)}}{{?(1:a:b|0:c)}}{{?Name(e.g. John)}}", ""},
        {"{{?*H*}}{{?_D_}}{{?--}}", ""},
        {"{/Uppercase a{/Lowercase B{D}}}{/Left 2,abc}{/Replace ,a,b,,text}", ""},
        {"{({{dayDelta=1}}{D})}{[{^}x]}", ""},
        {"{hello} {\\a/b} {} a{b", ""},
        // escapes come back where they are needed to keep the text literal
        {"{.tab}", ""},
        {"a.}{.}", "a}{..}"},
        {"x..}", ""},
        {"{.{^}}", ""},
        {"{/Uppercase {.x}", ""},
        {"{/Uppercase a.}b}", ""},
        {"{{x=a.}b}}", ""},
        // normalised forms
        {"{{ x = 1}}", "{{x= 1}}"},
        {"{/Python\nls}", "{/Python ls}"},
        {"{{?N//#1}}{{?Agree(1|0)}}", "{{?N}}{{?Agree(1:1|0:0)}}"},
        {"a{{-- note --}}b", "ab"},
        {"a{.b", "a{b"},
        {"{{?Name (e.g. John)}}", "{{?Name(e.g. John)}}"},
        {"a\xE2\x86\xA9\nb", "ab"},
    };
    for (const auto& [text, normal_form] : cases) {
        const std::string json = quillmate_lang_to_json_string(text);
        const auto back = quillmate_lang_from_json_string(json);
        ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().message;
        EXPECT_EQ(*back, normal_form.empty() ? text : normal_form) << text;
        // The text read back has the same tree.
        EXPECT_EQ(joined_literals(quillmate_lang_to_json_value(*back, {})),
                  joined_literals(boost::json::parse(json)))
            << text;
    }
}

TEST(LangJSON, TextFunctionNames) {
    EXPECT_EQ(internal::text_function_name_for_kind("QuillmateDecodeHtml"), "DecodeHTML");
    EXPECT_EQ(internal::text_function_name_for_kind("QuillmateLeft"), "Left");
    EXPECT_EQ(internal::text_function_name_for_kind("QuillmateLeftRight"), std::nullopt);
    EXPECT_EQ(internal::text_function_name_for_kind("quillmatesort"), std::nullopt);
    EXPECT_EQ(internal::top_level_node_kinds().size(), 44u);
}

}  // namespace
}  // namespace quillmate
