#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/ExceptionText.h"

namespace quillmate::internal {
namespace {

TEST(ExceptionText, NamesWhatWasThrown) {
    struct Case {
        const char* name;
        std::function<void()> throw_it;
        const char* out_of_memory;
        std::string expected;
    };
    const Case cases[] = {
        {"standard", [] { throw std::runtime_error("boom"); }, nullptr, "boom"},
        {"standard beside a memory text", [] { throw std::runtime_error("boom"); }, "no memory",
         "boom"},
        {"memory with its own text", [] { throw std::bad_alloc(); }, "no memory", "no memory"},
        {"memory without", [] { throw std::bad_alloc(); }, nullptr, std::bad_alloc().what()},
        {"not a std::exception", [] { throw 42; }, "no memory", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.throw_it();
            FAIL() << "nothing was thrown";
        } catch (...) {
            EXPECT_EQ(std::string{current_exception_message("unknown", c.out_of_memory)},
                      c.expected);
        }
    }
}

}  // namespace
}  // namespace quillmate::internal
