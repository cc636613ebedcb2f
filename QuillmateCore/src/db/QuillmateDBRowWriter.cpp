#include "db/QuillmateDBRowWriter.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRules.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"
#include "support/Urls.h"

namespace quillmate::internal {

namespace {

constexpr std::size_t tuple_reservation = 1024;

}  // namespace

double storable_rank(double rank, std::string_view record_kind, const QuillmateUUID& uuid) {
    double storable = rank;
    if (std::isnan(rank) || rank < 0.0) {
        storable = 0.0;
    } else if (std::isinf(rank)) {
        storable = std::numeric_limits<double>::max();
    } else {
        return rank;
    }
    QM_LOG_WARN("{} {} rank {} cannot be stored, writing {}", record_kind, uuid_to_string(uuid),
                rank, storable);
    return storable;
}

// ---------------------------------------------------------------- bound_row

template <typename Bind>
bound_row& bound_row::next(Bind bind) {
    ++index_;
    if (code_ == SQLITE_OK) {
        code_ = bind(statement_, index_);
    }
    return *this;
}

bound_row& bound_row::uuid(const QuillmateUUID& value) {
    return blob(uuid_bytes(value));
}

bound_row& bound_row::digest(const Digest& value) {
    return blob(std::string_view{reinterpret_cast<const char*>(value.data()), Digest::size()});
}

bound_row& bound_row::row_check(std::string& stored) {
    if (check_ != nullptr) {
        stored = check_->finish();
    }
    return bind_blob(stored);
}

bound_row& bound_row::time(TimeStamp value) {
    return integer(to_epoch_millis(value));
}

// An empty view may carry no pointer, which SQLite would bind as NULL: every
// column holds a value, so an empty one binds a zero-length value instead.
bound_row& bound_row::text(std::string_view value) {
    if (check_ != nullptr) {
        check_->bytes(value);
    }
    return next([value](sqlite3_stmt* statement, int index) {
        return sqlite3_bind_text64(statement, index, value.data() != nullptr ? value.data() : "",
                                   value.size(), SQLITE_STATIC, SQLITE_UTF8);
    });
}

bound_row& bound_row::blob(std::string_view value) {
    if (check_ != nullptr) {
        check_->bytes(value);
    }
    return bind_blob(value);
}

bound_row& bound_row::bind_blob(std::string_view value) {
    return next([value](sqlite3_stmt* statement, int index) {
        return sqlite3_bind_blob64(statement, index, value.data() != nullptr ? value.data() : "",
                                   value.size(), SQLITE_STATIC);
    });
}

bound_row& bound_row::integer(std::int64_t value) {
    if (check_ != nullptr) {
        check_->integer(value);
    }
    return next([value](sqlite3_stmt* statement, int index) {
        return sqlite3_bind_int64(statement, index, value);
    });
}

bound_row& bound_row::real(double value) {
    if (check_ != nullptr) {
        check_->real(value);
    }
    return next([value](sqlite3_stmt* statement, int index) {
        return sqlite3_bind_double(statement, index, value);
    });
}

bound_row& bound_row::flag(bool value) {
    return integer(value ? 1 : 0);
}

// -------------------------------------------------------------- literal_row

literal_row::literal_row(row_check_builder* check) : check_(check) {
    text_.reserve(tuple_reservation);
    text_.push_back('(');
}

literal_row& literal_row::add(std::string_view literal) {
    if (text_.size() > 1) {
        text_.push_back(',');
    }
    text_.append(literal);
    return *this;
}

literal_row& literal_row::uuid(const QuillmateUUID& value) {
    if (check_ != nullptr) {
        check_->bytes(uuid_bytes(value));
    }
    return add(sqlite_to_blob_literal(value));
}

literal_row& literal_row::digest(const Digest& value) {
    if (check_ != nullptr) {
        check_->bytes(
            std::string_view{reinterpret_cast<const char*>(value.data()), Digest::size()});
    }
    return add(sqlite_to_blob_literal(value));
}

literal_row& literal_row::time(TimeStamp value) {
    if (check_ != nullptr) {
        check_->integer(to_epoch_millis(value));
    }
    return add(to_epoch_millis_str(value));
}

literal_row& literal_row::text(std::string_view value) {
    if (check_ != nullptr) {
        check_->bytes(value);
    }
    return add(sqlite_to_string_literal(value));
}

literal_row& literal_row::packed(std::string_view value) {
    if (check_ == nullptr) {
        return add(sqlite_to_blob_literal(value, true, true));
    }
    const std::string stored = pack_text(value);
    check_->bytes(stored);
    return add(sqlite_to_blob_literal(stored, false, false));
}

// Quoted, the decimal text goes into an integer column as the integer.
literal_row& literal_row::count(std::uint64_t value) {
    if (check_ != nullptr) {
        check_->integer(static_cast<std::int64_t>(value));
    }
    return add(sqlite_to_string_literal(std::to_string(value)));
}

literal_row& literal_row::integer(std::uint64_t value) {
    if (check_ != nullptr) {
        check_->integer(static_cast<std::int64_t>(value));
    }
    return add(std::to_string(value));
}

literal_row& literal_row::rank(double value, std::string_view record_kind,
                               const QuillmateUUID& uuid) {
    const std::string literal = fmt::format("{:f}", storable_rank(value, record_kind, uuid));
    if (check_ != nullptr) {
        // What the file holds is what its literal reads as.
        check_->real(std::strtod(literal.c_str(), nullptr));
    }
    return add(literal);
}

literal_row& literal_row::flag(bool value) {
    if (check_ != nullptr) {
        check_->integer(value ? 1 : 0);
    }
    return add(value ? "1" : "0");
}

literal_row& literal_row::row_check() {
    const std::string stored = check_ != nullptr ? check_->finish() : std::string{};
    return add(sqlite_to_blob_literal(stored, false, false));
}

literal_row& literal_row::url(const boost::urls::url& value) {
    return text(url_to_string(value));
}

literal_row& literal_row::string_list(const QuillmateVector<std::string_view>& value) {
    return text(vector_to_json_string(value));
}

literal_row& literal_row::string_map(const QuillmateStringMap<bool>& value) {
    return text(map_to_json_string(value));
}

literal_row& literal_row::string_map(const QuillmateStringMap<std::string_view>& value) {
    return text(map_to_json_string(value));
}

std::string literal_row::finish() {
    text_.push_back(')');
    return std::move(text_);
}

}  // namespace quillmate::internal
