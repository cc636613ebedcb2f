#include "model/QuillmateModelFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "QuillmateModelTestSupport.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateModelOrdering.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using namespace quillmate::test;
using Access = QuillmateAccessOption;
using Bytes = std::vector<int>;

// Records are told apart by the last byte of their UUIDs: hosts 0xe1-0xe3
// and the model's own 0xf0, sets 0x1N, rules 0x2N, subscriptions 0x3N,
// variables 0x4N, the extension 0x51; statistics by their rule's byte and
// expansion data by the byte of the rule that refers to it.
constexpr unsigned char own_host = 0xf0;

Digest digest_of(int byte) {
    return internal::sha256(std::string(1, static_cast<char>(byte)));
}

QuillmateModel fixture() {
    QuillmateModel model = new_model(uuid_of(own_host, 0x0f));
    const QuillmateUUID nil;
    for (unsigned char byte : {0xe1, 0xe2, 0xe3}) {
        QuillmateHost host;
        host.uuid = uuid_of(byte, 0x0f);
        model.hosts.emplace(host.uuid, host);
    }
    QuillmateHost own;
    own.uuid = model.host_uuid;
    model.hosts.emplace(own.uuid, own);

    put_set(model, uuid_of(0x11));
    put_set(model, uuid_of(0x12)).access_option = Access::local;
    put_set(model, uuid_of(0x13)).host_uuid = uuid_of(0xe1, 0x0f);  // holds no rules
    put_set(model, uuid_of(0x14)).host_uuid = nil;

    put_rule(model, uuid_of(0x21), uuid_of(0x11), "a").expansion_sha = digest_of(0x21);
    QuillmateRule& deleted = put_rule(model, uuid_of(0x22), uuid_of(0x11), "b");
    deleted.expansion_sha = digest_of(0x22);
    deleted.deleted = true;
    put_rule(model, uuid_of(0x23), uuid_of(0x12), "c").expansion_sha = digest_of(0x23);
    QuillmateRule& unplaced = put_rule(model, uuid_of(0x24), nil, "d");
    unplaced.extras.set_placement(rule_placement_none());
    unplaced.expansion_sha = digest_of(0x24);
    for (int byte : {0x21, 0x22, 0x23, 0x24, 0x99})
        model.expansions[digest_of(byte)].data = "data";

    auto subscription = [&](unsigned char byte, unsigned char set, unsigned char host,
                            Access access) {
        QuillmateSetSubscription record;
        record.uuid = uuid_of(byte);
        record.set_uuid = uuid_of(set);
        record.host_uuid = uuid_of(host, 0x0f);
        record.access_option = access;
        model.subscriptions.emplace(record.uuid, record);
    };
    subscription(0x31, 0x11, own_host, Access::unset);
    subscription(0x32, 0x13, 0xe1, Access::local);
    subscription(0x33, 0x12, 0xe2, Access::synced);

    auto variable = [&](unsigned char byte, unsigned char host, Access access) {
        QuillmateVariable record;
        record.uuid = uuid_of(byte);
        record.host_uuid = uuid_of(host, 0x0f);
        record.access_option = access;
        model.variables.emplace(record.uuid, record);
    };
    variable(0x41, 0xe1, Access::synced);
    variable(0x42, own_host, Access::unset);
    variable(0x43, own_host, Access::local);

    QuillmateDataExtension extension;
    extension.uuid = uuid_of(0x51);
    extension.host_uuid = uuid_of(0xe2, 0x0f);
    model.extensions.emplace(extension.uuid, extension);

    QuillmateStats first;
    first.rule_uuid = uuid_of(0x21);
    first.host_uuid = model.host_uuid;
    QuillmateStats second;
    second.rule_uuid = uuid_of(0x23);
    second.host_uuid = uuid_of(0xe1, 0x0f);
    model.expansion_stats = {first, second};
    return model;
}

struct Summary {
    Bytes hosts, sets, rules, subscriptions, variables, extensions, stats, expansions;
    bool operator==(const Summary&) const = default;
};

