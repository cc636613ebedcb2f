// quillmate-threads: several threads calling the public C interface at once
// for a while, as a client with workers does, counting each thread's calls,
// its longest call and every answer that disagrees with what was saved.
//
//   quillmate-threads <work folder> [--seconds N] [--rules N] [--savers N]
//                     [--expanders N] [--searchers N] [--listers N]
//                     [--pollers N] [--poll-pause-ms N]
//
// Defaults: 20 s, 2,000 rules, two savers, three expanders, a searcher, a
// lister and a poller. The savers write new versions of their own rules'
// expansions (one rule per save); the expanders expand typed abbreviations,
// the searcher searches for one rule and pages through its hits, the lister
// reads the set in compact pages (the export that runs beside others of its
// kind), and the poller asks what a program's main thread asks between two
// keystrokes (whether the model changed outside, the counts), pausing
// between rounds. An expansion read must be a version of its rule's text
// that was saved no earlier than the last save that ended before the call
// and no later than the last save that began before it ended.
//
// Only the public header is used, so the same source builds against the
// library of any revision (`c++ -O2 -std=c++20 -I include ... -lQuillmateCore`)
// to compare them side by side. The figures go to standard output; the exit
// status is 1 when an answer disagreed or a call failed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillmate/quillmate.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* set_uuid = "7a000000-0000-4000-8000-000000000001";
constexpr const char* application = "threads";

struct Options {
    fs::path folder;
    double seconds = 20;
    int rules = 2000;
    int savers = 2;
    int expanders = 3;
    int searchers = 1;
    int listers = 1;
    int pollers = 1;
    int poll_pause_ms = 20;
};

std::string rule_uuid(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "7a000000-0000-4000-8000-1%011d", n);
    return text;
}

// The expansion of rule `n` in version `version`; the filler keeps each a
// few hundred bytes, as typed expansions are.
std::string versioned_text(int n, long version) {
    std::string text = "v" + std::to_string(version) + "-r" + std::to_string(n) + "-";
    text.append(200, static_cast<char>('a' + n % 26));
    return text;
}

// Reads the version and rule number out of a versioned text; false when the
// text is no such text.
bool parse_versioned(std::string_view text, long& version, int& n) {
    if (text.size() < 4 || text[0] != 'v') {
        return false;
    }
    char* end = nullptr;
    const std::string head(text.substr(0, std::min<std::size_t>(text.size(), 40)));
    version = std::strtol(head.c_str() + 1, &end, 10);
    if (end == nullptr || end[0] != '-' || end[1] != 'r') {
        return false;
    }
    n = static_cast<int>(std::strtol(end + 2, &end, 10));
    return end != nullptr && *end == '-';
}

// Version `version` is saved with a time stamp `version` seconds after a
// fixed moment, so each is newer than the one before.
std::string time_text(long version) {
    const long days = version / 86400;
    const long rest = version % 86400;
    char text[64];
    std::snprintf(text, sizeof text, "2025-%02ld-%02ldT%02ld:%02ld:%02ld.000Z", 1 + days / 28,
                  1 + days % 28, rest / 3600, (rest / 60) % 60, rest % 60);
    return text;
}

// No abbreviation begins another ("ab1" would take "ab12" as it is typed).
std::string abbreviation(int n) {
    return "ab" + std::to_string(n) + "x";
}

std::string rule_json(int n, long version) {
    return R"({"uuid":")" + rule_uuid(n) + R"(","timestamp":")" + time_text(version) +
           R"(","abbreviation":")" + abbreviation(n) +
           R"(","abbreviation_type":"text/plain","expansion_type":"text/plain","expansion":")" +
           versioned_text(n, version) + "\"}";
}

