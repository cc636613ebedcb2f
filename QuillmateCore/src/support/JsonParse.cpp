#include "support/JsonParse.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

namespace {

namespace json = boost::json;

// Builds values exactly as the library's own parser does, but stops at the
// first number that overflowed to infinity: the library turns 1e400 into an
// infinite double, which its serializer would then write as the bare word
// Infinity, and no JSON reader accepts that back.
struct FiniteNumberHandler {
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack st;
    bool number_out_of_range = false;

    FiniteNumberHandler(json::storage_ptr sp, unsigned char* buffer, std::size_t size)
        : st(std::move(sp), buffer, size) {}

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }
    bool on_object_end(std::size_t n, json::error_code&) {
        st.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        st.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code& ec) {
        if (!std::isfinite(d)) {
            number_out_of_range = true;
            ec = json::make_error_code(json::error::exponent_overflow);
            return false;
        }
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        st.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

json::parse_options json_parse_options() noexcept {
    json::parse_options options;
    options.max_depth = 32;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    options.allow_invalid_utf8 = false;
    return options;
}

QuillmateResult<json::value> parse_json_text(std::string_view text, json::storage_ptr storage) {
    // The same stack scratch buffer the library's own parse function uses.
    unsigned char scratch[BOOST_JSON_STACK_BUFFER_SIZE];
    json::basic_parser<FiniteNumberHandler> parser(json_parse_options(), json::storage_ptr(),
                                                   scratch, sizeof scratch);
    parser.handler().st.reset(std::move(storage));

    json::error_code ec;
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && consumed < text.size()) {
        ec = json::make_error_code(json::error::extra_data);
    }
    if (ec) {
        if (parser.handler().number_out_of_range) {
            return make_error(QuillmateErrorCode::invalid_argument,
                              std::string(number_out_of_range_message));
        }
        return make_error(QuillmateErrorCode::invalid_argument, ec.message());
    }
    if (!parser.done()) {
        return make_error(QuillmateErrorCode::invalid_argument,
                          json::make_error_code(json::error::incomplete).message());
    }
    return parser.handler().st.release();
}

json::value parse_json_text_logged(std::string_view text, json::storage_ptr storage,
                                   std::string_view type_word) {
    auto parsed = parse_json_text(text, storage);
    if (parsed) {
        return std::move(*parsed);
    }
    QM_LOG_ERROR("parsing {} from JSON failed with error: {}", type_word, parsed.error().message);
    return json::value(json::string(parsed.error().message, std::move(storage)));
}

std::string_view kind_name(json::kind kind) noexcept {
    switch (kind) {
        case json::kind::null:
            return "null";
        case json::kind::bool_:
            return "bool";
        case json::kind::int64:
            return "int64";
        case json::kind::uint64:
            return "uint64";
        case json::kind::double_:
            return "double";
        case json::kind::string:
            return "string";
        case json::kind::array:
            return "array";
        case json::kind::object:
            return "object";
    }
    return "unknown";
}

std::string_view kind_name(const json::value& value) noexcept {
    return kind_name(value.kind());
}

bool contains_non_finite_number(const json::value& value) noexcept {
    // An explicit stack: values built in memory are not bound by the parse
    // depth limit.
    try {
        std::vector<const json::value*> pending{&value};
        while (!pending.empty()) {
            const json::value* current = pending.back();
            pending.pop_back();
            switch (current->kind()) {
                case json::kind::double_:
                    if (!std::isfinite(current->get_double())) {
                        return true;
                    }
                    break;
                case json::kind::array:
                    for (const auto& element : current->get_array()) {
                        pending.push_back(&element);
                    }
                    break;
                case json::kind::object:
                    for (const auto& member : current->get_object()) {
                        pending.push_back(&member.value());
                    }
                    break;
                default:
                    break;
            }
        }
        return false;
    } catch (...) {
        // Out of memory while walking: treat as suspect rather than fail open.
        return true;
    }
}

}  // namespace internal

boost::json::value parse_model_json_string(std::string_view text,
                                           boost::json::storage_ptr storage) {
    return internal::parse_json_text_logged(text, std::move(storage), "QuillmateModel");
}

}  // namespace quillmate
