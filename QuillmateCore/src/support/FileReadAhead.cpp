#include "support/FileReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmate {

void read_file_ahead(const std::filesystem::path& file) noexcept {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        return;
    }
    // Only a plain file: a FIFO or device put in the database's place is
    // not for the cache.
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_WILLNEED);
    }
    ::close(descriptor);
}

}  // namespace quillmate
