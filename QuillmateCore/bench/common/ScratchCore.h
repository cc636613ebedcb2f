#pragma once
// The core of a benchmark: initialised on a scratch folder of its own and
// holding a generated model, shut down and the folder removed at the end.
// Also the timing helpers the page and listing benchmarks share.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ModelGenerator.h"

namespace quillmate::bench {

class ScratchCore {
  public:
    // `folder_prefix` names the scratch folder in the temporary directory;
    // with `expansion_model` the expansion model is built now, as the first
    // listing would, so that no timed run builds it.
    ScratchCore(const std::string& folder_prefix, const ModelGeneratorOptions& options,
                bool expansion_model = false);
    ~ScratchCore();
    ScratchCore(const ScratchCore&) = delete;
    ScratchCore& operator=(const ScratchCore&) = delete;

    // The generated sets' UUIDs, in the model's order.
    const std::vector<std::string>& set_uuids() const { return set_uuids_; }

  private:
    std::filesystem::path root_;
    std::vector<std::string> set_uuids_;
};

inline double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The middle value, or the mean of the two middle ones; 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace quillmate::bench
