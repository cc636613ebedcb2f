#include "context/QuillmateContext.h"
#include "model/QuillmateUUIDs.h"

#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "../common/LogCapture.h"
#include "support/QuillmateLog.h"

namespace quillmate {
namespace {

const QuillmateUUID nil_uuid{boost::uuids::uuid{}};

QuillmateUUID uuid_of(const char* text) {
    return QuillmateUUID(boost::uuids::string_generator()(text));
}

TEST(CurrentContext, OneRecordForAllThreadsStartingUninitialised) {
    std::vector<internal::QuillmateContext*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &internal::current_context(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto& context = internal::current_context();
    for (auto* pointer : seen) {
        EXPECT_EQ(pointer, &context);
    }
    EXPECT_FALSE(context.initialized);
    EXPECT_EQ(context.host_uuid, nil_uuid);
    EXPECT_TRUE(context.user_id.empty());
}

TEST(HostUuid, WarnsAndGivesNilUntilInitialised) {
    auto& context = internal::current_context();
    const test::LogCapture log;

    const QuillmateUUID host = uuid_of("4df837fa-f05e-11f0-bc7e-479a1374da8e");
    {
        const std::lock_guard lock(context.mutex);
        context.host_uuid = host;
    }
    EXPECT_EQ(get_host_uuid(), nil_uuid);
    EXPECT_EQ(log.text(), "warning QuillmateCore not initialized\n");

    context.initialized = true;
    EXPECT_EQ(get_host_uuid(), host);
    EXPECT_EQ(log.text(), "warning QuillmateCore not initialized\n");

    {
        const std::lock_guard lock(context.mutex);
        context.initialized = false;
        context.host_uuid = nil_uuid;
    }
}

TEST(UuidToString, LowerCaseHyphenatedText) {
    EXPECT_EQ(uuid_to_string(nil_uuid), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(uuid_to_string(uuid_of("4DF837FA-F05E-11F0-BC7E-479A1374DA8E")),
              "4df837fa-f05e-11f0-bc7e-479a1374da8e");
    EXPECT_EQ(uuid_to_string(uuid_of("{01234567-89ab-cdef-0123-456789ABCDEF}")),
              "01234567-89ab-cdef-0123-456789abcdef");
}

}  // namespace
}  // namespace quillmate
