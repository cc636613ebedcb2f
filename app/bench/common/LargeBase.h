#pragma once
// Shared by the benchmarks of the program's start on a large base: the CSV
// files a user imports (rules `w<set>x<n>q`, and `brb` in the last set), and
// the core pointed at a base folder, shut down first so that it loads the
// base from its database again.
#include <QString>

namespace bench_large_base {

// A CSV file of `rules` rules named "<name>.csv" in `folder`, with `brb` →
// "be right back" appended when `withBrb`; empty when it cannot be written.
QString csvFile(const QString& folder, const QString& name, int set, int rules, bool withBrb);

// The core shut down and pointed at `folder` (not yet set up).
void useCoreFolder(const QString& folder);

// The core's own set-up and load of the base in `folder`, in this process,
// in milliseconds, the middle of three loads (-1 when it cannot load it); the
// core is shut down again.
double coreLoadMs(const QString& folder);

}  // namespace bench_large_base
