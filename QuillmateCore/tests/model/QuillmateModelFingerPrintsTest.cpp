#include "model/QuillmateModelFingerPrints.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "QuillmateModelTestSupport.h"
#include "model/QuillmateInterning.h"
#include "support/Digest.h"
#include "support/Urls.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

TEST(ModelFingerPrints, KnownValues) {
    QuillmateHost host;
    host.name = "abc";
    EXPECT_EQ(sync_finger_print(host), 0x3e18551e36b96d80ULL);
    QuillmateSet set;
    set.name = "abc";
    EXPECT_EQ(sync_finger_print(set), 0x5770bba8482047bbULL);
    EXPECT_NE(sync_finger_print(set), sync_finger_print(host));
}

TEST(ModelFingerPrints, WhatChangesTheFingerPrint) {
    QuillmateModel model = new_model();
    const QuillmateRule& base = put_rule(model, uuid_of(1), uuid_of(9), "sig");
    struct Case {
        const char* name;
        std::function<void(QuillmateRule&)> change;
        bool changes;
    };
    const std::vector<Case> cases{
        {"uuid and time stamps",
         [](QuillmateRule& r) {
             r.uuid = uuid_of(2);
             r.timestamp = r.base_timestamp = at(77);
         },
         false},
        {"rank, options, flags",
         [](QuillmateRule& r) {
             r.rank = 12;
             r.case_option = QuillmateRuleCaseOption::case_ignore;
             r.enabled = false;
             r.deleted = true;
         },
         false},
        {"description and directory",
         [](QuillmateRule& r) {
             r.extras.set_description("text");
             r.extras.set_database_dir("/elsewhere");
         },
         false},
        {"abbreviation", [](QuillmateRule& r) { r.abbreviation = "Sig"; }, true},
        {"regular expression", [](QuillmateRule& r) { r.abbreviation_is_regex = true; }, true},
        {"expansion", [](QuillmateRule& r) { r.expansion_sha = internal::sha256("other"); }, true},
        {"expansion type",
         [](QuillmateRule& r) { r.expansion_type = QuillmateExpansionType::text_html; }, true},
        {"moved to another set", [](QuillmateRule& r) { r.extras.set_set_uuid(uuid_of(8)); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuillmateRule changed = base;
        c.change(changed);
        EXPECT_EQ(sync_finger_print(changed) != sync_finger_print(base), c.changes);
    }

    QuillmateSet set;
    set.name = "n";
    QuillmateSet other_version = set;
    other_version.rank = 5;
    other_version.timestamp = at(9);
    other_version.deleted = true;
    other_version.case_option = QuillmateRuleCaseOption::case_apply;
    EXPECT_EQ(sync_finger_print(set), sync_finger_print(other_version));
    other_version.external_id = "x";
    EXPECT_NE(sync_finger_print(set), sync_finger_print(other_version));
}

TEST(ModelFingerPrints, RecordsWithoutUuidFindTheirCurrentUuid) {
    QuillmateModel model = new_model();
    QuillmateVariable variable;
    variable.uuid = uuid_of(1);
    variable.scope = "placeholders";
    variable.name = "greeting";
    variable.value = "hello";
    model.variables.emplace(variable.uuid, variable);
    QuillmateHost tombstone;
    tombstone.uuid = uuid_of(2);
    tombstone.name = "old host";
    tombstone.deleted = true;
    model.hosts.emplace(tombstone.uuid, tombstone);

    QuillmateFingerPrintMap map = make_sync_finger_print_map(model);
    EXPECT_EQ(map.size(), 2u);

    QuillmateVariable incoming = variable;  // arrives without UUID, new value
    incoming.uuid = QuillmateUUID{};
    incoming.value = "changed";
    const std::uint64_t finger_print = sync_finger_print(incoming);
    EXPECT_EQ(generate_uuid_with_finger_print(map, finger_print), uuid_of(1));
    // Handed out once per reading: the second equal record gets a new UUID.
    const QuillmateUUID second = generate_uuid_with_finger_print(map, finger_print);
    EXPECT_NE(second, uuid_of(1));
    EXPECT_FALSE(second.get().is_nil());

    QuillmateHost host;
    host.name = "old host";
    EXPECT_EQ(generate_uuid_with_finger_print(map, sync_finger_print(host)), uuid_of(2));
    EXPECT_TRUE(map.empty());
}

TEST(ModelFingerPrints, EmptyModelGivesNewUuids) {
    QuillmateFingerPrintMap map = make_sync_finger_print_map(new_model());
    EXPECT_TRUE(map.empty());
    const QuillmateUUID a = generate_uuid_with_finger_print(map, 42);
    const QuillmateUUID b = generate_uuid_with_finger_print(map, 42);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.get().version(), boost::uuids::uuid::version_random_number_based);
}

TEST(ModelFingerPrints, OtherKinds) {
    QuillmateSetSubscription subscription;
    subscription.name = "feed";
    subscription.subscription_url = url_from_string("https://example.com/a.qmpubset");
    QuillmateSetSubscription moved = subscription;
    moved.subscription_url = url_from_string("https://example.com/b.qmpubset");
    moved.check_interval_secs = 60;
    EXPECT_NE(sync_finger_print(subscription), sync_finger_print(moved));

    QuillmateDataExtension extension;
    extension.key = "k";
    extension.user_id = "u";
    QuillmateDataExtension revalued = extension;
    revalued.value = "{\"a\":1}";
    revalued.reference_uuid = uuid_of(3);
    EXPECT_EQ(sync_finger_print(extension), sync_finger_print(revalued));
    revalued.user_id = "v";
    EXPECT_NE(sync_finger_print(extension), sync_finger_print(revalued));
}

}  // namespace
}  // namespace quillmate
