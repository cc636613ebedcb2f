#include "common/ExpansionBenchSupport.h"

#include <absl/time/civil_time.h>

#include <stdexcept>

#include "expansion/ExpansionContext.h"

namespace expansion_bench {

ExpansionBenchEnvironment::ExpansionBenchEnvironment() {
    if (!folder_.isValid()) {
        throw std::runtime_error("no temporary folder for the settings");
    }
    LWDefaults::Options options;
    options.directory = folder_.path();
    options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
    store_ = std::make_unique<LWDefaults>(options);
    store_->loadInitialValues();
    ExpansionContext::resetForTesting();
    ExpansionContext::setStore(store_.get());
    ExpansionServices services;
    services.host = std::make_shared<BenchHost>();
    ExpansionProcessor::setServices(services);
}

ExpansionBenchEnvironment::~ExpansionBenchEnvironment() {
    ExpansionContext::flushPendingSave();
    ExpansionContext::setStore(nullptr);
}

ExpansionRule ruleWithExpansion(const QString& expansion) {
    ExpansionRule rule;
    rule.abbreviation = QStringLiteral("xab");
    rule.expansionString = expansion;
    rule.setName = QStringLiteral("Bench");
    rule.dateLanguage = QStringLiteral("en");
    return rule;
}

absl::Time fixedMoment() {
    absl::TimeZone zone;
    if (!absl::LoadTimeZone("Europe/Berlin", &zone)) {
        throw std::runtime_error("zone data missing for Europe/Berlin");
    }
    return absl::FromCivil(absl::CivilSecond(2024, 2, 29, 12, 34, 56), zone);
}

}  // namespace expansion_bench
