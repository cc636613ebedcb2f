// quillmate-stress: harms the core's data from outside and counts what goes
// wrong, using nothing but the public C interface (and SQLite's own check of
// the files). Each round runs the core in a child process, so a killed or
// crashed core never takes the tool down with it.
//
//   quillmate-stress kills  <work folder> [rounds] [rules]   SIGKILL during saves
//   quillmate-stress import <work folder> [rounds] [rows]    SIGKILL during CSV imports
//   quillmate-stress damage <work folder> [rounds]           damaged copies of a base
//   quillmate-stress idle   <work folder> [polls]            two hosts on one synced folder
//
// Slow by design (it starts the core hundreds of times); not part of the
// test run. Figures go to standard output, the core's log to standard error.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quillmate/quillmate.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* set_uuid = "5a000000-0000-4000-8000-000000000001";
constexpr const char* synced_dir_uuid = "d1000000-0000-4000-8000-000000000001";

std::string rule_uuid(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "5a000000-0000-4000-8000-1%011d", n);
    return text;
}

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>('a' + generator() % 26);
    }
    return text;
}

// The expansion of rule `n` in version `version` of the kills rounds.
std::string versioned_text(int version, int n) {
    return "v" + std::to_string(version) + "-" + std::to_string(n) + "-" + noise(80, n);
}

// The expansion of rule `n` of the damage base: ten long ones, then short.
std::string damage_text(int n) {
    return noise(n < 10 ? 40000 : 300, static_cast<unsigned>(n) + 1000);
}

std::string time_text(int version) {
    // Seconds after a fixed start: every version is newer than the last.
    const int minutes = version / 60;
    const int seconds = version % 60;
    char text[40];
    std::snprintf(text, sizeof text, "2025-01-%02dT%02d:%02d:%02d.000Z", 1 + minutes / 1440,
                  (minutes / 60) % 24, minutes % 60, seconds);
    return text;
}

// The model document of the started core's host.
std::string model_json(const std::function<std::string(int)>& text, int rules, int version) {
    char host[QUILLMATE_UUID_BUFFER_SIZE] = {};
    get_local_host_uuid(host);
    std::string json = R"({"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":")";
    json += host;
    json += R"(","sets":[{"uuid":")";
    json += set_uuid;
    json += R"(","name":"Stress","timestamp":"2025-01-01T00:00:00.000Z",)"
            R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","options":[],)"
            R"("rules":[)";
    for (int n = 0; n < rules; ++n) {
        json += n == 0 ? "{" : ",{";
        json += R"("uuid":")" + rule_uuid(n) + R"(","timestamp":")" + time_text(version) +
                R"(","abbreviation":"ab)" + std::to_string(n) +
                R"(","abbreviation_type":"text/plain","expansion_type":"text/plain",)"
                R"("expansion":")" +
                text(n) + "\"}";
    }
    json += "]}]}";
    return json;
}

// Calls a buffer function the way every caller does: once with a small
// buffer, again with the size it asked for.
std::string buffer_call(const std::function<size_t(char*, size_t)>& call) {
    std::string buffer(4096, '\0');
    size_t needed = call(buffer.data(), buffer.size());
    if (needed > buffer.size()) {
        buffer.assign(needed, '\0');
        needed = call(buffer.data(), buffer.size());
    }
    buffer.resize(std::min(needed, buffer.size()));
    while (!buffer.empty() && buffer.back() == '\0') {
        buffer.pop_back();
    }
    return buffer;
}

std::string save(const std::string& json) {
    return buffer_call([&](char* b, size_t s) { return save_quillmate_model(json.c_str(), b, s); });
}

std::string diagnostic() {
    return buffer_call([](char* b, size_t s) { return get_quillmate_diagnostic_info(b, s); });
}

long model_rules() {
    const std::string report = diagnostic();
    const auto at = report.find("\trules=");
    return at == std::string::npos ? -1 : std::strtol(report.c_str() + at + 7, nullptr, 10);
}

struct Expansion {
    std::string text;
    std::string mime;
};

