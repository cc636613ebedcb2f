#pragma once
// The application's reporting client: the outbox of this user, and, when the
// setting "problemReportEndpoint" names an HTTPS address, an upload of each
// report as soon as it is queued (and of reports left from earlier runs).
// Nothing starts before the first report is sent.
#include "windows/support/ReportingClient.h"

namespace support {

ReportingClient& applicationReportingClient();

}  // namespace support
