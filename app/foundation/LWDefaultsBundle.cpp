// The default values built into the application, with the two tables the
// store reads at start: "translate" (current key -> key of an older version)
// and "import" (other applications' settings to take over on the first
// launch: {"suite": name, "keys": {own key: their key}}). Other parts of the
// application add the keys they read here.
#include <QJsonDocument>

#include "foundation/LWDefaults.h"
#include "foundation/LWDefaultsFile.h"

namespace {

// Quick expansion is on and updates are looked for weekly unless the user
// says otherwise: the settings window shows these, and the output and the
// update checks read them.
constexpr char builtInDefaults[] = R"json({
    "shellScriptTimeout": "5",
    "QuickExpansion": "1",
    "updateInterval": "2",
    "translate": {},
    "import": []
})json";

}  // namespace

std::optional<QVariantMap> LWDefaults::builtInDefaultValues() {
    const LWDefaultsFile::Decoded decoded = LWDefaultsFile::decode(QByteArray(builtInDefaults));
    if (!decoded.problems.isEmpty()) {
        return std::nullopt;
    }
    return decoded.values;
}
