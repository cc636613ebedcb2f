#include "db/QuillmateDBRowCheck.h"

#include <array>
#include <cmath>
#include <cstring>
#include <variant>

#include "support/Digest.h"

namespace quillmate::internal {

namespace {

constexpr std::string_view row_check_domain = "whole row check 2";

void append_u64(std::string& out, std::uint64_t value) {
    std::array<char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    out.append(bytes.data(), bytes.size());
}

// What a real contributes: its bits, or the millionths a six-decimal
// literal of it names (its integer part alone where millionths would come
// within rounding of the double's own precision).
std::uint64_t real_key(double value, row_check_reals reals) {
    if (value == 0.0) {
        value = 0.0;  // -0.0 is stored and read back as 0
    }
    if (reals == row_check_reals::exact) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    if (!std::isfinite(value)) {
        return std::isnan(value) ? 1 : (value > 0 ? 2 : 3);
    }
    constexpr double millionths_up_to = 1e8;
    const double scaled = std::fabs(value) < millionths_up_to ? value * 1e6 : value;
    constexpr double int64_limit = 9.2e18;
    if (std::fabs(scaled) >= int64_limit) {
        return 4;
    }
    return static_cast<std::uint64_t>(std::llround(scaled));
}

}  // namespace

row_check_builder::row_check_builder(row_check_reals reals) : reals_(reals) {
    fields_.reserve(512);
    fields_.append(row_check_domain);
}

void row_check_builder::integer(std::int64_t value) {
    fields_.push_back('i');
    append_u64(fields_, static_cast<std::uint64_t>(value));
}

void row_check_builder::real(double value) {
    fields_.push_back('r');
    append_u64(fields_, real_key(value, reals_));
}

void row_check_builder::bytes(std::string_view value) {
    fields_.push_back('b');
    append_u64(fields_, value.size());
    fields_.append(value);
}

void row_check_builder::null() {
    fields_.push_back('n');
}

std::string row_check_builder::finish() {
    const Digest digest = sha256(fields_);
    std::string stored;
    stored.reserve(row_check_size);
    stored.push_back(row_check_version);
    stored.append(reinterpret_cast<const char*>(digest.data()), Digest::size());
    return stored;
}

bool is_row_check(std::string_view stored) noexcept {
    return stored.size() == row_check_size && stored.front() == row_check_version;
}

bool row_uuids_well_formed(const db_record& record, std::span<const std::string_view> columns) {
    constexpr std::size_t uuid_size = 16;
    for (const std::string_view column : columns) {
        const auto* entry = record.find(db_record_key{column});
        if (entry == nullptr || !entry->second.present || entry->second.bytes.size() != uuid_size ||
            !std::holds_alternative<std::monostate>(entry->second.number)) {
            return false;
        }
    }
    return true;
}

bool row_check_holds(const db_record& record, std::span<const std::string_view> columns,
                     row_check_reals reals, std::string_view stored) {
    if (!is_row_check(stored)) {
        return false;
    }
    row_check_builder check{reals};
    for (const std::string_view column : columns) {
        const auto* entry = record.find(db_record_key{column});
        if (entry == nullptr || !entry->second.present) {
            check.null();
            continue;
        }
        const db_record_value& value = entry->second;
        if (const auto* number = std::get_if<std::int64_t>(&value.number)) {
            check.integer(*number);
        } else if (const auto* real = std::get_if<double>(&value.number)) {
            check.real(*real);
        } else {
            check.bytes(value.bytes);
        }
    }
    return check.finish() == stored;
}

}  // namespace quillmate::internal
