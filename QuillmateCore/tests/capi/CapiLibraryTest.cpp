// The shared library as another program sees it: loaded with dlopen, its
// exports looked up by name, its dynamic symbol table read from the file.
#include <elf.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CapiTestSupport.h"

namespace quillmate::test {
namespace {

const std::vector<std::string>& export_table() {
    static const std::vector<std::string> names = {
#define QM_CAPI_EXPORT(name) #name,
#include "capi/QuillmateCapiExports.inc"
#undef QM_CAPI_EXPORT
    };
    return names;
}

// The defined, globally visible symbols of the shared object's dynamic
// symbol table: what the dynamic loader lets other programs bind to.
std::set<std::string> exported_symbols(const char* path) {
    std::set<std::string> names;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return names;
    }
    struct stat status {};
    ::fstat(fd, &status);
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        ADD_FAILURE() << "cannot map " << path;
        return names;
    }
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
    EXPECT_EQ(std::memcmp(header->e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header->e_ident[EI_CLASS], ELFCLASS64);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) {
            continue;
        }
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[i].sh_offset);
        const std::size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (std::size_t s = 0; s < count; ++s) {
            const Elf64_Sym& symbol = symbols[s];
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0 ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT ||
                (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) {
                continue;
            }
            names.insert(reinterpret_cast<const char*>(bytes + strings.sh_offset + symbol.st_name));
        }
    }
    ::munmap(mapped, size);
    return names;
}

class LoadedLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(LoadedCore::instance().handle(), nullptr) << LoadedCore::instance().error();
    }
    void TearDown() override { QM_LOADED(shut_down_quillmate)(); }

    // Initialises the loaded library on a fresh base folder, logging to its
    // file at info level.
    void initialise() {
        ASSERT_EQ(QM_LOADED(set_quillmate_base_dirs)(base.text().c_str()), 0);
        ASSERT_EQ(QM_LOADED(set_log_level)("off", "info"), 1);
    }
    std::string host_uuid() {
        char uuid[40];
        EXPECT_EQ(QM_LOADED(get_local_host_uuid)(uuid), 0);
        return std::string(uuid);
    }

    TempBase base;
};

