#pragma once
// The statistics window's texts, looked up by key. A key without text shows
// as itself, as a missing translation would.
#include <QString>

namespace statistics {

QString localized(const QString& key);
// A pattern with one integer argument ("%lld" or "%d" in the text).
QString localizedWithInteger(const QString& key, long long value);

}  // namespace statistics