// A model document of the set with the rules `from` to `to` (excluded) in
// version `version`; a save merges them into the stored set.
std::string model_json(const std::string& host, int from, int to, long version) {
    std::string json = R"({"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":")" + host +
                       R"(","sets":[{"uuid":")" + set_uuid +
                       R"(","name":"Threads","timestamp":"2025-01-01T00:00:00.000Z",)"
                       R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion",)"
                       R"("options":[],"rules":[)";
    for (int n = from; n < to; ++n) {
        json += (n == from ? "" : ",") + rule_json(n, version);
    }
    return json + "]}]}";
}

// Calls a buffer function the way every caller does: once with the buffer it
// has, again with the size asked for. The answer without its NUL.
std::string buffer_call(std::string& buffer, const std::function<size_t(char*, size_t)>& call) {
    if (buffer.size() < 4096) {
        buffer.resize(4096);
    }
    size_t needed = call(buffer.data(), buffer.size());
    if (needed > buffer.size()) {
        buffer.resize(needed);
        needed = call(buffer.data(), buffer.size());
    }
    std::string answer(buffer.data(), std::min(needed, buffer.size()));
    while (!answer.empty() && answer.back() == '\0') {
        answer.pop_back();
    }
    return answer;
}

// What the savers have saved of each rule: the last version a save began
// with and the last one a save ended with.
struct Versions {
    explicit Versions(int rules)
        : begun(std::make_unique<std::atomic<long>[]>(static_cast<std::size_t>(rules))),
          ended(std::make_unique<std::atomic<long>[]>(static_cast<std::size_t>(rules))) {}
    std::unique_ptr<std::atomic<long>[]> begun;
    std::unique_ptr<std::atomic<long>[]> ended;
};

// One thread's figures.
struct Figures {
    std::string role;
    long calls = 0;
    long wrong = 0;
    long failed = 0;
    double longest_ms = 0;
    // When the longest call began, in seconds from the threads' start (a
    // stall of every thread at once shows as one moment in every row).
    double longest_at_s = 0;
    long over_100_ms = 0;
    Clock::time_point started;
    std::string first_wrong;
};

// Times one call of the interface into `figures`.
template <typename Call>
auto timed(Figures& figures, Call&& call) {
    const auto start = Clock::now();
    auto answer = call();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ++figures.calls;
    if (ms > figures.longest_ms) {
        figures.longest_ms = ms;
        figures.longest_at_s = std::chrono::duration<double>(start - figures.started).count();
    }
    if (ms > 100) {
        ++figures.over_100_ms;
    }
    return answer;
}

void note_wrong(Figures& figures, const std::string& what) {
    if (figures.wrong++ == 0) {
        figures.first_wrong = what.substr(0, 300);
    }
}

// Checks the text read of rule `n` against the versions saved around the
// read: `floor` ended before it began, `ceiling` had begun when it ended.
void check_version(Figures& figures, std::string_view text, int n, long floor, long ceiling) {
    long version = -1;
    int named = -1;
    if (!parse_versioned(text, version, named) || named != n || version < floor ||
        version > ceiling) {
        note_wrong(figures, "rule " + std::to_string(n) + " read [" +
                                std::string(text.substr(0, 40)) + "] saved between " +
                                std::to_string(floor) + " and " + std::to_string(ceiling));
    }
}

struct Run {
    Options options;
    std::string host;
    Versions versions;
    std::atomic<bool> stop{false};
    std::atomic<long> next_version{1};

    explicit Run(const Options& o) : options(o), versions(o.rules) {}
};

// Rules a saver writes: every saver's own share of the first tenth.
int hot_rules(const Run& run) {
    return std::max(run.options.savers, run.options.rules / 10);
}