TEST_F(LoadedLibraryTest, ExportsExactlyTheTableAndNothingElse) {
    for (const std::string& name : export_table()) {
        EXPECT_NE(dlsym(LoadedCore::instance().handle(), name.c_str()), nullptr) << name;
    }
    const std::set<std::string> expected(export_table().begin(), export_table().end());
    EXPECT_EQ(expected.size(), export_table().size()) << "a name is listed twice";
    const std::set<std::string> exported = exported_symbols(QM_CORE_LIBRARY_PATH);
    std::vector<std::string> extra;
    std::ranges::set_difference(exported, expected, std::back_inserter(extra));
    std::vector<std::string> missing;
    std::ranges::set_difference(expected, exported, std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "exported beyond the interface: "
                               << ::testing::PrintToString(extra);
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
}

TEST_F(LoadedLibraryTest, ConstantsMatchTheHeader) {
    EXPECT_EQ(QM_LOADED(get_quillmate_api_version)(), 4309);
    EXPECT_EQ(QM_LOADED(get_uuid_buffer_size)(), 40);
    EXPECT_EQ(QM_LOADED(get_mime_type_buffer_size)(), 256);
    EXPECT_EQ(QM_LOADED(get_sha_buffer_size)(), 80);
}

TEST_F(LoadedLibraryTest, RefusesEverythingBeforeInitialisation) {
    QM_LOADED(shut_down_quillmate)();
    EXPECT_EQ(QM_LOADED(get_quillmate_is_initialized)(), 0);

    // Text answers: the refusal text with its NUL, 30 bytes.
    std::array<char, 64> buffer{};
    EXPECT_EQ(QM_LOADED(get_quillmate_diagnostic_info)(nullptr, 0), 30u);
    EXPECT_EQ(QM_LOADED(get_quillmate_cache_directory)(buffer.data(), buffer.size()), 30u);
    EXPECT_STREQ(buffer.data(), "QuillmateCore not initialized");
    EXPECT_EQ(QM_LOADED(get_search_result)("x", nullptr, buffer.data(), buffer.size()), 30u);
    EXPECT_STREQ(buffer.data(), "QuillmateCore not initialized");

    EXPECT_EQ(QM_LOADED(get_all_quillmate_sets)(nullptr, false, buffer.data(), buffer.size()), 30u);
    EXPECT_STREQ(buffer.data(), "QuillmateCore not initialized");

    // Integer answers: -1 where the interface says so, 0 for yes-or-no.
    EXPECT_EQ(QM_LOADED(count_quillmate_sets)(false), -1);
    EXPECT_EQ(QM_LOADED(count_quillmate_hosts)(), -1);
    EXPECT_EQ(QM_LOADED(update_local_quillmate_host)(nullptr), -1);
    EXPECT_EQ(QM_LOADED(update_local_settings)(R"({"a":1})"), -1);
    EXPECT_EQ(QM_LOADED(update_local_settings)(""), 0);
    EXPECT_EQ(QM_LOADED(update_quillmate_model)(), 0);
    EXPECT_EQ(QM_LOADED(flush_quillmate_expansion_stats)(), 0);
    EXPECT_EQ(QM_LOADED(release_quillmate_loaded_expansion_data)(), 0);

    // Expansions: nothing found, and the refusal as text with an empty MIME
    // type (no NUL counted, one written when there is room).
    std::array<char, 256> mime;
    mime.fill('x');
    EXPECT_EQ(QM_LOADED(find_and_expand_abbreviation)("sig ", "app", buffer.data(), buffer.size(),
                                                      nullptr, mime.data(), nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(mime[0], 'x');
    buffer.fill('x');
    EXPECT_EQ(QM_LOADED(expand_abbreviation)("sig ", "app", "8a4e1f00-0000-4000-8000-000000000000",
                                             buffer.data(), buffer.size(), mime.data(), nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr),
              29u);
    EXPECT_STREQ(buffer.data(), "QuillmateCore not initialized");
    EXPECT_EQ(mime[0], '\0');
    EXPECT_EQ(QM_LOADED(find_applicable_abbreviations)("x", "app", nullptr, 5), 0u);

    // UUID outputs: untouched by the host UUID, the nil UUID from a refused
    // search.
    std::array<char, 40> uuid;
    uuid.fill('x');
    EXPECT_EQ(QM_LOADED(get_local_host_uuid)(uuid.data()), -1);
    EXPECT_EQ(uuid[0], 'x');
    EXPECT_EQ(QM_LOADED(create_search_context)("a", nullptr, uuid.data()), 0);
    EXPECT_STREQ(uuid.data(), "00000000-0000-0000-0000-000000000000");
}

TEST_F(LoadedLibraryTest, InitialisesOnABaseFolder) {
    EXPECT_EQ(QM_LOADED(set_quillmate_base_dirs)(nullptr), -1);
    EXPECT_EQ(QM_LOADED(get_quillmate_is_initialized)(), 0);
    initialise();
    EXPECT_EQ(QM_LOADED(get_quillmate_is_initialized)(), 1);
    EXPECT_EQ(QM_LOADED(is_quillmate_base_directory)(base.text().c_str()), 1);

    // A UUID output is 36 characters and four NUL bytes, whatever it held.
    std::array<char, 40> uuid;
    uuid.fill('x');
    EXPECT_EQ(QM_LOADED(get_local_host_uuid)(uuid.data()), 0);
    EXPECT_EQ(std::strlen(uuid.data()), 36u);
    EXPECT_TRUE(std::all_of(uuid.begin() + 36, uuid.end(), [](char c) { return c == '\0'; }));

    // The same key gives the same UUID in this copy and in the linked one.
    std::array<char, 40> loaded{};
    std::array<char, 40> linked{};
    EXPECT_EQ(QM_LOADED(create_uuid_from_key)("key", loaded.data()), 0);
    EXPECT_EQ(create_uuid_from_key("key", linked.data()), 0);
    EXPECT_EQ(loaded, linked);
}

// One text result read with a missing buffer, one byte short, exactly
// fitting and larger: never a partial copy.
TEST_F(LoadedLibraryTest, CopiesTextWholeOrNotAtAll) {
    initialise();
    const std::string expected = (base.path() / "AppData" / "cache").string();
    const std::size_t needed = expected.size() + 1;
    EXPECT_EQ(QM_LOADED(get_quillmate_cache_directory)(nullptr, 1000), needed);

    struct Case {
        std::size_t size;
        bool copied;
    } cases[] = {{0, false}, {needed - 1, false}, {needed, true}, {needed + 10, true}};
    for (const Case& c : cases) {
        std::vector<char> buffer(needed + 10, 'x');
        EXPECT_EQ(QM_LOADED(get_quillmate_cache_directory)(buffer.data(), c.size), needed)
            << c.size;
        if (c.copied) {
            EXPECT_EQ(std::string(buffer.data()), expected) << c.size;
            EXPECT_EQ(buffer[needed], 'x') << "wrote past the text";
        } else {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char b) { return b == 'x'; }))
                << c.size;
        }
    }
}

