// Finding through the C interface: an answer of 0 leaves every output as it
// was, also when a rule was found but could not be performed.
#include <array>
#include <string>

#include "CapiTestSupport.h"

namespace quillmate::test {
namespace {

class LoadedFindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(LoadedCore::instance().handle(), nullptr) << LoadedCore::instance().error();
        ASSERT_EQ(QM_LOADED(set_quillmate_base_dirs)(base.text().c_str()), 0);
        ASSERT_EQ(QM_LOADED(set_log_level)("off", "info"), 1);
    }
    void TearDown() override { QM_LOADED(shut_down_quillmate)(); }

    std::string host_uuid() {
        char uuid[40];
        EXPECT_EQ(QM_LOADED(get_local_host_uuid)(uuid), 0);
        return std::string(uuid);
    }

    TempBase base;
};

constexpr const char* pounds_rule = "8a4e1f00-0000-4000-8000-0000000000a1";

// One regular-expression rule whose expansion names a group its pattern does
// not have.
std::string pounds_document(const std::string& host) {
    return fmt::format(
        R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[{{"uuid":"{}",)"
        R"("name":"Units","timestamp":"2025-02-01T00:00:00.000Z","rule_type":"abbreviation_rules",)"
        R"("purpose":"shortcut_expansion","enabled":true,"rules":[{{"uuid":"{}",)"
        R"("timestamp":"2025-02-01T00:00:00.000Z","abbreviation":"(\\d+)lb",)"
        R"("abbreviation_type":"text/regex","expansion_type":"text/plain","enabled":true,)"
        R"("options":["expand_on_match"],)"
        R"("expansion":"$9 pounds"}}]}}]}})",
        host, test_set_uuid, pounds_rule);
}

TEST_F(LoadedFindTest, ARuleThatCannotBePerformedAnswersZeroAndWritesNothing) {
    const std::string document = pounds_document(host_uuid());
    ASSERT_GT(QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0), 1u);
    QM_LOADED(save_quillmate_model)(document.c_str(), nullptr, 0);

    std::array<char, 64> buffer;
    std::array<char, 40> rule;
    std::array<char, 256> mime;
    std::array<char, 40> context;
    std::size_t counts[5];
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        buffer.fill('x');
        rule.fill('x');
        mime.fill('x');
        context.fill('x');
        std::fill(std::begin(counts), std::end(counts), 99);
        EXPECT_EQ(QM_LOADED(find_and_expand_abbreviation)(
                      "weight 12lb", "app", buffer.data(), buffer.size(), rule.data(),
                      mime.data(), context.data(), &counts[0], &counts[1], &counts[2],
                      &counts[3], &counts[4]),
                  0u);
        EXPECT_EQ(buffer[0], 'x');
        EXPECT_EQ(rule[0], 'x');
        EXPECT_EQ(mime[0], 'x');
        EXPECT_EQ(context[0], 'x');
        for (const std::size_t count : counts)
            EXPECT_EQ(count, 99u);
    }

    // The rule now shows as invalid.
    std::string details(4096, '\0');
    const std::size_t needed =
        QM_LOADED(get_quillmate_rule_details)(pounds_rule, details.data(), details.size());
    ASSERT_LE(needed, details.size());
    EXPECT_NE(details.find(R"("state":"invalid")"), std::string::npos) << details.c_str();
}

}  // namespace
}  // namespace quillmate::test
