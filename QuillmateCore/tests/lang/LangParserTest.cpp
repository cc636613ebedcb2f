#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LangTestSupport.h"
#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangParser.h"

namespace quillmate {
namespace {

using test::describe;

const std::string hook_arrow = "\xE2\x86\xA9";  // U+21A9

struct CompileCase {
    std::string text;
    std::string tree;
    std::string unevaluated;
};

TEST(LangParser, CompilesEveryMarkerKind) {
    const std::vector<CompileCase> cases = {
        {"", "LangLiteral", ""},
        {"abc", "LangLiteral", "abc"},
        {"a{D}b", "LangSequence[LangLiteral,RefDate,LangLiteral]", "a{D}b"},
        // comments, unknown markers and escapes
        {"{{-- note --}}", "LangLiteral", ""},
        {"x{{-- note --}}y", "LangSequence[LangLiteral,LangLiteral,LangLiteral]", "xy"},
        {"{{-- { --}}", "LangLiteral", ""},
        {"{hello}", "LangLiteral", "{hello}"},
        {"{\\a/b}", "LangLiteral", "{\\a/b}"},
        {"{}", "LangLiteral", "{}"},
        {"{.tab}", "LangSequence[LangLiteral,LangLiteral]", "{tab}"},
        {"a" + hook_arrow + "\nb{tab}", "LangSequence[LangLiteral,LangLiteral,KeyStroke]",
         "ab{tab}"},
        {hook_arrow + "\n", "LangLiteral", hook_arrow + "\n"},  // no fragment: the text unchanged
        // markers carried out by the application
        {"{^}", "CursorPosition", "{^}"},
        {"{paste}", "PasteClipboard", "{paste}"},
        {"{tab}", "KeyStroke", "{tab}"},
        {"{key:3*x}", "KeyStroke", "{key:3*x}"},
        {"{key:}}", "KeyStroke", "{key:}}"},
        {"{key:}", "LangLiteral", "{key:}"},
        {"{Tab}", "LangLiteral", "{Tab}"},
        {"{delay:0.5}", "Delay", "{delay:0.5}"},
        {"{delay:}", "LangLiteral", "{delay:}"},
        {"{/Python print(1)}", "InlineScript", "{/Python print(1)}"},
        {"{/Python\nprint(1)\nprint(2)}", "InlineScript", "{/Python print(1)\nprint(2)}"},
        {"{/Shell}", "InlineScript", "{/Shell }"},
        {"{/Python {x}}", "InlineScript", "{/Python {x}}"},  // scripts stay plain text
        {"{a/b}", "AssetInclude", "{a/b}"},
        {"{/Foo bar}", "AssetInclude", "{/Foo bar}"},
        {"{[{^}x]}", "LangCodeBundle(LangSequence[CursorPosition,LangLiteral])", "{[{^}x]}"},
        // nested abbreviations
        {"{\"sig\"}", "NestedAbbreviation", "{\"sig\"}"},
        {"{\"\"}", "NestedAbbreviation", "{\"\"}"},
        {"{\"}", "LangLiteral", "{\"}"},
        // dates and times
        {"{DM0}", "RefDate", "{DM0}"},
        {"{W#ISO}", "RefDate", "{W#ISO}"},
        {"{d}", "LangLiteral", "{d}"},
        {"{y}", "LangLiteral", "{y}"},
        {"{NN}", "ICURefDate", "{NN}"},
        {"{Z}", "TimeZone", "{Z}"},
        {"{({{dayDelta=1}}{D})}",
         "LangDateBundle(LangSequence[VariableAssignment(LangLiteral),RefDate])",
         "{({{dayDelta=1}}{D})}"},
        // variables and calculations
        {"{clip}", "Clipboard", "{clip}"},
        {"{{x}}", "VariableEvaluation", "{{x}}"},
        {"{{ x }}", "VariableEvaluation", "{{x}}"},
        {"{{1x}}", "LangLiteral", "{{1x}}"},
        {"{{ x = 1}}", "VariableAssignment(LangLiteral)", "{{x= 1}}"},
        {"{{x = #1}}", "VariableAssignment(LangLiteral)", "{{x= #1}}"},
        {"{{x=#1+2}}", "Calculation(LangLiteral)", "{{x=#1+2}}"},
        {"{{#1+2}}", "Calculation(LangLiteral)", "{{#1+2}}"},
        {"{{ t =#{{x}}*2}}", "Calculation(LangSequence[VariableEvaluation,LangLiteral])",
         "{{t=#{{x}}*2}}"},
        {"{{x={{y}}}}", "VariableAssignment(VariableEvaluation)", "{{x={{y}}}}"},
        // input fields
        {"{{?--}}", "InputFieldSeparator", "{{?--}}"},
        {"{{?*Contact*}}", "InputFieldHeading", "{{?*Contact*}}"},
        {"{{?_Please fill in_}}", "InputFieldDescription", "{{?_Please fill in_}}"},
        {"{{?Name}}", "InputFieldText", "{{?Name}}"},
        {"{{v=?Name <{D}>}}", "InputFieldText<RefDate>", "{{v=?Name <{D}>}}"},
        {"{{ v = ?Name}}", "VariableAssignment(LangLiteral)", "{{v= ?Name}}"},  // "=?" joined
        {"{{?Agree(1|0)}}", "InputFieldOption<LangLiteral>", "{{?Agree(1|0)}}"},
        {"{{?T(a|b)}}", "InputFieldAlternatives<LangLiteral>", "{{?T(a|b)}}"},
        // text functions
        {"{/Uppercase}", "Uppercase(LangLiteral)", "{/Uppercase}"},
        {"{/Uppercase  a}", "Uppercase(LangLiteral)", "{/Uppercase  a}"},
        {"{/Uppercasex}", "AssetInclude", "{/Uppercasex}"},
        {"{/Uppercase a{D}b}", "Uppercase(LangSequence[LangLiteral,RefDate,LangLiteral])",
         "{/Uppercase a{D}b}"},
        {"{/Uppercase {x}} y", "LangSequence[Uppercase(LangLiteral),LangLiteral]",
         "{/Uppercase {x}} y"},
        {"{/Uppercase {.x}", "Uppercase(LangSequence[LangLiteral,LangLiteral])", "{/Uppercase {x}"},
        {"{/Left 2,abc}", "Left(LangLiteral)", "{/Left 2,abc}"},
        {"{/Right 2,abc}", "Right(LangLiteral)", "{/Right 2,abc}"},
        {"{/DecodeHTML &amp;}", "DecodeHtml(LangLiteral)", "{/DecodeHTML &amp;}"},
        {"{/EncodeHTML <}", "EncodeHtml(LangLiteral)", "{/EncodeHTML <}"},
        {"{/Lowercase\tA}", "Lowercase(LangLiteral)", "{/Lowercase A}"},
    };
    for (const auto& c : cases) {
        const QuillmateLangNodePtr node = compile_quillmate_lang(c.text);
        ASSERT_NE(node, nullptr) << c.text;
        EXPECT_EQ(describe(*node), c.tree) << c.text;
        EXPECT_EQ(node->unevaluated(), c.unevaluated) << c.text;
    }
}

TEST(LangParser, EveryTextFunctionName) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Lowercase", "Lowercase"},
        {"Uppercase", "Uppercase"},
        {"Capital", "Capital"},
        {"DecodeHTML", "DecodeHtml"},
        {"EncodeHTML", "EncodeHtml"},
        {"Length", "Length"},
        {"Left", "Left"},
        {"Right", "Right"},
        {"Mid", "Mid"},
        {"Repeat", "Repeat"},
        {"Case", "Case"},
        {"Replace", "Replace"},
        {"Regex", "Regex"},
        {"Choose", "Choose"},
        {"Count", "Count"},
        {"Index", "Index"},
        {"Any", "Any"},
        {"List", "List"},
        {"Extract", "Extract"},
        {"Unicode", "Unicode"},
        {"Sort", "Sort"},
    };
    for (const auto& [name, kind] : names) {
        const std::string marker = "{/" + name + " x}";
        const QuillmateLangNodePtr node = compile_quillmate_lang(marker);
        EXPECT_EQ(describe(*node), kind + "(LangLiteral)") << name;
        EXPECT_EQ(node->unevaluated(), marker);
        EXPECT_EQ(compile_quillmate_lang("{/" + name + "}")->unevaluated(), "{/" + name + "}");
    }
}