// A save whose answer did not fit is answered again from the kept result:
// the model is saved once. Any other request in between gets no kept result.
TEST_F(LoadedLibraryTest, RetriedSaveWritesOnce) {
    initialise();
    const std::string document = model_document(host_uuid(), 3);
    char small[1] = {'x'};
    const std::size_t needed = QM_LOADED(save_quillmate_model)(document.c_str(), small, 1);
    ASSERT_GT(needed, 1u);
    EXPECT_EQ(small[0], 'x');
    std::vector<char> buffer(needed);
    EXPECT_EQ(QM_LOADED(save_quillmate_model)(document.c_str(), buffer.data(), buffer.size()),
              needed);
    const std::string answer(buffer.data());
    EXPECT_NE(answer.find(R"("name":"Capi")"), std::string::npos) << answer;
    EXPECT_NE(answer.find("xq2"), std::string::npos);

    // A different document is saved, not answered from the kept result.
    const std::string newer = model_document(host_uuid(), 1, "Newer ", "2025-03-01T00:00:00.000Z");
    EXPECT_EQ(QM_LOADED(save_quillmate_model)(newer.c_str(), small, 1) > 1, true);
    const std::size_t newer_size = QM_LOADED(save_quillmate_model)(newer.c_str(), nullptr, 0);
    std::vector<char> newer_buffer(newer_size);
    QM_LOADED(save_quillmate_model)(newer.c_str(), newer_buffer.data(), newer_buffer.size());
    EXPECT_NE(std::string(newer_buffer.data()).find("Newer xq0"), std::string::npos);

    QM_LOADED(shut_down_quillmate)();
    const std::string log = read_file(base.path() / "AppData" / "logs" / "quillmate.log");
    std::size_t saves = 0;
    for (std::size_t at = log.find("SAVE started"); at != std::string::npos;
         at = log.find("SAVE started", at + 1)) {
        ++saves;
    }
    // One save for the first document; the second document was retried with
    // a NULL buffer (a size query) and again with its buffer: also one save.
    EXPECT_EQ(saves, 2u) << log;
}