void saver(Run& run, int index, Figures& figures) {
    std::mt19937 random(100 + index);
    std::string buffer;
    const int hot = hot_rules(run);
    while (!run.stop.load()) {
        int n = static_cast<int>(random() % static_cast<unsigned>(hot));
        n -= n % run.options.savers;
        n += index;
        if (n >= hot) {
            continue;
        }
        const long version = run.next_version.fetch_add(1);
        run.versions.begun[n].store(version);
        const std::string document = model_json(run.host, n, n + 1, version);
        const std::string answer = timed(figures, [&] {
            return buffer_call(buffer, [&](char* b, size_t s) {
                return save_quillmate_model_brief(document.c_str(), b, s);
            });
        });
        if (answer.find("\"saved\"") == std::string::npos) {
            ++figures.failed;
            note_wrong(figures, "save: " + answer);
            continue;
        }
        run.versions.ended[n].store(version);
    }
}

void expander(Run& run, int index, Figures& figures) {
    std::mt19937 random(200 + index);
    std::string buffer;
    const int hot = hot_rules(run);
    while (!run.stop.load()) {
        // Half of the rules typed are the ones being saved.
        const int n = static_cast<int>(random() % 2 == 0
                                           ? random() % static_cast<unsigned>(hot)
                                           : random() % static_cast<unsigned>(run.options.rules));
        const std::string typed = "see " + abbreviation(n);
        char rule[QUILLMATE_UUID_BUFFER_SIZE] = {};
        char mime[QUILLMATE_MIME_TYPE_BUFFER_SIZE] = {};
        char context[QUILLMATE_UUID_BUFFER_SIZE] = {};
        const long floor = run.versions.ended[n].load();
        const std::string answer = timed(figures, [&] {
            return buffer_call(buffer, [&](char* b, size_t s) {
                return find_and_expand_abbreviation(typed.c_str(), application, b, s, rule, mime,
                                                    context, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
            });
        });
        const long ceiling = run.versions.begun[n].load();
        if (rule_uuid(n) != rule || std::string_view(mime) != "text/plain") {
            note_wrong(figures, "expand " + typed + ": rule [" + rule + "] mime [" + mime + "]");
            continue;
        }
        check_version(figures, answer, n, floor, ceiling);
    }
}

std::string from_base64(std::string_view text) {
    constexpr std::string_view digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = digits.find(c);
        if (value == std::string_view::npos) {
            break;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

// The rules' UUIDs and expansions in a JSON array of rules, in order (an
// expansion given in base64 decoded); the texts hold no quotes or escapes.
std::vector<std::pair<std::string, std::string>> rules_in(std::string_view json) {
    std::vector<std::pair<std::string, std::string>> rules;
    constexpr std::string_view uuid_key = "\"uuid\":\"";
    constexpr std::string_view base64_key = "\"expansion_encoding\":\"base64\"";
    constexpr std::string_view expansion_key = "\"expansion\":\"";
    std::size_t at = 0;
    while ((at = json.find(uuid_key, at)) != std::string_view::npos) {
        at += uuid_key.size();
        const std::size_t uuid_end = json.find('"', at);
        const std::size_t expansion = json.find(expansion_key, at);
        if (uuid_end == std::string_view::npos || expansion == std::string_view::npos) {
            break;
        }
        const std::size_t text_at = expansion + expansion_key.size();
        const std::size_t text_end = json.find('"', text_at);
        if (text_end == std::string_view::npos) {
            break;
        }
        const std::string_view text = json.substr(text_at, text_end - text_at);
        const bool base64 =
            json.substr(at, expansion - at).find(base64_key) != std::string_view::npos;
        rules.emplace_back(std::string(json.substr(at, uuid_end - at)),
                           base64 ? from_base64(text) : std::string(text));
        at = text_end;
    }
    return rules;
}

// Checks the rules of a listing against what was saved around it.
void check_listed(Run& run, Figures& figures, std::string_view json,
                  const std::vector<long>& floors) {
    for (const auto& [uuid, text] : rules_in(json)) {
        long version = -1;
        int n = -1;
        if (!parse_versioned(text, version, n) || n < 0 || n >= run.options.rules ||
            uuid != rule_uuid(n)) {
            note_wrong(figures, "listed " + uuid + ": [" + text.substr(0, 40) + "]");
            continue;
        }
        const long floor = floors.empty() ? 0 : floors[static_cast<std::size_t>(n)];
        check_version(figures, text, n, floor, run.versions.begun[n].load());
    }
}

std::vector<long> ended_versions(Run& run) {
    std::vector<long> floors(static_cast<std::size_t>(run.options.rules));
    for (int n = 0; n < run.options.rules; ++n) {
        floors[static_cast<std::size_t>(n)] = run.versions.ended[n].load();
    }
    return floors;
}

void searcher(Run& run, int index, Figures& figures) {
    std::mt19937 random(300 + index);
    std::string buffer;
    while (!run.stop.load()) {
        const int n = static_cast<int>(random() % static_cast<unsigned>(run.options.rules));
        const std::string text = abbreviation(n);
        char search[QUILLMATE_UUID_BUFFER_SIZE] = {};
        if (timed(figures, [&] { return create_search_context(text.c_str(), nullptr, search); }) !=
            1) {
            ++figures.failed;
            note_wrong(figures, "search for " + text + " refused");
            continue;
        }
        const int count =
            timed(figures, [&] { return count_quillmate_set_rules(search, set_uuid, false); });
        const std::vector<long> floors = ended_versions(run);
        const std::string hits = timed(figures, [&] {
            return buffer_call(buffer, [&](char* b, size_t s) {
                return get_all_quillmate_set_rules(search, set_uuid, false, 0, 50, b, s);
            });
        });
        const auto listed = rules_in(hits);
        const bool found = std::any_of(listed.begin(), listed.end(), [&](const auto& rule) {
            return rule.first == rule_uuid(n);
        });
        if (count < 1 || (!found && count <= 50) ||
            static_cast<int>(listed.size()) != std::min(count, 50)) {
            note_wrong(figures, "search for " + text + ": " + std::to_string(count) + " hits, " +
                                    std::to_string(listed.size()) + " listed");
        }
        check_listed(run, figures, hits, floors);
    }
}

void lister(Run& run, int index, Figures& figures) {
    std::mt19937 random(400 + index);
    std::string buffer;
    constexpr int page = 100;
    while (!run.stop.load()) {
        const int from = static_cast<int>(random() % static_cast<unsigned>(run.options.rules));
        const int to = from + page;
        const std::vector<long> floors = ended_versions(run);
        const std::string rules = timed(figures, [&] {
            return buffer_call(buffer, [&](char* b, size_t s) {
                return get_all_quillmate_set_rules_compact(set_uuid, false, from, to, b, s);
            });
        });
        const std::size_t expected =
            static_cast<std::size_t>(std::min(to, run.options.rules) - from);
        if (rules_in(rules).size() != expected) {
            note_wrong(figures, "page from " + std::to_string(from) + ": " +
                                    std::to_string(rules_in(rules).size()) + " rules");
        }
        check_listed(run, figures, rules, floors);
    }
}

void poller(Run& run, int /*index*/, Figures& figures) {
    while (!run.stop.load()) {
        const int changed = timed(figures, [] { return quillmate_model_update_available(); });
        const int sets = timed(figures, [] { return count_quillmate_sets(false); });
        const int rules =
            timed(figures, [] { return count_quillmate_set_rules(nullptr, set_uuid, false); });
        if (changed < 0 || sets != 1 || rules != run.options.rules) {
            note_wrong(figures, "poll: changed " + std::to_string(changed) + ", " +
                                    std::to_string(sets) + " sets, " + std::to_string(rules) +
                                    " rules");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(run.options.poll_pause_ms));
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: quillmate-threads <work folder> [--seconds N] [--rules N] [--savers N] "
                 "[--expanders N] [--searchers N] [--listers N] [--pollers N] "
                 "[--poll-pause-ms N]\n");
    return 2;
}

bool parse_options(int argc, char** argv, Options& options) {
    if (argc < 2) {
        return false;
    }
    options.folder = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const double value = std::strtod(argv[i + 1], nullptr);
        if (name == "--seconds") {
            options.seconds = value;
        } else if (name == "--rules") {
            options.rules = static_cast<int>(value);
        } else if (name == "--savers") {
            options.savers = static_cast<int>(value);
        } else if (name == "--expanders") {
            options.expanders = static_cast<int>(value);
        } else if (name == "--searchers") {
            options.searchers = static_cast<int>(value);
        } else if (name == "--listers") {
            options.listers = static_cast<int>(value);
        } else if (name == "--pollers") {
            options.pollers = static_cast<int>(value);
        } else if (name == "--poll-pause-ms") {
            options.poll_pause_ms = static_cast<int>(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 0 && options.rules >= 20 && options.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        return usage();
    }
    std::error_code ignored;
    fs::remove_all(options.folder / "base", ignored);
    fs::create_directories(options.folder / "base");
    set_log_level("off", "off");
    if (set_quillmate_base_dirs_without_synced_dirs((options.folder / "base").c_str()) != 0) {
        std::fprintf(stderr, "the core did not start in %s\n", options.folder.c_str());
        return 1;
    }
    set_log_level("off", "off");
    Run run(options);
    char host[QUILLMATE_UUID_BUFFER_SIZE] = {};
    get_local_host_uuid(host);
    run.host = host;
    {
        std::string buffer;
        const std::string answer = buffer_call(buffer, [&](char* b, size_t s) {
            return save_quillmate_model_brief(model_json(run.host, 0, options.rules, 0).c_str(), b,
                                              s);
        });
        if (count_quillmate_set_rules(nullptr, set_uuid, false) != options.rules) {
            std::fprintf(stderr, "the first save failed: %s\n", answer.c_str());
            return 1;
        }
    }

    struct Role {
        const char* name;
        int count;
        void (*body)(Run&, int, Figures&);
    };
    const Role roles[] = {{"saver", options.savers, saver},
                          {"expander", options.expanders, expander},
                          {"searcher", options.searchers, searcher},
                          {"lister", options.listers, lister},
                          {"poller", options.pollers, poller}};
    std::vector<Figures> figures;
    for (const Role& role : roles) {
        for (int i = 0; i < role.count; ++i) {
            figures.emplace_back().role = role.name + std::to_string(i);
        }
    }
    const Clock::time_point started = Clock::now();
    for (Figures& f : figures) {
        f.started = started;
    }
    std::vector<std::thread> threads;
    std::size_t slot = 0;
    for (const Role& role : roles) {
        for (int i = 0; i < role.count; ++i, ++slot) {
            threads.emplace_back(role.body, std::ref(run), i, std::ref(figures[slot]));
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    run.stop.store(true);
    for (auto& thread : threads) {
        thread.join();
    }

    long calls = 0;
    long wrong = 0;
    double longest = 0;
    std::printf("%-10s %9s %12s %6s %9s %6s\n", "thread", "calls", "longest_ms", "at_s", "over_100",
                "wrong");
    for (const Figures& f : figures) {
        std::printf("%-10s %9ld %12.1f %6.1f %9ld %6ld\n", f.role.c_str(), f.calls, f.longest_ms,
                    f.longest_at_s, f.over_100_ms, f.wrong);
        if (!f.first_wrong.empty()) {
            std::printf("           first wrong: %s\n", f.first_wrong.c_str());
        }
        calls += f.calls;
        wrong += f.wrong;
        longest = std::max(longest, f.longest_ms);
    }
    std::printf("total      %9ld %12.1f %6s %9s %6ld  (%.0f s)\n", calls, longest, "", "", wrong,
                options.seconds);
    shut_down_quillmate();
    fs::remove_all(options.folder / "base", ignored);
    return wrong == 0 ? 0 : 1;
}