Expansion expand_rule(int n) {
    Expansion result;
    const std::string uuid = rule_uuid(n);
    const std::string input = "x ab" + std::to_string(n);
    char mime[QUILLMATE_MIME_TYPE_BUFFER_SIZE] = {};
    char context[QUILLMATE_UUID_BUFFER_SIZE] = {};
    result.text = buffer_call([&](char* b, size_t s) {
        return expand_abbreviation(input.c_str(), "", uuid.c_str(), b, s, mime, context, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
    });
    result.mime = mime;
    return result;
}

Expansion stored_data(int n) {
    Expansion result;
    const std::string uuid = rule_uuid(n);
    char mime[QUILLMATE_MIME_TYPE_BUFFER_SIZE] = {};
    result.text = buffer_call(
        [&](char* b, size_t s) { return get_expansion_data(uuid.c_str(), b, s, mime); });
    result.mime = mime;
    return result;
}

fs::path local_database(const fs::path& base) {
    for (const auto& entry : fs::directory_iterator(base / "AppData" / "hosts")) {
        if (fs::exists(entry.path() / "sets.qmdb")) {
            return entry.path() / "sets.qmdb";
        }
    }
    return {};
}

std::string integrity(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1);", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        } else {
            answer = sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

// Runs `body` in a child process and hands back its exit code (or 128 plus
// the signal that ended it).
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ------------------------------------------------------------------ kills

// Kills a child at a random moment of the operation `work` (which it starts
// after the core is up), `rounds` times, and checks after each kill that the
// core starts and holds the state before or after the operation.
// `state` answers the state the started core holds (-1: inconsistent).
int kill_rounds(const fs::path& base, int rounds, const std::function<double()>& measure,
                const std::function<void(int)>& work, const std::function<long()>& state,
                const std::function<long(int, long)>& state_after) {
    const double duration = measure();
    std::printf("one operation takes %.3f s; killing within %.3f s of its start\n", duration,
                duration * 1.2);
    std::mt19937 generator(42);
    int lockouts = 0;
    int inconsistent = 0;
    int finished = 0;
    int journals = 0;
    int states_after = 0;
    long current = -100;
    in_child([&] {
        if (set_quillmate_base_dirs(base.c_str()) != 0) {
            return 1;
        }
        std::ofstream(base / "state") << state();
        shut_down_quillmate();
        return 0;
    });
    std::ifstream(base / "state") >> current;
    std::printf("state before the first round: %ld\n", current);
    for (int round = 1; round <= rounds; ++round) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) {
            return 2;
        }
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            if (set_quillmate_base_dirs(base.c_str()) != 0) {
                ::_exit(3);
            }
            const char started = 's';
            (void)!::write(pipe_fds[1], &started, 1);
            work(round);
            const char done = 'd';
            (void)!::write(pipe_fds[1], &done, 1);
            shut_down_quillmate();
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        char signal_byte = 0;
        if (::read(pipe_fds[0], &signal_byte, 1) != 1) {
            ++lockouts;
            std::printf("round %d: the core did not start for the operation\n", round);
            ::close(pipe_fds[0]);
            ::waitpid(pid, nullptr, 0);
            continue;
        }
        std::uniform_real_distribution<double> delay(0.0, duration * 1.2);
        std::this_thread::sleep_for(std::chrono::duration<double>(delay(generator)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const bool done = ::read(pipe_fds[0], &signal_byte, 1) == 1 && signal_byte == 'd';
        ::close(pipe_fds[0]);
        finished += done ? 1 : 0;
        // A journal left behind is what used to lock the user out.
        const fs::path database = local_database(base);
        journals += fs::exists(fs::path{database.string() + "-journal"}) ? 1 : 0;

        const long before = current;
        const long after = state_after(round, before);
        const int answer = in_child([&] {
            if (set_quillmate_base_dirs(base.c_str()) != 0) {
                std::printf("round %d: START REFUSED\n%s\n", round, diagnostic().c_str());
                return 254;
            }
            const long now = state();
            shut_down_quillmate();
            if (now == before) {
                return 0;
            }
            return now == after ? 1 : 253;
        });
        if (answer == 254) {
            ++lockouts;
        } else if (answer == 0 || answer == 1) {
            current = answer == 0 ? before : after;
            states_after += answer == 1 ? 1 : 0;
            if (done && answer == 0) {
                ++inconsistent;
                std::printf("round %d: a finished operation was lost\n", round);
            }
        } else {
            ++inconsistent;
            std::printf("round %d: the state is neither before nor after (%d)\n", round, answer);
        }
    }
    std::printf(
        "rounds %d, finished before the kill %d, hot journals left %d, states after the "
        "operation %d, lockouts %d, inconsistent states %d\n",
        rounds, finished, journals, states_after, lockouts, inconsistent);
    return lockouts == 0 && inconsistent == 0 ? 0 : 1;
}

int run_kills(const fs::path& work, int rounds, int rules) {
    const fs::path base = work / "kills";
    fs::remove_all(base);
    fs::create_directories(base);
    // The version every rule holds, or -1 when they differ.
    const auto state = [rules]() -> long {
        long version = -2;
        for (const int n : {0, rules / 2, rules - 1}) {
            const Expansion expansion = expand_rule(n);
            if (expansion.mime != "text/plain" || expansion.text.size() < 2 ||
                expansion.text[0] != 'v') {
                return -1;
            }
            const long found = std::strtol(expansion.text.c_str() + 1, nullptr, 10);
            if (expansion.text != versioned_text(static_cast<int>(found), n)) {
                return -1;
            }
            if (version != -2 && version != found) {
                return -1;
            }
            version = found;
        }
        return model_rules() == rules ? version : -1;
    };
    const auto measure = [&]() -> double {
        const int code = in_child([&] {
            if (set_quillmate_base_dirs(base.c_str()) != 0) {
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            const std::string answer =
                save(model_json([](int n) { return versioned_text(0, n); }, rules, 0));
            std::ofstream(base / "duration") << seconds_since(start);
            shut_down_quillmate();
            return answer.starts_with("{") ? 0 : 1;
        });
        double elapsed = 0;
        if (code == 0) {
            std::ifstream(base / "duration") >> elapsed;
        }
        return elapsed;
    };
    const auto work_round = [rules](int round) {
        save(model_json([round](int n) { return versioned_text(round, n); }, rules, round));
    };
    return kill_rounds(base, rounds, measure, work_round, state,
                       [](int round, long) { return static_cast<long>(round); });
}

int run_import(const fs::path& work, int rounds, int rows) {
    const fs::path base = work / "import";
    fs::remove_all(base);
    fs::create_directories(base);
    // One file per round, with abbreviations of its own, so that every
    // import adds `rows` rules.
    const auto csv = [&work](int round) {
        return work / ("import-" + std::to_string(round) + ".csv");
    };
    for (int round = 0; round <= rounds; ++round) {
        std::ofstream out(csv(round));
        out << "abbreviation,expansion\n";
        for (int n = 0; n < rows; ++n) {
            out << "imp" << round << "x" << n << "," << noise(120, static_cast<unsigned>(n))
                << "\n";
        }
    }
    const auto import_round = [&csv](int round) {
        const std::string path = csv(round).string();
        return buffer_call(
            [&](char* b, size_t s) { return import_csv_file(path.c_str(), nullptr, b, s); });
    };
    const auto measure = [&]() -> double {
        if (in_child([&] {
                if (set_quillmate_base_dirs(base.c_str()) != 0) {
                    return 1;
                }
                const auto start = std::chrono::steady_clock::now();
                import_round(0);
                std::ofstream(base / "duration") << seconds_since(start);
                shut_down_quillmate();
                return 0;
            }) != 0) {
            return 0.0;
        }
        double elapsed = 0;
        std::ifstream(base / "duration") >> elapsed;
        return elapsed;
    };
    return kill_rounds(
        base, rounds, measure, [&](int round) { import_round(round); },
        []() -> long { return model_rules(); }, [rows](int, long before) { return before + rows; });
}

// ----------------------------------------------------------------- damage

// Replaces one byte of `file` at `offset` with a different value.
void change_byte(const fs::path& file, std::size_t offset, unsigned char mask) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    io.read(&byte, 1);
    byte = static_cast<char>(static_cast<unsigned char>(byte) ^ (mask == 0 ? 1 : mask));
    io.seekp(static_cast<std::streamoff>(offset));
    io.write(&byte, 1);
}

// The file offsets of the stored bytes of the longest values: found by
// pieces of their bytes, as they lie in overflow pages.
std::vector<std::size_t> long_value_offsets(const fs::path& file) {
    std::vector<std::string> values;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT data FROM expansion_blobs WHERE length(data) > 20000;", -1,
                           &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
            values.emplace_back(bytes,
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::size_t> offsets;
    for (const std::string& value : values) {
        for (std::size_t at = 0; at + 32 <= value.size(); at += 32) {
            const auto found = bytes.find(value.substr(at, 32));
            for (std::size_t i = 0; found != std::string::npos && i < 32; ++i) {
                offsets.push_back(found + i);
            }
        }
    }
    return offsets;
}

struct DamageFigures {
    int trials = 0;
    int refused_starts = 0;
    int damaged_as_text = 0;
    int saves = 0;
    int saves_into_failing_file = 0;
    int crashes = 0;
    int damage_reported = 0;
};

int run_damage(const fs::path& work, int rounds) {
    constexpr int rules = 60;
    const fs::path base = work / "damage-base";
    fs::remove_all(base);
    fs::create_directories(base);
    if (in_child([&] {
            if (set_quillmate_base_dirs(base.c_str()) != 0) {
                return 1;
            }
            const std::string answer = save(model_json(damage_text, rules, 1));
            shut_down_quillmate();
            return answer.starts_with("{") ? 0 : 1;
        }) != 0) {
        std::printf("the base cannot be made\n");
        return 2;
    }
    const fs::path original = local_database(base);
    const std::uintmax_t size = fs::file_size(original);
    const std::vector<std::size_t> value_offsets = long_value_offsets(original);
    std::printf("base file %ju bytes, %zu bytes of long values located\n", size,
                value_offsets.size());
    std::mt19937 generator(7);
    const char* kinds[] = {"byte in a long value", "random byte", "random page"};
    int failures = 0;
    for (int kind = 0; kind < 3; ++kind) {
        DamageFigures figures;
        for (int round = 0; round < rounds; ++round) {
            const fs::path trial = work / "damage-trial";
            fs::remove_all(trial);
            fs::copy(base, trial, fs::copy_options::recursive);
            const fs::path file = local_database(trial);
            if (kind == 0) {
                if (value_offsets.empty()) {
                    break;
                }
                change_byte(file, value_offsets[generator() % value_offsets.size()],
                            static_cast<unsigned char>(generator()));
            } else if (kind == 1) {
                change_byte(file, 100 + generator() % (size - 100),
                            static_cast<unsigned char>(generator()));
            } else {
                const std::size_t pages = size / 4096;
                const std::size_t page = 1 + generator() % (pages - 1);
                std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
                io.seekp(static_cast<std::streamoff>(page * 4096));
                const std::string junk = noise(4096, static_cast<unsigned>(generator()));
                io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
            }
            ++figures.trials;
            const fs::path result = work / "damage-result";
            fs::remove(result);
            const int code = in_child([&] {
                std::ofstream out(result);
                if (set_quillmate_base_dirs(trial.c_str()) != 0) {
                    out << "refused 1\n";
                    return 0;
                }
                int as_text = 0;
                for (int n = 0; n < rules; ++n) {
                    for (const Expansion& answer : {expand_rule(n), stored_data(n)}) {
                        if (answer.mime.starts_with("text") && answer.text != damage_text(n)) {
                            ++as_text;
                        }
                    }
                }
                out << "as_text " << as_text << "\n";
                out << "reported "
                    << (diagnostic().find("DAMAGED_RULES\tcount=0") == std::string::npos ? 1 : 0)
                    << "\n";
                const std::string saved =
                    save(model_json([](int n) { return "new " + std::to_string(n); }, 1, 99));
                const bool stored = saved.starts_with("{");
                shut_down_quillmate();
                out << "saved " << (stored ? 1 : 0) << "\n";
                out << "failing " << (stored && integrity(file) != "ok" ? 1 : 0) << "\n";
                return 0;
            });
            if (code != 0) {
                ++figures.crashes;
                std::printf("%s, trial %d: the core ended with %d\n", kinds[kind], round, code);
                continue;
            }
            std::ifstream in(result);
            std::string key;
            int value = 0;
            while (in >> key >> value) {
                if (key == "refused") {
                    figures.refused_starts += value;
                } else if (key == "as_text") {
                    figures.damaged_as_text += value;
                } else if (key == "reported") {
                    figures.damage_reported += value;
                } else if (key == "saved") {
                    figures.saves += value;
                } else if (key == "failing") {
                    figures.saves_into_failing_file += value;
                }
            }
        }
        std::printf(
            "%s: %d copies, %d starts refused, %d with damage reported, %d damaged values "
            "answered as text, %d saves, %d saves into a file failing integrity_check, %d "
            "crashes\n",
            kinds[kind], figures.trials, figures.refused_starts, figures.damage_reported,
            figures.damaged_as_text, figures.saves, figures.saves_into_failing_file,
            figures.crashes);
        failures += figures.damaged_as_text + figures.saves_into_failing_file + figures.crashes;
    }
    return failures == 0 ? 0 : 1;
}

// ------------------------------------------------------------------- idle

struct FileMark {
    fs::file_time_type time{};
    std::uintmax_t size = 0;
    friend bool operator==(const FileMark&, const FileMark&) = default;
};

FileMark mark(const fs::path& file) {
    std::error_code ec;
    FileMark result;
    result.time = fs::last_write_time(file, ec);
    result.size = ec ? 0 : fs::file_size(file, ec);
    return result;
}

// One host: polls `polls` times, 100 ms apart; the first `settle` polls are
// not counted. Writes its figures into `result`.
int idle_host(const fs::path& base, const fs::path& cloud, int polls, int settle, bool edits,
              const fs::path& result) {
    if (set_quillmate_base_dirs(base.c_str()) != 0) {
        return 1;
    }
    const std::string settings = std::string{R"({"personal_synced_directories":[{"uuid":")"} +
                                 synced_dir_uuid +
                                 R"(","timestamp":"2025-01-01T00:00:00.000Z","label":"Cloud",)"
                                 R"("synced_dir":")" +
                                 cloud.string() + R"("}]})";
    if (!buffer_call([&](char* b, size_t s) {
             return update_synced_dirs_settings(settings.c_str(), b, s);
         }).empty()) {
        return 2;
    }
    if (edits) {
        save(model_json([](int n) { return "idle " + std::to_string(n); }, 5, 1));
    }
    int available = 0;
    int changed = 0;
    int writes = 0;
    const fs::path hosts = cloud / "QuillmateSync" / "hosts";
    for (int poll = 0; poll < polls; ++poll) {
        std::vector<FileMark> before;
        std::vector<fs::path> files{local_database(base)};
        for (const auto& entry : fs::directory_iterator(hosts)) {
            files.push_back(entry.path() / "sets.qmdb");
        }
        for (const auto& file : files) {
            before.push_back(mark(file));
        }
        const int is_available = quillmate_model_update_available();
        const int updated = update_quillmate_model();
        int written = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            written += mark(files[i]) == before[i] ? 0 : 1;
        }
        if (poll >= settle) {
            available += is_available == 1 ? 1 : 0;
            changed += updated == 1 ? 1 : 0;
            writes += written;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    shut_down_quillmate();
    std::ofstream(result) << available << " " << changed << " " << writes;
    return 0;
}