// The save with the brief answer: one changed rule of a set is merged and
// written like any save, and the answer counts the records sent instead of
// writing out the set's rules. A refused document still answers with its
// reason, not with JSON.
TEST_F(LoadedLibraryTest, BriefSaveCountsTheRecordsItStored) {
    initialise();
    const std::string document = model_document(host_uuid(), 3);
    ASSERT_GT(QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0), 1u);
    std::vector<char> buffer(65536);
    QM_LOADED(save_quillmate_model)(document.c_str(), buffer.data(), buffer.size());

    const std::string newer = model_document(host_uuid(), 1, "Newer ", "2025-03-01T00:00:00.000Z");
    ASSERT_GT(QM_LOADED(save_quillmate_model_brief)(newer.c_str(), buffer.data(), buffer.size()), 1u);
    const std::string answer(buffer.data());
    EXPECT_NE(answer.find(R"("saved":{)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("sets":1)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("rules":1)"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("xq"), std::string::npos) << answer;
    const std::string set(test_set_uuid);
    EXPECT_EQ(QM_LOADED(count_quillmate_set_rules)(nullptr, set.c_str(), false), 3);
    QM_LOADED(get_all_quillmate_set_rules)(nullptr, set.c_str(), false, 0, 3, buffer.data(), buffer.size());
    const std::string rules(buffer.data());
    EXPECT_NE(rules.find("Newer xq0"), std::string::npos) << rules;
    EXPECT_NE(rules.find("Expansion of xq2"), std::string::npos) << rules;

    QM_LOADED(save_quillmate_model_brief)("{\"sets\": 5}", buffer.data(), buffer.size());
    EXPECT_NE(buffer[0], '{') << buffer.data();
}

TEST_F(LoadedLibraryTest, ListsSetsAndPagesOfRules) {
    initialise();
    const std::string document = model_document(host_uuid(), 3);
    ASSERT_GT(QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0), 1u);
    std::vector<char> buffer(65536);
    // The size query above kept the answer; this call takes it, so the
    // model was saved once.
    QM_LOADED(save_quillmate_model)(document.c_str(), buffer.data(), buffer.size());
    EXPECT_EQ(QM_LOADED(count_quillmate_sets)(false), 1);
    const std::string set(test_set_uuid);
    EXPECT_EQ(QM_LOADED(count_quillmate_set_rules)(nullptr, set.c_str(), false), 3);
    EXPECT_EQ(QM_LOADED(count_quillmate_set_rules)(nullptr, "malformed", false), 0);

    QM_LOADED(get_all_quillmate_set_rules)
    (nullptr, set.c_str(), false, 0, 2, buffer.data(), buffer.size());
    std::string page(buffer.data());
    EXPECT_NE(page.find("xq0"), std::string::npos) << page;
    EXPECT_NE(page.find("xq1"), std::string::npos) << page;
    EXPECT_EQ(page.find("xq2"), std::string::npos) << page;
    QM_LOADED(get_all_quillmate_set_rules_compact)
    (set.c_str(), false, 1, 3, buffer.data(), buffer.size());
    page = buffer.data();
    EXPECT_EQ(page.find("xq0"), std::string::npos) << page;
    EXPECT_NE(page.find("xq2"), std::string::npos) << page;
    EXPECT_EQ(page.find("states"), std::string::npos) << page;
    // Negative indexes are refused with an error text, not read.
    QM_LOADED(get_all_quillmate_set_rules)
    (nullptr, set.c_str(), false, -1, 2, buffer.data(), buffer.size());
    EXPECT_NE(buffer[0], '[') << buffer.data();

    // A NULL list of UUIDs cuts out a model without records.
    QM_LOADED(get_model_data_for_uuids)(nullptr, 5, buffer.data(), buffer.size());
    EXPECT_EQ(buffer[0], '{') << buffer.data();
    EXPECT_EQ(std::string(buffer.data()).find("xq0"), std::string::npos);
    const char* uuids[] = {"8a4e1f00-0000-4000-8000-000000000001", nullptr};
    QM_LOADED(get_model_data_for_uuids)(uuids, 1, buffer.data(), buffer.size());
    EXPECT_NE(std::string(buffer.data()).find("xq1"), std::string::npos) << buffer.data();
}

