#include "expansion/ExpansionTrustGate.h"

#include "model/SetTrust.h"

namespace ExpansionTrustGate {

void applyTrust(ExpansionRule& rule) {
    rule.trusted = SetTrust::isTrusted(rule.setUUID);
}

}  // namespace ExpansionTrustGate
