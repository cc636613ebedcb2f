// The option fields of records as lists of texts: the form used by record
// JSON and by the database's options columns.
#include "model/QuillmateRecords.h"

namespace quillmate {
namespace {

using OptionList = QuillmateVector<std::string_view>;

template <typename Enum>
void append_if_set(OptionList& options, Enum value) {
    if (auto text = to_string(value); !text.empty())
        options.push_back(text);
}

// One pass over the list for one option: the field is reset, then the last
// text that the parser recognises wins.
template <typename Enum, typename Parse>
void parse_last(Enum& field, const OptionList& options, Parse parse) {
    field = Enum{};
    for (std::string_view text : options) {
        if (auto value = parse(text); value != Enum{})
            field = value;
    }
}

void init_rule_options(QuillmateRuleCaseOption& case_option,
                       QuillmateRuleExpandOption& expand_option,
                       QuillmateRuleChainOption& chain_option, const OptionList& options) {
    parse_last(case_option, options, case_option_from_string);
    parse_last(expand_option, options, expand_option_from_string);
    parse_last(chain_option, options, chain_option_from_string);
}

}  // namespace

OptionList get_options(const QuillmateRule& rule) {
    OptionList options;
    append_if_set(options, rule.case_option);
    append_if_set(options, rule.expand_option);
    append_if_set(options, rule.chain_option);
    return options;
}

OptionList get_options(const QuillmateSet& set) {
    OptionList options;
    append_if_set(options, set.access_option);
    append_if_set(options, set.case_option);
    append_if_set(options, set.expand_option);
    append_if_set(options, set.chain_option);
    append_if_set(options, set.permission_option);  // "r" and "rw" are never empty
    append_if_set(options, set.quicksearch_inclusion_option);
    return options;
}

OptionList get_options(const QuillmateSetSubscription& subscription) {
    OptionList options;
    append_if_set(options, subscription.access_option);
    append_if_set(options, subscription.activity_option);
    return options;
}

OptionList get_options(const QuillmateVariable& variable) {
    OptionList options;
    append_if_set(options, variable.access_option);
    return options;
}

void init_options(QuillmateRule& rule, const OptionList& options) {
    init_rule_options(rule.case_option, rule.expand_option, rule.chain_option, options);
}

void init_options(QuillmateSet& set, const OptionList& options) {
    parse_last(set.access_option, options, access_option_from_string);
    init_rule_options(set.case_option, set.expand_option, set.chain_option, options);
    // Read-write unless some text asks for read-only.
    set.permission_option = QuillmateSetPermissionOption::rw;
    for (std::string_view text : options) {
        if (permission_option_from_string(text) == QuillmateSetPermissionOption::r) {
            set.permission_option = QuillmateSetPermissionOption::r;
        }
    }
    parse_last(set.quicksearch_inclusion_option, options, quicksearch_inclusion_option_from_string);
}

void init_options(QuillmateSetSubscription& subscription, const OptionList& options) {
    parse_last(subscription.access_option, options, access_option_from_string);
    parse_last(subscription.activity_option, options, activity_option_from_string);
}

void init_options(QuillmateVariable& variable, const OptionList& options) {
    parse_last(variable.access_option, options, access_option_from_string);
}

}  // namespace quillmate