template <typename Map>
Bytes bytes_of(const Map& map) {
    Bytes bytes;
    for (const auto& [uuid, record] : map)
        bytes.push_back(uuid.get().data[15]);
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

Summary summarise(const QuillmateModel& model) {
    Summary summary{bytes_of(model.hosts),
                    bytes_of(model.sets),
                    bytes_of(model.rules),
                    bytes_of(model.subscriptions),
                    bytes_of(model.variables),
                    bytes_of(model.extensions),
                    {},
                    {}};
    for (const auto& stats : model.expansion_stats)
        summary.stats.push_back(stats.rule_uuid.get().data[15]);
    for (int byte : {0x21, 0x22, 0x23, 0x24, 0x99}) {
        if (model.expansions.contains(digest_of(byte)))
            summary.expansions.push_back(byte);
    }
    std::sort(summary.stats.begin(), summary.stats.end());
    return summary;
}

void PrintTo(const Summary& s, std::ostream* os) {
    auto list = [os](const char* name, const Bytes& bytes) {
        *os << name << "{";
        for (int b : bytes)
            *os << std::hex << b << " ";
        *os << "} ";
    };
    list("hosts", s.hosts);
    list("sets", s.sets);
    list("rules", s.rules);
    list("subscriptions", s.subscriptions);
    list("variables", s.variables);
    list("extensions", s.extensions);
    list("stats", s.stats);
    list("expansions", s.expansions);
}

QuillmateUUIDSet uuids(std::initializer_list<QuillmateUUID> list) {
    return QuillmateUUIDSet(list.begin(), list.end());
}

TEST(ModelFilters, AccessTests) {
    const QuillmateModel model = new_model();
    struct Case {
        Access access;
        bool set_or_subscription, variable;
    };
    for (const auto& c : std::vector<Case>{{Access::unset, true, false},
                                           {Access::local, false, false},
                                           {Access::synced, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.access));
        QuillmateSet set;
        set.access_option = c.access;
        QuillmateSetSubscription subscription;
        subscription.access_option = c.access;
        QuillmateVariable variable;
        variable.access_option = c.access;
        EXPECT_EQ(set_is_synced(model, set), c.set_or_subscription);
        EXPECT_EQ(subscription_is_synced(model, subscription), c.set_or_subscription);
        EXPECT_EQ(variable_is_synced(model, variable), c.variable);
    }
}

TEST(ModelFilters, ByUuid) {
    const QuillmateModel model = fixture();
    const Summary whole = summarise(model);
    const QuillmateUUID nil;
    struct Case {
        const char* name;
        QuillmateUUIDSet uuids;
        Summary expected;
    };
    const std::vector<Case> cases{
        {"nothing asked: everything", {}, whole},
        {"own host: everything", uuids({model.host_uuid}), whole},
        {"a set: its rules, data, subscriptions, hosts",
         uuids({uuid_of(0x11)}),
         {{own_host}, {0x11}, {0x21, 0x22}, {0x31}, {}, {}, {}, {0x21, 0x22}}},
        {"a rule: its set, subscriptions and statistics",
         uuids({uuid_of(0x21)}),
         {{own_host}, {0x11}, {0x21}, {0x31}, {}, {}, {0x21}, {0x21}}},
        {"a set without rules: no subscriptions",
         uuids({uuid_of(0x13)}),
         {{0xe1}, {0x13}, {}, {}, {}, {}, {}, {}}},
        {"a host: what it owns",
         uuids({uuid_of(0xe1, 0x0f)}),
         {{0xe1}, {0x13}, {}, {0x32}, {0x41}, {}, {0x23}, {}}},
        {"the nil UUID: unplaced rules and sets without host",
         uuids({nil}),
         {{}, {0x14}, {0x24}, {}, {}, {}, {}, {0x24}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summarise(model_filter_by_uuid(model, c.uuids)), c.expected);
    }

    // The shortcut hands back the model's built grouping as it is.
    const auto grouping = rules_by_group(model);
    EXPECT_EQ(model_filter_by_uuid(model, {}).rules_by_group_cache.built(), grouping);
    EXPECT_EQ(model_filter_by_uuid(model, uuids({uuid_of(0x21)})).rules_by_group_cache.built(),
              nullptr);
}

TEST(ModelFilters, SyncedData) {
    const QuillmateModel model = fixture();
    const QuillmateUUID nil;
    // Whatever U holds: subscriptions not local (0x31 unset, 0x33 synced),
    // synced variables (0x41 only), every extension, and their hosts.
    const Bytes subscriptions{0x31, 0x33};
    const Bytes variables{0x41};
    const Bytes extensions{0x51};
    const Bytes hosts{0xe1, 0xe2, own_host};
    struct Case {
        const char* name;
        QuillmateUUIDSet uuids;
        Summary expected;
    };
    const std::vector<Case> cases{
        {"nothing asked", {}, {hosts, {}, {}, subscriptions, variables, extensions, {}, {}}},
        {"own host and every set: the local set left out with its rules, their statistics "
         "and expansion data",
         uuids({model.host_uuid, uuid_of(0x11), uuid_of(0x12), uuid_of(0x13), uuid_of(0x14)}),
         {hosts,
          {0x11, 0x13, 0x14},
          {0x21, 0x22},
          subscriptions,
          variables,
          extensions,
          {0x21},
          {0x21, 0x22}}},
        {"a rule of a local set named by its own UUID stays out",
         uuids({uuid_of(0x23), uuid_of(0x21)}),
         {hosts, {0x11}, {0x21}, subscriptions, variables, extensions, {0x21}, {0x21}}},
        {"a host no kept record names",
         uuids({uuid_of(0xe3, 0x0f)}),
         {hosts, {}, {}, subscriptions, variables, extensions, {}, {}}},
        {"the nil UUID",
         uuids({nil}),
         {hosts, {0x14}, {0x24}, subscriptions, variables, extensions, {}, {0x24}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QuillmateModel result = model_filter_synced_data(model, c.uuids);
        EXPECT_EQ(summarise(result), c.expected);
        EXPECT_EQ(result.string_pool, model.string_pool);
        EXPECT_EQ(result.host_uuid, model.host_uuid);
    }
    EXPECT_EQ(summarise(model), summarise(fixture()));  // the source is unchanged
}

TEST(ModelFilters, SyncedDataLeavesOutExtensionsOfLocalSets) {
    QuillmateModel model = fixture();
    auto attach = [&](unsigned char byte, std::string_view kind, unsigned char reference) {
        QuillmateDataExtension extension;
        extension.uuid = uuid_of(byte);
        extension.host_uuid = model.host_uuid;
        extension.reference_kind = kind;
        extension.reference_uuid = uuid_of(reference);
        model.extensions.emplace(extension.uuid, extension);
    };
    attach(0x52, "QuillmateSet", 0x12);   // the local set
    attach(0x53, "QuillmateRule", 0x23);  // a rule of the local set
    attach(0x54, "QuillmateSet", 0x11);
    attach(0x55, "QuillmateRule", 0x21);
    const QuillmateModel result = model_filter_synced_data(model, uuids({model.host_uuid}));
    EXPECT_EQ(summarise(result).extensions, (Bytes{0x51, 0x54, 0x55}));
}

}  // namespace
}  // namespace quillmate
