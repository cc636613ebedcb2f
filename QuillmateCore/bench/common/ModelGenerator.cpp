#include "common/ModelGenerator.h"
#include "common/BenchSmoke.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model/QuillmateInterning.h"
#include "support/Compression.h"
#include "support/Digest.h"
#include "support/Urls.h"

namespace quillmate::bench {

namespace {

constexpr std::array<std::string_view, 48> words = {
    "the",     "regards",  "meeting",  "tomorrow",  "please",   "find",     "attached", "invoice",
    "thank",   "you",      "for",      "your",      "order",    "best",     "kind",     "address",
    "street",  "number",   "phone",    "call",      "back",     "schedule", "project",  "update",
    "review",  "document", "signed",   "delivery",  "customer", "support",  "ticket",   "resolved",
    "weekly",  "report",   "summary",  "available", "calendar", "office",   "monday",   "friday",
    "morning", "evening",  "received", "payment",   "account",  "details",  "contact",  "team"};

constexpr std::array<std::string_view, 6> punctuation = {", ", ". ", "! ", "? ", "; ", " - "};

class Generator {
  public:
    Generator(const ModelGeneratorOptions& options, std::shared_ptr<string_pool> pool)
        : options_(options), random_(options.seed) {
        model_.string_pool = std::move(pool);
        model_.timestamp = time_stamp(0);
        model_.host_uuid = next_uuid();
    }

    QuillmateModel generate() {
        add_hosts();
        add_sets_and_rules();
        add_subscriptions();
        add_variables();
        add_extensions();
        add_stats();
        return std::move(model_);
    }

