#pragma once
// Shared pieces of the import tests: a scratch folder with a host database,
// the live model the imports write into, and readers of what they left.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBSchema.h"
#include "import/QuillmateImportFramework.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/Digest.h"
#include "support/TextFiles.h"

namespace quillmate::test {

namespace fs = std::filesystem;

inline fs::path import_data(std::string_view name) {
    return fs::path(QM_TEST_DATA_DIR) / "import" / name;
}

class ImportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillmate_import_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        host_uuid_ = generate_uuid();
        database_dir_ = root_ / "hosts" / uuid_to_string(host_uuid_);
        fs::create_directories(database_dir_);
        ASSERT_TRUE(setup_database_schema(create_empty_database(database_dir_), false));
        model_ = make_empty_model(host_uuid_, std::make_shared<string_pool>());
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(root_, error);
    }

    QuillmateImportTarget target() { return QuillmateImportTarget{model_, database_dir_}; }

    fs::path write_file(std::string_view name, std::string_view content) {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The rule of the set with that abbreviation, or null.
    const QuillmateRule* rule(std::string_view abbreviation) const {
        for (const auto& [uuid, rule] : model_.rules) {
            if (rule.abbreviation == abbreviation)
                return &rule;
        }
        return nullptr;
    }

    std::string expansion(std::string_view abbreviation) const {
        const QuillmateRule* found = rule(abbreviation);
        if (!found)
            return "<no rule>";
        auto data = model_.expansions.find(found->expansion_sha);
        return data == model_.expansions.end() ? "<no data>" : expand_string(data->second.data);
    }

    // What the host database holds, one line per current record version.
    std::vector<std::string> stored_versions() const {
        db_handle db = open_database(database_dir_, true);
        const QuillmateModelMetaData meta = load_model_metadata(db, model_, true);
        std::vector<std::string> lines;
        for (const auto* list : {&meta.sets, &meta.rules}) {
            for (const QuillmateMetaData& entry : *list)
                lines.push_back(uuid_to_string(entry.uuid) + "@" +
                                std::to_string(entry.timestamp.time_since_epoch().count()));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The model's records as comparable lines.
    std::vector<std::string> model_versions() const {
        std::vector<std::string> lines;
        for (const auto& [uuid, set] : model_.sets)
            lines.push_back("set " + uuid_to_string(uuid) + " " + std::string(set.name) +
                            (set.deleted ? " deleted" : ""));
        for (const auto& [uuid, rule] : model_.rules)
            lines.push_back("rule " + uuid_to_string(uuid) + " " + rule.abbreviation + " " +
                            std::to_string(rule.timestamp.time_since_epoch().count()) +
                            (rule.deleted ? " deleted" : "") + (rule.enabled ? "" : " disabled"));
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    fs::path root_;
    QuillmateUUID host_uuid_;
    fs::path database_dir_;
    QuillmateModel model_;
};

}  // namespace quillmate::test
