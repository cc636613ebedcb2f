#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/FileReadAhead.h"

namespace quillmate {
namespace {

namespace fs = std::filesystem;

// The read-ahead is a hint: a file, something else in its place or nothing
// at all returns at once and leaves the path as it was (a FIFO in the
// database's place must not hold the start waiting for a writer).
TEST(FileReadAheadTest, ReturnsAtOnceAndChangesNothingWhateverThePathHolds) {
    char pattern[] = "/tmp/qm-read-ahead-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder{pattern};
    const fs::path file = folder / "sets.qmdb";
    std::ofstream(file) << std::string(100000, 'x');
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = folder / "link";
    fs::create_symlink(file, link);

    for (const fs::path& path : {file, fifo, folder, link, folder / "missing"}) {
        SCOPED_TRACE(path.string());
        read_file_ahead(path);
    }
    EXPECT_EQ(fs::file_size(file), 100000u);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(fs::exists(folder / "missing"));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quillmate
