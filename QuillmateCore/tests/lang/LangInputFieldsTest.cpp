#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LangTestSupport.h"
#include "lang/QuillmateLangInputFields.h"
#include "lang/QuillmateLangNodeInputFields.h"
#include "lang/QuillmateLangParser.h"

namespace quillmate::internal {
namespace {

using Choices = std::vector<QuillmateInputChoice>;

template <typename Node>
const Node& compiled_as(const QuillmateLangNodePtr& node) {
    const auto* typed = dynamic_cast<const Node*>(node.get());
    if (typed == nullptr)
        throw std::runtime_error("unexpected node " + test::describe(*node));
    return *typed;
}

struct TextFieldCase {
    std::string marker;
    std::string variable_name;
    std::string label_name;
    std::string number_of_lines;
    std::string choices_text;
    std::string default_text;  // "-" when there is no default
};

TEST(LangInputFields, TextFields) {
    const std::vector<TextFieldCase> cases = {
        {"{{?Name}}", "", "Name", "", "", "-"},
        {"{{who=?Name//#3<Anna>}}", "who", "Name", "3", "", "Anna"},
        {"{{ who =?Name }}", "who", "Name", "", "", "-"},
        {"{{?( x | y )}}", "", "", "", " x | y ", "-"},
        {"{{?Name (e.g. John)}}", "", "Name", "", "e.g. John", "-"},
        {"{{?Name<>}}", "", "Name", "", "", ""},
        {"{{?Full name //#2 <{D}.{M}.>}}", "", "Full name", "2", "", "{D}.{M}."},
        {"{{?Name\n}}", "", "Name", "", "", "-"},
    };
    for (const auto& c : cases) {
        const auto node = compile_quillmate_lang(c.marker);
        const auto& field = compiled_as<QuillmateInputFieldText>(node);
        EXPECT_EQ(field.text(), c.marker);
        EXPECT_EQ(field.variable_name(), c.variable_name) << c.marker;
        EXPECT_EQ(field.label_name(), c.label_name) << c.marker;
        EXPECT_EQ(field.number_of_lines(), c.number_of_lines) << c.marker;
        EXPECT_EQ(field.choices_text(), c.choices_text) << c.marker;
        const std::string default_text =
            field.default_value() ? field.default_value()->unevaluated() : "-";
        EXPECT_EQ(default_text, c.default_text) << c.marker;
    }
}

struct OptionCase {
    std::string marker;
    std::string selected;
    std::string unselected;
    bool use_default_value;
};

TEST(LangInputFields, Options) {
    const std::vector<OptionCase> cases = {
        {"{{?Agree(1:yes|0:no)}}", "yes", "no", false},
        {"{{?Agree(0:no|1:yes)}}", "yes", "no", false},
        {"{{?Agree(1|0)}}", "1", "0", false},
        {"{{?Agree(1: a\\|b |0:\\:)<1>}}", " a|b", ":", true},
        {"{{?(1:on|0:off)}}", "on", "off", false},  // empty label: read without escapes
        {"{{?(0:off|1:on)}}", "on", "off", false},
        {"{{?(1:a\\:b|0:c)}}", "a\\:b", "c", false},
        {"{{?(0:off1:on|x)}}", "on|x", "off1:on", false},  // "|" before the later value
    };
    for (const auto& c : cases) {
        const auto node = compile_quillmate_lang(c.marker);
        const auto& option = compiled_as<QuillmateInputFieldOption>(node);
        EXPECT_EQ(option.selected_value(), c.selected) << c.marker;
        EXPECT_EQ(option.unselected_value(), c.unselected) << c.marker;
        EXPECT_EQ(option.use_default_value(), c.use_default_value) << c.marker;
    }
}

struct AlternativesCase {
    std::string marker;
    Choices choices;
    bool combobox;
};

TEST(LangInputFields, Alternatives) {
    const std::vector<AlternativesCase> cases = {
        {"{{?Title(Mr.:Mister|Ms.:Miss|...)}}", {{"Mr.", "Mister"}, {"Ms.", "Miss"}}, true},
        {"{{?Title(a|\xE2\x80\xA6)}}", {{"a", "a"}}, true},
        {"{{?Path(a\\:b|c)}}", {{"a:b", "a:b"}, {"c", "c"}}, false},
        {"{{?X(1:a|0:b|2:c)}}", {{"1", "a"}, {"0", "b"}, {"2", "c"}}, false},
        {"{{?X(1|1)}}", {{"1", "1"}, {"1", "1"}}, false},
        {"{{?X(1 :a|0:b)}}", {{"1 ", "a"}, {"0", "b"}}, false},  // parts are not stripped
        {"{{?X(a||b|)}}", {{"a", "a"}, {"", ""}, {"b", "b"}}, false},
        {"{{?X( |b)}}", {{"", ""}, {"b", "b"}}, false},
    };
    for (const auto& c : cases) {
        const auto node = compile_quillmate_lang(c.marker);
        const auto& field = compiled_as<QuillmateInputFieldAlternatives>(node);
        EXPECT_EQ(field.choices(), c.choices) << c.marker;
        EXPECT_EQ(field.combobox(), c.combobox) << c.marker;
        EXPECT_EQ(field.multiple_choice_separator(), ",");
        EXPECT_EQ(field.label_name(), c.marker.substr(3, c.marker.find('(') - 3));
    }
}

TEST(LangInputFields, FormElements) {
    EXPECT_EQ(
        compiled_as<QuillmateInputFieldHeading>(compile_quillmate_lang("{{?*Contact*}}")).text(),
        "Contact");
    EXPECT_EQ(
        compiled_as<QuillmateInputFieldDescription>(compile_quillmate_lang("{{?_Please fill in_}}"))
            .text(),
        "Please fill in");
    EXPECT_NO_THROW(compiled_as<QuillmateInputFieldSeparator>(compile_quillmate_lang("{{?--}}")));
}

TEST(LangInputFields, ChoiceListEscapes) {
    using Items = std::vector<std::string_view>;
    EXPECT_EQ(parse_choices_with_escapes("a|b\\|c|"), (Items{"a", "b\\|c"}));
    EXPECT_EQ(parse_choices_with_escapes("|a||"), (Items{"", "a", ""}));
    EXPECT_EQ(parse_choices_with_escapes(""), Items{});
    EXPECT_EQ(parse_choices_with_escapes("a\\"), Items{"a\\"});

    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(parse_single_choice_with_escapes(" a : b "), (Pair{"a ", " b"}));
    EXPECT_EQ(parse_single_choice_with_escapes("a\\:b:c:d"), (Pair{"a:b", "c:d"}));
    EXPECT_EQ(parse_single_choice_with_escapes("\t\n"), (Pair{"", ""}));
    EXPECT_EQ(parse_single_choice_with_escapes("x\\|y"), (Pair{"x|y", "x|y"}));

    EXPECT_EQ(unescape_string("a\\:b\\\\c\\|d\\ne\\"), "a:b\\c|d\\ne\\");
}

}  // namespace
}  // namespace quillmate::internal