int run_idle(const fs::path& work, int polls) {
    const fs::path cloud = work / "idle-cloud";
    const fs::path first = work / "idle-first";
    const fs::path second = work / "idle-second";
    for (const auto& folder : {cloud, first, second}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    const int settle = 10;
    std::fflush(nullptr);
    const pid_t a = ::fork();
    if (a == 0) {
        ::_exit(idle_host(first, cloud, polls + settle, settle, true, work / "idle-first.txt"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const pid_t b = ::fork();
    if (b == 0) {
        ::_exit(idle_host(second, cloud, polls + settle, settle, false, work / "idle-second.txt"));
    }
    int status_a = 0;
    int status_b = 0;
    ::waitpid(a, &status_a, 0);
    ::waitpid(b, &status_b, 0);
    int failures = 0;
    for (const auto& [name, file] : {std::pair{"first host", work / "idle-first.txt"},
                                     std::pair{"second host", work / "idle-second.txt"}}) {
        int available = -1;
        int changed = -1;
        int writes = -1;
        std::ifstream(file) >> available >> changed >> writes;
        std::printf(
            "%s: %d polls after settling: %d answered available, %d updates answered 1, "
            "%d database files written\n",
            name, polls, available, changed, writes);
        failures += (available != 0) + (changed != 0) + (writes != 0);
    }
    return failures == 0 ? 0 : 1;
}

int argument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s kills|import|damage|idle <work folder> [rounds|polls] [size]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path work = fs::absolute(argv[2]);
    fs::create_directories(work);
    if (mode == "kills") {
        return run_kills(work, argument(argc, argv, 3, 100), argument(argc, argv, 4, 20000));
    }
    if (mode == "import") {
        return run_import(work, argument(argc, argv, 3, 30), argument(argc, argv, 4, 5000));
    }
    if (mode == "damage") {
        return run_damage(work, argument(argc, argv, 3, 40));
    }
    if (mode == "idle") {
        return run_idle(work, argument(argc, argv, 3, 20));
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
