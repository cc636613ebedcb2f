#pragma once
// What a backup put in place of a damaged file must not lose: the rules the
// damaged file still reads. Every rule row of the damaged file that reads
// (past its damaged pages, as the load reads them), passes its check and
// that the backup lacks (a rule added or changed after the backup, a
// deletion) is carried into the restored file, with the set rows the backup
// lacks and the stored expansions they use (each verified by its digest). A live rule whose expansion cannot be read is not carried: it is
// named, and stays in the damaged file, which is kept aside.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/QuillmateError.h"

namespace quillmate::internal {

struct carried_records {
    std::size_t rules = 0;       // rule rows carried (every version and deletion)
    std::size_t sets = 0;        // set rows carried
    std::size_t expansions = 0;  // stored expansions carried
    // Live rules the damaged file reads that could not be carried (their
    // expansion cannot be read): how many, and the first abbreviations.
    std::size_t uncarried = 0;
    std::vector<std::string> uncarried_abbreviations;
};

// Carries from `damaged` (read only) into `restored` (a file of our own
// that nobody else has open yet), whose witness is then made anew.
QuillmateResult<carried_records> carry_readable_rules(const std::filesystem::path& damaged,
                                                      const std::filesystem::path& restored);

}  // namespace quillmate::internal
