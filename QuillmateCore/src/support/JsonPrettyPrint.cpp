#include "support/JsonPrettyPrint.h"

#include <boost/json/serialize.hpp>
#include <sstream>
#include <utility>
#include <vector>

namespace quillmate {

namespace {

// One open container on the printer's stack and the position of the next
// element to print.
struct OpenContainer {
    const boost::json::value* value;
    std::size_t next = 0;
};

void write_indent(std::ostream& out, std::size_t level) {
    for (std::size_t i = 0; i < level; ++i) {
        out << '\t';
    }
}

// Writes a scalar or an empty container whole; returns false for a
// container that has elements and must be opened.
bool write_inline(std::ostream& out, const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            out << "null";
            return true;
        case boost::json::kind::bool_:
            out << (value.get_bool() ? "true" : "false");
            return true;
        case boost::json::kind::int64:
            out << value.get_int64();
            return true;
        case boost::json::kind::uint64:
            out << value.get_uint64();
            return true;
        case boost::json::kind::double_:
            out << value.get_double();
            return true;
        case boost::json::kind::string:
            out << boost::json::serialize(value.get_string());
            return true;
        case boost::json::kind::array:
            if (value.get_array().empty()) {
                out << "[]";
                return true;
            }
            out << "[\n";
            return false;
        case boost::json::kind::object:
            if (value.get_object().empty()) {
                out << "{}";
                return true;
            }
            out << "{\n";
            return false;
    }
    return true;
}

}  // namespace

std::ostream& pretty_print_json(std::ostream& out, const boost::json::value& value) {
    if (write_inline(out, value)) {
        return out;
    }
    std::vector<OpenContainer> stack{{&value}};
    while (!stack.empty()) {
        OpenContainer& top = stack.back();
        const std::size_t level = stack.size();
        const boost::json::value* child = nullptr;
        if (top.value->is_array()) {
            const auto& array = top.value->get_array();
            if (top.next < array.size()) {
                if (top.next > 0) {
                    out << ",\n";
                }
                write_indent(out, level);
                child = &array[top.next++];
            }
        } else {
            const auto& object = top.value->get_object();
            if (top.next < object.size()) {
                if (top.next > 0) {
                    out << ",\n";
                }
                const auto& member = *(object.begin() + top.next++);
                write_indent(out, level);
                out << boost::json::serialize(member.key()) << ": ";
                child = &member.value();
            }
        }
        if (child == nullptr) {
            // All elements written: close the container on its own line.
            out << '\n';
            write_indent(out, level - 1);
            out << (top.value->is_array() ? ']' : '}');
            stack.pop_back();
        } else if (!write_inline(out, *child)) {
            stack.push_back({child});  // invalidates top
        }
    }
    return out;
}

std::string pretty_serialize_json(const boost::json::value& value) {
    std::ostringstream out;
    pretty_print_json(out, value);
    out << "\n" << std::flush;
    return std::move(out).str();
}

}  // namespace quillmate