TEST(LangParser, DateTable) {
    struct DateCase {
        std::string marker;
        std::string format;
        bool no_zeros;
        int difference;
    };
    const std::vector<DateCase> ref_dates = {
        {"{A}", "%p", false, 0},     {"{a}", "%p", false, 0},    {"{D}", "%d", true, 0},
        {"{DD}", "%d", false, 0},    {"{J}", "%j", true, 0},     {"{JJ}", "%j", false, 0},
        {"{M}", "%m", true, 0},      {"{MM}", "%m", false, 0},   {"{YY}", "%y", false, 0},
        {"{YYYY}", "%Y", false, 0},  {"{m}", "%M", false, 0},    {"{s}", "%S", false, 0},
        {"{h12}", "%I", true, 0},    {"{h012}", "%I", false, 0}, {"{h24}", "%H", true, 0},
        {"{h024}", "%H", false, 0},  {"{DM0}", "%u", false, -1}, {"{DM1}", "%u", false, 0},
        {"{DS0}", "%w", false, 0},   {"{DS1}", "%w", false, 1},  {"{W#US}", "%U", false, 0},
        {"{W#ISO}", "%V", false, 0}, {"{z}", "%Ez", true, 0},    {"{zn}", "%Ez", false, 0},
        {"{zh}", "%z", true, 0},
    };
    for (const auto& c : ref_dates) {
        const QuillmateLangNodePtr node = compile_quillmate_lang(c.marker);
        const auto* date = dynamic_cast<const internal::QuillmateRefDate*>(node.get());
        ASSERT_NE(date, nullptr) << c.marker;
        EXPECT_EQ(date->text(), c.marker);
        EXPECT_EQ(date->format(), c.format) << c.marker;
        EXPECT_EQ(date->has_no_prefixed_zeros(), c.no_zeros) << c.marker;
        EXPECT_EQ(date->difference(), c.difference) << c.marker;
    }
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{N}", "MMM"}, {"{NN}", "MMMM"}, {"{W}", "E"}, {"{WW}", "EEEE"}};
    for (const auto& [marker, format] : names) {
        const QuillmateLangNodePtr node = compile_quillmate_lang(marker);
        const auto* date = dynamic_cast<const internal::QuillmateICURefDate*>(node.get());
        ASSERT_NE(date, nullptr) << marker;
        EXPECT_EQ(date->format(), format);
        EXPECT_EQ(date->text(), marker);
    }
    const auto zone = compile_quillmate_lang("{Z}");
    EXPECT_EQ(dynamic_cast<const internal::QuillmateTimeZone&>(*zone).format(), "{Z}");
    EXPECT_NE(dynamic_cast<const internal::QuillmateInputFieldSeparator*>(
                  compile_quillmate_lang("{{?--}}").get()),
              nullptr);
    // Texts close to a date marker (a letter more or less, another case,
    // the same letters in another order) are no date marker.
    for (const std::string marker : {"{NNN}", "{n}", "{w}", "{WWW}", "{Y}", "{YYY}", "{YYYYY}",
                                     "{h1}", "{h25}", "{DM2}", "{W#U}", "{W#IS}", "{z0}", "{z }",
                                     "{ZZ}", "{MD}", "{}", "{ N}", "{N }"}) {
        const QuillmateLangNodePtr node = compile_quillmate_lang(marker);
        const auto* text = dynamic_cast<const internal::QuillmateLangLiteral*>(node.get());
        ASSERT_NE(text, nullptr) << marker;
        EXPECT_EQ(text->text(), marker);
    }
}