  private:
    std::uint64_t below(std::uint64_t bound) {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_);
    }
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random_);
    }
    bool percent(unsigned share) { return below(100) < share; }

    std::string_view text(std::string_view value) { return model_.string_pool->insert(value); }

    QuillmateUUID next_uuid() {
        boost::uuids::uuid bytes;
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(below(256));
        }
        bytes.data[6] = static_cast<std::uint8_t>((bytes.data[6] & 0x0F) | 0x40);
        bytes.data[8] = static_cast<std::uint8_t>((bytes.data[8] & 0x3F) | 0x80);
        return intern_uuid(bytes);
    }

    // Whole milliseconds, as JSON carries them, from 2024-01-01.
    static TimeStamp time_stamp(std::uint64_t milliseconds) {
        constexpr auto epoch = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
        return TimeStamp{std::chrono::duration_cast<std::chrono::microseconds>(
            epoch.time_since_epoch() + std::chrono::milliseconds(milliseconds))};
    }
    TimeStamp random_time_stamp() { return time_stamp(below(90ull * 24 * 3600 * 1000)); }

    std::string abbreviation() {
        static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string result;
        if (percent(20)) {
            result = ";";
        }
        const std::size_t length = between(2, 12) - result.size();
        for (std::size_t i = 0; i < length; ++i) {
            result += letters[below(i == 0 ? 26 : letters.size())];
        }
        return result;
    }

    // Now and then an earlier abbreviation again, or it followed by a word
    // or a digit, so that abbreviations stand in each other's way.
    std::string conflicting(std::string fresh) {
        if (!earlier_.empty() && percent(options_.conflict_percent)) {
            const std::string& base = earlier_[below(earlier_.size())];
            switch (below(3)) {
                case 0:
                    fresh = base;
                    break;
                case 1:
                    fresh = base + " " + std::string{words[below(words.size())]};
                    break;
                default:
                    fresh = base + static_cast<char>('0' + below(10));
                    break;
            }
        }
        earlier_.push_back(fresh);
        return fresh;
    }

    std::string regular_expression() {
        static constexpr std::array<std::string_view, 6> parts = {"\\d{2}", "(re)?", "[a-z]+",
                                                                  "\\b",    "ab",    "x?"};
        std::string result;
        const std::size_t length = between(2, 12);
        while (result.size() < length) {
            result += parts[below(parts.size())];
        }
        return result;
    }

    // Mostly short texts, some paragraphs, a few of several KiB.
    std::size_t expansion_length() {
        if (options_.fixed_expansion_length != 0) {
            return options_.fixed_expansion_length;
        }
        const auto bucket = below(100);
        if (bucket < 60) {
            return between(3, 80);
        }
        if (bucket < 90) {
            return between(80, 600);
        }
        return between(600, 4096);
    }

    std::string plain_text(std::size_t length) {
        // Some short phrases are letters and spaces only: printable text that
        // the writer keeps as is rather than as Base64.
        const bool letters_only = length < 40 && percent(50);
        std::string result;
        while (result.size() < length) {
            if (!result.empty()) {
                if (letters_only || !percent(25)) {
                    result += ' ';
                } else if (percent(15)) {
                    result += '\n';
                } else {
                    result += punctuation[below(punctuation.size())];
                }
            }
            std::string_view word = words[below(words.size())];
            result += word;
            if (result.size() == word.size()) {
                result[0] = static_cast<char>(result[0] - 'a' + 'A');
            }
        }
        return result;
    }

    std::string html_text(std::size_t length) {
        std::string result;
        while (result.size() < length) {
            result += "<p>" + plain_text(between(20, 200)) + "</p>\n";
        }
        return result;
    }

    std::string picture(std::size_t length) {
        std::string result = "\x89PNG\r\n\x1a\n";
        while (result.size() < length) {
            result += static_cast<char>(below(256));
        }
        return result;
    }

    void add_hosts() {
        for (std::size_t i = 0; i < options_.host_count; ++i) {
            QuillmateHost host;
            host.uuid = i == 0 ? model_.host_uuid : next_uuid();
            host.timestamp = random_time_stamp();
            host.base_timestamp = host.timestamp;
            host.name = text(fmt::format("Host {}", i + 1));
            host.user_name = text("Ann Example");
            host.location = text("Office");
            host.user_id = text("ann");
            model_.hosts.emplace(host.uuid, host);
        }
    }

    QuillmateSet make_set(std::size_t index) {
        QuillmateSet set;
        set.uuid = next_uuid();
        set.host_uuid = model_.host_uuid;
        set.timestamp = random_time_stamp();
        set.base_timestamp = set.timestamp;
        set.import_timestamp = set.timestamp;
        set.name = text(fmt::format("Set {}", index + 1));
        const bool regex = options_.regex_set_every != 0 &&
                           index % options_.regex_set_every == options_.regex_set_every - 1;
        set.rule_type =
            regex ? SET_RULE_TYPE_REGULAR_EXPRESSION_RULES : SET_RULE_TYPE_ABBREVIATION_RULES;
        set.purpose = SET_PURPOSE_SHORTCUT_EXPANSION;
        set.rank = static_cast<double>(index + 1);
        if (options_.application_count == 0) {
            set.applications.try_emplace("*", true);
            if (percent(20)) {
                set.applications.try_emplace("org.example.terminal", false);
            }
        } else {
            set.applications.try_emplace(
                fmt::format("org.example.app{}", index % options_.application_count), true);
        }
        if (percent(10)) {
            set.common_prefix = text(";");
        }
        if (regex) {
            set.macros.try_emplace("DIGITS", text("[0-9]+"));
        }
        // Drawn even when not kept, so that the other choices stay the same.
        const std::string_view keyword = words[below(words.size())];
        if (options_.keyword_percent >= 100 || percent(options_.keyword_percent)) {
            set.keywords.push_back(text(keyword));
        }
        set.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
        set.case_option = QuillmateRuleCaseOption::case_ignore;
        set.chain_option = QuillmateRuleChainOption::chain_none;
        set.access_option =
            percent(50) ? QuillmateAccessOption::synced : QuillmateAccessOption::unset;
        set.publication_recommended_interval_secs = 86400;
        set.description = text(plain_text(between(0, 60)));
        return set;
    }

    void add_sets_and_rules() {
        QuillmateVector<const QuillmateSet*> sets;
        model_.sets.reserve(options_.set_count);
        for (std::size_t i = 0; i < options_.set_count; ++i) {
            QuillmateSet set = make_set(i);
            sets.push_back(&model_.sets.emplace(set.uuid, std::move(set)).first->second);
        }
        if (sets.empty()) {
            return;
        }
        // Pointers into the flat set map stay valid: nothing is added to it
        // from here on.
        model_.rules.reserve(options_.rule_count);
        for (std::size_t i = 0; i < options_.rule_count; ++i) {
            const QuillmateSet& set = *sets[i % sets.size()];
            const bool regex = set.rule_type == SET_RULE_TYPE_REGULAR_EXPRESSION_RULES;
            QuillmateRule rule;
            rule.uuid = next_uuid();
            rule.timestamp = random_time_stamp();
            rule.base_timestamp = rule.timestamp;
            rule.extras.set_placement(
                intern_rule_placement(std::nullopt, model_.host_uuid, set.uuid));
            rule.abbreviation =
                regex ? regular_expression() : options_.abbreviation_prefix + abbreviation();
            if (!regex && options_.conflict_percent != 0) {
                rule.abbreviation = conflicting(std::move(rule.abbreviation));
            }
            if (options_.caseless_percent != 100 && !percent(options_.caseless_percent)) {
                rule.case_option = QuillmateRuleCaseOption::case_match;
            }
            rule.abbreviation_is_regex = regex;
            rule.rank = static_cast<double>(i / sets.size());
            rule.deleted = percent(options_.deleted_percent);
            if (percent(10)) {
                rule.extras.set_description(text(plain_text(between(5, 40))));
            }
            std::string content;
            const auto kind = below(100);
            if (!regex && kind < options_.picture_percent) {
                rule.expansion_type = QuillmateExpansionType::image_png;
                content = picture(between(512, 4096));
            } else if (!regex && kind < options_.picture_percent + options_.html_percent) {
                rule.expansion_type = QuillmateExpansionType::text_html;
                content = html_text(expansion_length());
            } else {
                rule.expansion_type = QuillmateExpansionType::text_plain;
                content = plain_text(expansion_length());
            }
            rule.expansion_sha = internal::sha256(content);
            if (!model_.expansions.contains(rule.expansion_sha)) {
                model_.expansions.emplace(rule.expansion_sha,
                                          QuillmateExpansion{compress_string(content)});
            }
            model_.rules.emplace(rule.uuid, std::move(rule));
        }
    }

    void add_subscriptions() {
        for (std::size_t i = 0; i < options_.subscription_count; ++i) {
            QuillmateSetSubscription subscription;
            subscription.uuid = next_uuid();
            subscription.host_uuid = model_.host_uuid;
            subscription.timestamp = random_time_stamp();
            subscription.base_timestamp = subscription.timestamp;
            subscription.name = text(fmt::format("Shared set {}", i + 1));
            subscription.subscription_url =
                url_from_string(fmt::format("https://sets.example.org/published/{}", i + 1));
            subscription.recommended_check_interval_secs = 86400;
            subscription.check_interval_secs = 3600;
            subscription.access_option = QuillmateAccessOption::synced;
            subscription.activity_option = QuillmateActivityOption::resumed;
            model_.subscriptions.emplace(subscription.uuid, subscription);
        }
    }

    void add_variables() {
        for (std::size_t i = 0; i < options_.variable_count; ++i) {
            QuillmateVariable variable;
            variable.uuid = next_uuid();
            variable.host_uuid = model_.host_uuid;
            variable.timestamp = random_time_stamp();
            variable.base_timestamp = variable.timestamp;
            variable.scope = text(i % 2 == 0 ? "expansion" : "placeholders");
            variable.name = text(fmt::format("variable{}", i + 1));
            variable.value = plain_text(between(3, 40));
            variable.access_option = QuillmateAccessOption::synced;
            model_.variables.emplace(variable.uuid, std::move(variable));
        }
    }

    void add_extensions() {
        for (std::size_t i = 0; i < options_.extension_count; ++i) {
            QuillmateDataExtension extension;
            extension.uuid = next_uuid();
            extension.host_uuid = model_.host_uuid;
            extension.timestamp = random_time_stamp();
            extension.base_timestamp = extension.timestamp;
            extension.user_id = text("ann");
            extension.key = text("layout");
            extension.value = text(fmt::format("{{\"width\":{},\"tags\":[\"a\",\"b\"]}}", i));
            extension.reference_kind = text("None");
            model_.extensions.emplace(extension.uuid, extension);
        }
    }

    void add_stats() {
        if (model_.rules.empty()) {
            return;
        }
        auto rule = model_.rules.begin();
        for (std::size_t i = 0; i < options_.stats_count; ++i, ++rule) {
            if (rule == model_.rules.end()) {
                rule = model_.rules.begin();
            }
            QuillmateStats stats;
            stats.host_uuid = model_.host_uuid;
            stats.rule_uuid = rule->first;
            stats.rule_timestamp = rule->second.timestamp;
            stats.begin_timestamp = time_stamp(i * 86'400'000);
            stats.end_timestamp = time_stamp((i + 1) * 86'400'000);
            stats.expansion_count = between(1, 50);
            model_.expansion_stats.push_back(stats);
        }
    }

    ModelGeneratorOptions options_;
    std::mt19937_64 random_;
    std::vector<std::string> earlier_;
    QuillmateModel model_;
};

}  // namespace

QuillmateModel generate_model(const ModelGeneratorOptions& options,
                              std::shared_ptr<string_pool> pool) {
    ModelGeneratorOptions sized = options;
    if (bench_smoke::active()) {
        // A hundredth of the rules, at least ten in each set.
        sized.rule_count = bench_smoke::size(options.rule_count, std::size_t{20});
        sized.set_count = std::min(options.set_count, std::max<std::size_t>(1, sized.rule_count / 10));
    }
    return Generator(sized, std::move(pool)).generate();
}

}  // namespace quillmate::bench
