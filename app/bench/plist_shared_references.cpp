// Property lists whose objects are shared by reference at every level (60
// levels, each an array referring to the next one `width` times: read by
// copying, it would stand for width^60 values), read at 1x and at 10x the
// size, as a plain property list and as a set archive of NSArrays. Both are
// refused; what counts is that the refusal takes time linear in the file.
// Counters: `ms_1x` and `ms_10x` (medians of processor time) and
// `x_1x`, their ratio (10x over 1x; target: under 15), as the other
// hostile-input benchmarks name it.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include <functional>

#include "common/BenchTiming.h"
#include "foundation/LWPropertyList.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetArchive.h"

namespace {

using bench_rules::median;
using bench_rules::threadCpuNanoseconds;

constexpr int sharedLevels = 60;

QByteArray bigEndianBytes(std::uint64_t value, int width) {
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// A binary property list from its objects' bytes (references 4 bytes wide).
QByteArray binaryPlist(const std::vector<QByteArray>& objects, std::uint64_t root) {
    QByteArray out("bplist00");
    QByteArray table;
    for (const QByteArray& object : objects) {
        table.append(bigEndianBytes(static_cast<std::uint64_t>(out.size()), 4));
        out.append(object);
    }
    const auto tableStart = static_cast<std::uint64_t>(out.size());
    out.append(table);
    out.append(QByteArray(6, '\0')).append('\x04').append('\x04');
    out.append(bigEndianBytes(objects.size(), 8))
        .append(bigEndianBytes(root, 8))
        .append(bigEndianBytes(tableStart, 8));
    return out;
}

QByteArray markerWithCount(unsigned type, std::uint64_t count) {
    QByteArray out(1, static_cast<char>((type << 4) | 0x0F));
    return out.append('\x13').append(bigEndianBytes(count, 8));
}

QByteArray arrayOf(std::uint64_t member, int times) {
    QByteArray out = markerWithCount(0xA, static_cast<std::uint64_t>(times));
    const QByteArray ref = bigEndianBytes(member, 4);
    for (int i = 0; i < times; ++i) {
        out.append(ref);
    }
    return out;
}

QByteArray asciiText(const QByteArray& text) {
    return markerWithCount(0x5, static_cast<std::uint64_t>(text.size())).append(text);
}

QByteArray sharedPlist(int width) {
    std::vector<QByteArray> objects;
    for (int level = 0; level < sharedLevels; ++level) {
        objects.push_back(arrayOf(static_cast<std::uint64_t>(level + 1), width));
    }
    objects.push_back(asciiText("x"));
    return binaryPlist(objects, 0);
}

// "set" is an NSArray whose members are `width` references to the next
// NSArray, 60 levels down.
QByteArray sharedArchive(int width) {
    std::vector<QByteArray> objects;
    auto add = [&objects](const QByteArray& bytes) {
        objects.push_back(bytes);
        return static_cast<std::uint64_t>(objects.size() - 1);
    };
    auto uid = [&add](std::uint32_t value) {
        return add(QByteArray(1, '\x83') + bigEndianBytes(value, 4));
    };
    auto dictionary = [&add](const std::vector<std::uint64_t>& keys,
                             const std::vector<std::uint64_t>& values) {
        QByteArray bytes = markerWithCount(0xD, keys.size());
        for (std::uint64_t k : keys) {
            bytes.append(bigEndianBytes(k, 4));
        }
        for (std::uint64_t v : values) {
            bytes.append(bigEndianBytes(v, 4));
        }
        return add(bytes);
    };
    const std::uint64_t objectsKey = add(asciiText("NS.objects"));
    const std::uint64_t classKey = add(asciiText("$class"));
    std::vector<std::uint64_t> objectList{add(asciiText("$null"))};
    objectList.push_back(dictionary({add(asciiText("$classname"))}, {add(asciiText("NSArray"))}));
    const std::uint64_t classRef = uid(1);
    for (int level = 0; level < sharedLevels; ++level) {
        const std::uint64_t next = uid(static_cast<std::uint32_t>(level + 3));
        const std::uint64_t members =
            level + 1 < sharedLevels ? add(arrayOf(next, width)) : add(arrayOf(0, 0));
        objectList.push_back(dictionary({objectsKey, classKey}, {members, classRef}));
    }
    QByteArray list = markerWithCount(0xA, objectList.size());
    for (std::uint64_t o : objectList) {
        list.append(bigEndianBytes(o, 4));
    }
    const std::uint64_t objectArray = add(list);
    const std::uint64_t top = dictionary({add(asciiText("set"))}, {uid(2)});
    const std::uint64_t root = dictionary(
        {add(asciiText("$archiver")), add(asciiText("$objects")), add(asciiText("$top"))},
        {add(asciiText("NSKeyedArchiver")), objectArray, top});
    return binaryPlist(objects, root);
}

// Times `read` on the 1x and 10x inputs, taking turns.
void measureRatio(benchmark::State& state, const QByteArray& small, const QByteArray& large,
                  const std::function<bool(const QByteArray&)>& read) {
    std::vector<double> smallTimes;
    std::vector<double> largeTimes;
    bool refused = true;
    for (auto _ : state) {
        std::int64_t start = threadCpuNanoseconds();
        refused = !read(small) && refused;
        smallTimes.push_back(static_cast<double>(threadCpuNanoseconds() - start) / 1e6);
        start = threadCpuNanoseconds();
        refused = !read(large) && refused;
        largeTimes.push_back(static_cast<double>(threadCpuNanoseconds() - start) / 1e6);
    }
    if (!refused) {
        state.SkipWithError("a shared-reference list was read instead of refused");
        return;
    }
    state.counters["bytes_1x"] = static_cast<double>(small.size());
    state.counters["bytes_10x"] = static_cast<double>(large.size());
    state.counters["ms_1x"] = median(smallTimes);
    state.counters["ms_10x"] = median(largeTimes);
    state.counters["x_1x"] = median(largeTimes) / median(smallTimes);
}

void BM_SharedReferencePlist(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    measureRatio(state, sharedPlist(width), sharedPlist(10 * width), [](const QByteArray& bytes) {
        return LWPropertyList::read(bytes).value.has_value();
    });
}
BENCHMARK(BM_SharedReferencePlist)->Arg(bench_smoke::size(5000))->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);

void BM_SharedReferenceArchive(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    measureRatio(state, sharedArchive(width), sharedArchive(10 * width),
                 [](const QByteArray& bytes) {
                     return KeyedArchive::decode(bytes, SetArchive::setArchiveLimits()).ok();
                 });
}
BENCHMARK(BM_SharedReferenceArchive)->Arg(bench_smoke::size(5000))->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);

}  // namespace