// The expansion of typed text, retried with a larger buffer, is the first
// evaluation's: same text, same evaluation context; the next call
// evaluates afresh.
TEST_F(LoadedLibraryTest, RetriedExpansionIsTheFirstEvaluation) {
    initialise();
    const std::string document = model_document(host_uuid(), 2);
    ASSERT_GT(QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0), 1u);
    QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0);

    struct Outputs {
        std::array<char, 40> rule;
        std::array<char, 256> mime;
        std::array<char, 40> context;
        std::size_t counts[5];
        Outputs() {
            rule.fill('x');
            mime.fill('x');
            context.fill('x');
            std::fill(std::begin(counts), std::end(counts), 99);
        }
    };
    auto find = [&](const char* typed, char* buffer, std::size_t size, Outputs& out) {
        return QM_LOADED(find_and_expand_abbreviation)(
            typed, "app", buffer, size, out.rule.data(), out.mime.data(), out.context.data(),
            &out.counts[0], &out.counts[1], &out.counts[2], &out.counts[3], &out.counts[4]);
    };
    const std::string expansion = "Expansion of xq1";
    Outputs first;
    char small[1] = {'x'};
    ASSERT_EQ(find("say xq1 ", small, 1, first), expansion.size() + 1);
    EXPECT_EQ(small[0], 'x');
    EXPECT_STREQ(first.rule.data(), "8a4e1f00-0000-4000-8000-000000000001");
    EXPECT_STREQ(first.mime.data(), "text/plain");
    EXPECT_EQ(first.counts[0], 4u);  // "say "
    EXPECT_EQ(first.counts[1], 1u);  // the word break after it
    EXPECT_EQ(first.counts[2], 4u);
    EXPECT_EQ(first.counts[3], expansion.size());
    EXPECT_EQ(first.counts[4], 1u);

    Outputs retry;
    std::vector<char> buffer(expansion.size() + 1, 'x');
    ASSERT_EQ(find("say xq1 ", buffer.data(), buffer.size(), retry), buffer.size());
    EXPECT_EQ(std::string(buffer.data()), expansion);
    EXPECT_EQ(retry.rule, first.rule);
    EXPECT_EQ(retry.context, first.context);

    Outputs again;
    find("say xq1 ", buffer.data(), buffer.size(), again);
    EXPECT_NE(again.context, first.context) << "a later call got the kept result";

    // Nothing applies: 0, and every output as it was.
    Outputs none;
    EXPECT_EQ(find("nothing", buffer.data(), buffer.size(), none), 0u);
    EXPECT_EQ(none.rule[0], 'x');
    EXPECT_EQ(none.mime[0], 'x');
    EXPECT_EQ(none.counts[0], 99u);
}

