#pragma once
// Answers about the application, the machine and the desktop that many parts
// ask: versions and their order, the system's version, hardware, appearance,
// full screen, idle time, Do Not Disturb ranges. Class operations only.
// Questions this system has no source for answer the neutral value (false,
// the empty text, nothing).
#include <QString>
#include <QDBusConnection>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

#include "foundation/system/LWProcess.h"

struct LWSystemVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t fix = 0;
};

class LWUtilities {
  public:
    LWUtilities() = delete;

    // Versions.
    static QString applicationName();
    static QString versionString();
    // The build number (the resource ":/build.nr", UTF-8 digits); 0 when
    // it is missing or no number.
    static int buildNumber();
    static QString plainVersionOf(const QString& text);
    static QString plainVersionString();
    // From VERSION_ID of the os-release file ("12" is 12.0.0, "22.04" is
    // 22.4.0); 0.0.0 for a system that does not number its releases.
    static LWSystemVersion threePartVersion();
    static LWSystemVersion threePartVersionFromOsRelease(const QString& osReleaseText);
    static int decimalSystemVersion();
    // The system version coded in binary-coded decimal as the old system
    // call answered it: two digits of major, one each of minor and fix
    // (12.0.0 is 0x1200; minor and fix above 9 saturate, 10.4.11 is 0x1049);
    // 0 when the system does not number its releases or the major number
    // has more than two digits.
    static std::uint32_t hexSystemVersion();
    static std::uint32_t hexVersionOf(const LWSystemVersion& version);
    static QString systemVersionString();
    // -1, 0 or 1: 5.2 < 5.3p1 < 5.3d1 < 5.3a1 < 5.3b1 < 5.3b10 < 5.3f1 < 5.3 < 5.3.1.
    static int compareVersionWithVersion(const QString& first, const QString& second);

    // A date "year-month-day" in the user's locale, short style, no time;
    // the empty text when the date cannot be read.
    static QString localizedDateString(const QString& yearMonthDay);

    // System level tests. Their thresholds are toolkit version numbers of
    // another desktop's releases; every release of this one has what they
    // guard (dark appearance, the newer status item), so it counts as the
    // newest level the tests know and the "or newer" tests hold.
    static constexpr double toolkitVersionNumber = 2299;
    static bool toolkitVersionAtLeast(double threshold, double version = toolkitVersionNumber);
    static bool pantherOrOlder();
    static bool leopardOrNewer();
    static bool snowleopardOrNewer();
    static bool lionOrNewer();
    static bool mountainLionOrNewer();
    static bool mavericksOrNewer();
    static bool yosemiteOrNewer();
    static bool elCapitanOrNewer();
    static bool sierraOrNewer();
    static bool highSierraOrNewer();
    static bool mojaveOrNewer();
    static bool catalinaOrNewer();
    static bool bigSurOrNewer();
    static bool montereyOrNewer();
    static bool venturaOrNewer();

    // Machine and process facts.
    static std::optional<QString> uniqueComputerID();
    static QString computerModel();
    static QString processorType();
    static QString processorTypeLetter();
    static bool rosettaMode() { return false; }
    static bool debugging();
    static bool runningFromDistributionDisk() { return false; }
    static bool installationMode();
    static QString resolvedAlias(const QString& path) { return path; }

    // Desktop state.
    static bool darkAppearance();
    static bool darkMenuTheme() { return darkAppearance(); }
    static bool reducedTransparency() { return false; }
    static bool displayIsZoomed() { return false; }
    static bool fullScreenMode();
    static double idleTime();
    // Do Not Disturb as the desktop's notification server tells it: its
    // "Inhibited" property (org.freedesktop.Notifications on the session
    // bus), asked at most every few seconds. Never waits for the server: an
    // answer older than the freshness sends the question again and the last
    // answer stands until the new one comes through the application's event
    // loop (false before the first). False without a session bus, or with a
    // server that does not publish it.
    static bool doNotDisturbMode();
    // The notification server's last answer; none before the first came.
    static std::optional<bool> lastNotificationServerAnswer();
    // Asks this bus instead of the session bus (tests); forgets the answer
    // kept so far and one still on its way.
    static void setNotificationBusForTesting(const std::optional<QDBusConnection>& bus);
    static constexpr int kDoNotDisturbFreshnessMilliseconds = 3000;
    // Whether the current local time lies in the range of minutes of the day
    // (end excluded, crossing midnight when end < start). Missing or
    // non-integer bounds answer false.
    static bool currentTimeInDNDRangeStartMinutesEndMinutes(const QVariant& start,
                                                            const QVariant& end);
    static bool minuteInDNDRange(int nowMinutes, long long start, long long end);
    static QString fileSystemTypeFor(const QString& path);
    static bool wasLaunchedByProcess(const QString&) { return false; }
    static bool wasLaunchedAsLoginItem() { return false; }
    // Secure keyboard input is another client's active keyboard grab here:
    // the flag is 1 while one holds (with the focused window's process as
    // the holder when it names one, since the server does not name the
    // grabbing client), 0 when none does, and -1 with nothing when there is
    // no desktop to ask.
    static std::optional<std::vector<pid_t>> secureInputHolderPIDs(int* flag);
    static std::optional<std::vector<LWProcess::Pointer>> secureInputProcesses();

    // Makes the front application lose and regain activation through the
    // helper application, which the launcher seam starts (it answers false
    // when there is none to start).
    static void launchMicro(bool flag);
    static void setMicroLauncher(std::function<bool()> launcher);

    // The update check passes its URLs through here; every system here takes
    // https, so the URL stays as it is.
    static QString safeHTTPS(const QString& url) { return url; }
};