// Trees made on one thread may be destroyed on another, and threads that
// made and destroyed many trees end without leaving memory behind (the
// sanitizer build checks for leaks).
TEST(LangParser, TreesOutliveAndCrossThreads) {
    const std::string text = "{N} a{^}{{x}}{/Repeat 3 {W}}{{v=?Label //#2 (a|b) <d>}}";
    const std::string marker_text = compile_quillmate_lang(text)->unevaluated();
    std::vector<QuillmateLangNodePtr> made_elsewhere;
    std::thread maker([&] {
        for (int i = 0; i < 300; ++i) {
            QuillmateLangNodePtr tree = compile_quillmate_lang(text);
            if (i % 3 == 0)
                made_elsewhere.push_back(std::move(tree));
        }
    });
    maker.join();
    for (const QuillmateLangNodePtr& tree : made_elsewhere)
        EXPECT_EQ(tree->unevaluated(), marker_text);
    std::thread destroyer([&] { made_elsewhere.clear(); });
    destroyer.join();
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(compile_quillmate_lang(text)->unevaluated(), marker_text);
}

TEST(LangParser, FieldsOfMarkers) {
    const auto script = compile_quillmate_lang("{/Python\nprint(1)}");
    const auto& inline_script = dynamic_cast<const internal::QuillmateInlineScript&>(*script);
    EXPECT_EQ(inline_script.lang(), "Python");
    EXPECT_EQ(inline_script.code(), "print(1)");

    const auto calculation = compile_quillmate_lang("{{#1+2}}");
    EXPECT_EQ(dynamic_cast<const internal::QuillmateCalculation&>(*calculation).variable_name(),
              "");
    const auto assignment = compile_quillmate_lang("{{x = #1}}");
    const auto& assigned = dynamic_cast<const internal::QuillmateVariableAssignment&>(*assignment);
    EXPECT_EQ(assigned.variable_name(), "x");
    EXPECT_EQ(assigned.argument().unevaluated(), " #1");

    const auto empty_argument = compile_quillmate_lang("{/Uppercase}");
    EXPECT_EQ(
        dynamic_cast<const internal::QuillmateUppercase&>(*empty_argument).argument().unevaluated(),
        "");
    const auto clip = compile_quillmate_lang("{clip}");
    EXPECT_EQ(dynamic_cast<const internal::QuillmateClipboard&>(*clip).clipboard_name(), "general");
    const auto right = compile_quillmate_lang("{/Right 1,x}");
    EXPECT_FALSE(dynamic_cast<const internal::QuillmateLeftRight&>(*right).is_left());
}

