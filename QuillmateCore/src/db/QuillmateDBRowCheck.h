#pragma once
// The check of a whole stored row: every column the writer stores, in the
// order it lists them, each value as the file holds it (an integer, a real,
// bytes or nothing) with its kind, hashed together and kept beside the row.
// A byte changed anywhere in the row (an option's text, a flag, a rank, a
// time) makes the row fail its check, so a damaged row is never read as if
// it were the one written.
//
// The stored check is 33 bytes: the version mark 2, then the digest. Rows of
// an older writer carry a 32-byte check of a few fields only
// (QuillmateDBRecordChecks.h); they are verified as they were written.
//
// Reals: a row bound as parameters stores the double itself and is compared
// bit for bit; a row written as SQL text stores what SQLite reads from its
// six-decimal literal, so its reals are compared as millionths (the integer
// part alone from 1e8 on), which the literal and the double read back give
// alike.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/QuillmateDBRecord.h"

namespace quillmate::internal {

inline constexpr char row_check_version = 2;
inline constexpr std::size_t row_check_size = 33;

enum class row_check_reals { exact, millionths };

class row_check_builder {
  public:
    explicit row_check_builder(row_check_reals reals);

    void integer(std::int64_t value);
    void real(double value);
    void bytes(std::string_view value);
    void null();

    // The stored form: the version mark and the digest (33 bytes).
    std::string finish();

  private:
    row_check_reals reals_;
    std::string fields_;
};

// Whether `stored` is a check of this kind (33 bytes, version 2).
bool is_row_check(std::string_view stored) noexcept;

// Whether every one of `columns` holds 16 bytes, as every row the schema
// lets in does: a row that reads otherwise (a UUID made NULL by a zeroed
// header, a shifted record) is damaged, whether or not it carries a check.
bool row_uuids_well_formed(const db_record& record, std::span<const std::string_view> columns);

// Whether the record's values of `columns` (the writer's order) give the
// check `stored`. A column the record lacks counts as NULL.
bool row_check_holds(const db_record& record, std::span<const std::string_view> columns,
                     row_check_reals reals, std::string_view stored);

}  // namespace quillmate::internal
