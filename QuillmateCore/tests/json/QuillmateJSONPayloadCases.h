#pragma once
// Verifier cases kept as fixtures: each file under data/json/payloads holds
// an array of {"name", "document", "errors"}, where "errors" lists the
// expected error lines without their final newline.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

#include "JSONTestSupport.h"

namespace quillmate::test {

struct PayloadCase {
    std::string name;
    boost::json::value document;
    std::string errors;  // the lines joined, each ending with a newline
};

inline std::vector<PayloadCase> load_payload_cases(const std::string& file_name) {
    const std::string text = read_file(json_fixture_dir() / "payloads" / file_name);
    const boost::json::value all = boost::json::parse(text);
    std::vector<PayloadCase> cases;
    for (const boost::json::value& entry : all.as_array()) {
        PayloadCase c;
        c.name = std::string(entry.at("name").as_string());
        c.document = entry.at("document");
        for (const boost::json::value& line : entry.at("errors").as_array()) {
            c.errors += std::string(line.as_string()) + "\n";
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace quillmate::test