TEST(LangParser, PlatformSupport) {
    // Supported on platform values 0 to 5, one digit each.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "011110"},
        {"", "011110"},
        {"{^}{paste}{D}{clip}", "011110"},
        {"{tab}", "011100"},
        {"a{tab}b", "011100"},
        {"{delay:1}", "011100"},
        {"{{?Name}}", "011100"},
        {"{{?*H*}}{{?_D_}}{{?--}}", "011100"},
        {"{{?Agree(1|0)}}", "011100"},
        {"{{?T(a|b)}}", "011100"},
        {"{{?Name<{/Python x}>}}", "001100"},
        {"{/Python x}", "001100"},
        {"{a/b}", "001100"},
        {"{/Uppercase {/Python x}}", "001100"},
        {"{/Left 1,{tab}}", "011100"},
        {"{({tab})}", "011100"},
        {"{[{a/b}]}", "001100"},
        {"{{x={tab}}}", "011100"},
        {"{{#{tab}}}", "011100"},
    };
    for (const auto& [text, expected] : cases) {
        const QuillmateLangNodePtr node = compile_quillmate_lang(text);
        std::string supported;
        for (int platform = 0; platform <= 5; ++platform) {
            supported +=
                node->is_supported_for(static_cast<QuillmatePlatform>(platform)) ? '1' : '0';
        }
        EXPECT_EQ(supported, expected) << text;
    }
    EXPECT_EQ(get_current_platform(), static_cast<QuillmatePlatform>(3));
}

