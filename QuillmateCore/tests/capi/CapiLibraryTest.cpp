// The shared library as another program sees it: loaded with dlopen, its
// exports looked up by name, its dynamic symbol table read from the file.
#include <elf.h>
#include <fcntl.h>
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