TEST_F(LoadedLibraryTest, ExpandsNamedRulesEachFromItsOwnRetry) {
    initialise();
    const std::string document = model_document(host_uuid(), 2);
    QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0);
    QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0);
    auto expand = [&](const char* rule, char* buffer, std::size_t size, char* mime) {
        return QM_LOADED(expand_abbreviation)("xq0 xq1 ", "app", rule, buffer, size, mime, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    const char* rules[] = {"8a4e1f00-0000-4000-8000-000000000000",
                           "8a4e1f00-0000-4000-8000-000000000001"};
    for (const char* rule : rules) {
        std::array<char, 256> mime{};
        char small[1];
        const std::size_t needed = expand(rule, small, 1, mime.data());
        ASSERT_GT(needed, 1u) << rule << " [" << mime.data() << "]";
        std::vector<char> buffer(needed);
        EXPECT_EQ(expand(rule, buffer.data(), buffer.size(), mime.data()), needed);
        const std::string abbreviation = rule[35] == '0' ? "xq0" : "xq1";
        EXPECT_EQ(std::string(buffer.data()), "Expansion of " + abbreviation);
        EXPECT_STREQ(mime.data(), "text/plain");
    }

    // A malformed UUID: the reason, counted without a NUL, an empty MIME
    // type; a NUL follows when the buffer has room.
    std::array<char, 256> mime;
    mime.fill('x');
    std::array<char, 64> buffer;
    buffer.fill('x');
    const std::string reason = "rule UUID bad is malformed";
    EXPECT_EQ(expand("bad", buffer.data(), buffer.size(), mime.data()), reason.size());
    EXPECT_STREQ(buffer.data(), reason.c_str());
    EXPECT_EQ(mime[0], '\0');

    // The stored data of a text rule counts its NUL; its size does not.
    const std::size_t size = QM_LOADED(get_expansion_data_size)(rules[0]);
    EXPECT_EQ(size, std::string("Expansion of xq0").size());
    buffer.fill('x');
    EXPECT_EQ(QM_LOADED(get_expansion_data)(rules[0], buffer.data(), buffer.size(), mime.data()),
              size + 1);
    EXPECT_STREQ(buffer.data(), "Expansion of xq0");
    EXPECT_STREQ(mime.data(), "text/plain");

    // Suggestions: found ones first, nil UUIDs after, the count without
    // an array, nothing for a maximum of 0.
    std::array<std::array<char, 40>, 5> outputs{};
    char* pointers[5];
    for (int i = 0; i < 5; ++i) {
        pointers[i] = outputs[i].data();
    }
    const std::size_t found = QM_LOADED(find_applicable_abbreviations)("xq", "app", pointers, 5);
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(QM_LOADED(find_applicable_abbreviations)("xq", "app", nullptr, 5), found);
    EXPECT_EQ(QM_LOADED(find_applicable_abbreviations)("xq", "app", pointers, 0), 0u);
    for (std::size_t i = found; i < 5; ++i) {
        EXPECT_STREQ(outputs[i].data(), "00000000-0000-0000-0000-000000000000");
    }
}

TEST_F(LoadedLibraryTest, BlobDigestsAreSha256) {
    initialise();
    const std::string content = "blob content \x01\x02 with binary bytes";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        hex += fmt::format("{:02x}", byte);
    }
    std::array<char, 80> sha;
    sha.fill('x');
    ASSERT_EQ(QM_LOADED(save_blob_data)(content.data(), content.size(), sha.data()), 1);
    EXPECT_EQ(std::string(sha.data()), "sha256:" + hex);
    EXPECT_TRUE(std::all_of(sha.begin() + 71, sha.end(), [](char c) { return c == '\0'; }));
    std::array<char, 80> again{};
    ASSERT_EQ(QM_LOADED(save_blob_data)(content.data(), content.size(), again.data()), 1);
    EXPECT_EQ(again, sha);

    std::string upper = hex;
    std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
    for (const std::string& name : {"sha256:" + hex, hex, upper}) {
        EXPECT_EQ(QM_LOADED(get_blob_data_size)(name.c_str()), content.size()) << name;
        EXPECT_EQ(QM_LOADED(get_blob_data)(name.c_str(), nullptr, 0), content.size()) << name;
    }
    EXPECT_EQ(QM_LOADED(get_blob_data_size)("sha256:abc"), 0u);
    EXPECT_EQ(QM_LOADED(get_blob_data)("not a digest", nullptr, 0), 0u);

    std::vector<char> buffer(content.size() + 1, 'x');
    EXPECT_EQ(QM_LOADED(get_blob_data)(sha.data(), buffer.data(), content.size() - 1),
              content.size());
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 'x'; }));
    EXPECT_EQ(QM_LOADED(get_blob_data)(sha.data(), buffer.data(), buffer.size()), content.size());
    EXPECT_EQ(std::string(buffer.data(), content.size()), content);
    EXPECT_EQ(buffer[content.size()], 'x') << "no NUL after binary data";
}

TEST_F(LoadedLibraryTest, SettingsRoundTrip) {
    initialise();
    EXPECT_EQ(QM_LOADED(update_local_settings)(R"({"colour":"blue","count":3})"), 2);
    std::array<char, 256> buffer{};
    QM_LOADED(get_local_setting)("colour", buffer.data(), buffer.size());
    EXPECT_STREQ(buffer.data(), R"("blue")");
    QM_LOADED(get_local_setting)("missing", buffer.data(), buffer.size());
    EXPECT_STREQ(buffer.data(), "null");
    QM_LOADED(get_all_local_settings)(buffer.data(), buffer.size());
    EXPECT_NE(std::string(buffer.data()).find(R"("count":3)"), std::string::npos) << buffer.data();
    EXPECT_EQ(QM_LOADED(delete_all_local_settings)(), 1);
    QM_LOADED(get_local_setting)("colour", buffer.data(), buffer.size());
    EXPECT_STREQ(buffer.data(), "null");
}

}  // namespace
}  // namespace quillmate::test