TEST(LangParser, CompileForPlatform) {
    const auto on_four = compile_quillmate_lang("a{tab}b", static_cast<QuillmatePlatform>(4));
    EXPECT_EQ(describe(*on_four), "LangLiteral");
    EXPECT_EQ(on_four->unevaluated(), "a{tab}b");
    const auto on_three = compile_quillmate_lang("a{tab}b", QuillmatePlatform::this_library);
    EXPECT_EQ(describe(*on_three), "LangSequence[LangLiteral,KeyStroke,LangLiteral]");
    EXPECT_EQ(describe(*compile_quillmate_lang("{tab}", QuillmatePlatform::full)), "KeyStroke");
    EXPECT_EQ(describe(*compile_quillmate_lang("", QuillmatePlatform::full)), "LangLiteral");

    EXPECT_TRUE(string_supported_for_platform("abc", static_cast<QuillmatePlatform>(0)));
    EXPECT_FALSE(string_supported_for_platform("a{D}", static_cast<QuillmatePlatform>(0)));
    EXPECT_FALSE(string_supported_for_platform("a{tab}", QuillmatePlatform::text_only));
    EXPECT_TRUE(string_supported_for_platform("a{tab}", QuillmatePlatform::this_library));
    EXPECT_TRUE(
        string_supported_for_platform(hook_arrow + "\n", static_cast<QuillmatePlatform>(0)));
}

TEST(LangParser, DefaultsOfInputFieldNodes) {
    const auto option = compile_quillmate_lang("{{?Agree(1|0)}}");
    EXPECT_EQ(dynamic_cast<const internal::QuillmateInputFieldOption&>(*option)
                  .default_value()
                  .unevaluated(),
              "");
    const auto text_field = compile_quillmate_lang("{{?Name}}");
    EXPECT_EQ(dynamic_cast<const internal::QuillmateInputFieldText&>(*text_field).default_value(),
              nullptr);
    const internal::QuillmateInputFieldAlternatives built("t", "", "L", {}, false, ",", nullptr,
                                                          false);
    EXPECT_EQ(describe(built.default_value()), "LangLiteral");
}

// Markers nested past the limit stay literal text instead of exhausting the
// stack; the text still prints as written.
TEST(LangParser, DeepNestingStaysText) {
    constexpr int levels = internal::max_marker_nesting + 50;
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "{/Uppercase ";
    text += "x";
    text += std::string(levels, '}');
    const QuillmateLangNodePtr root = compile_quillmate_lang(text);
    EXPECT_EQ(root->unevaluated(), text);
    int depth = 0;
    const QuillmateLangNode* node = root.get();
    while (const auto* upper = dynamic_cast<const internal::QuillmateUppercase*>(node)) {
        ++depth;
        node = &upper->argument();
    }
    EXPECT_EQ(depth, internal::max_marker_nesting);
    EXPECT_EQ(describe(*node), "LangLiteral");
}

// A field that a backtracking match gave up on (and left as text) is read
// as the field it is: the label runs up to the closing braces.
TEST(LangParser, ComplexFieldMarkersAreFields) {
    const std::string text = "{{?" + std::string(60, '(') + std::string(60, ' ') + "x}}";
    QuillmateLangNodePtr node;
    ASSERT_NO_THROW(node = compile_quillmate_lang(text));
    EXPECT_EQ(describe(*node), "InputFieldText");
    EXPECT_EQ(node->unevaluated(), text);
    EXPECT_EQ(node->to_json({}).at("label_name").as_string(),
              std::string(60, '(') + std::string(60, ' ') + "x");
}

}  // namespace
}  // namespace quillmate
