#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

#include "SystemTestSupport.h"
#include "common/ScopedEnv.h"
#include "foundation/system/LWUtilities.h"

using namespace std::chrono_literals;

namespace {

TEST(VersionOrderTest, ReleasesOrderAfterTheirStages) {
    const char* ordered[] = {"5.2",    "5.3p1", "5.3d1", "5.3a1", "5.3b1",
                             "5.3b10", "5.3f1", "5.3",   "5.3.1"};
    const int count = int(std::size(ordered));
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(LWUtilities::compareVersionWithVersion(QString::fromLatin1(ordered[i]),
                                                             QString::fromLatin1(ordered[j])),
                      expected)
                << ordered[i] << " vs " << ordered[j];
        }
    }
}

TEST(VersionOrderTest, EdgeCases) {
    struct Case {
        const char* first;
        const char* second;
        int order;
    };
    const Case cases[] = {
        {"1.9", "1.10", -1},     {"2.0b3", "2.0", -1},
        {"2.0d5", "2.0a1", -1},  {"2.0f0", "2.0", -1},
        {"2.0x1", "2.0p1", 0},   {"2.0B1", "2.0p1", 0},
        {"10.1d4", "10.1d4", 0}, {"", "0", -1},
        {"1.02", "1.2", 0},      {"99999999999999999999", "99999999999999999998", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LWUtilities::compareVersionWithVersion(QString::fromLatin1(c.first),
                                                         QString::fromLatin1(c.second)),
                  c.order)
            << c.first << " vs " << c.second;
        EXPECT_EQ(LWUtilities::compareVersionWithVersion(QString::fromLatin1(c.second),
                                                         QString::fromLatin1(c.first)),
                  -c.order)
            << c.second << " vs " << c.first;
    }
}

TEST(VersionOrderTest, PlainVersionIsTheLeadingDigitsAndDots) {
    EXPECT_EQ(LWUtilities::plainVersionOf(QStringLiteral("5.3b2")), "5.3");
    EXPECT_EQ(LWUtilities::plainVersionOf(QStringLiteral("12.0.1")), "12.0.1");
    EXPECT_EQ(LWUtilities::plainVersionOf(QStringLiteral("v5")), "");
}

TEST(SystemVersionTest, HexVersionIsBinaryCodedDecimal) {
    struct Case {
        std::uint16_t major, minor, fix;
        std::uint32_t hex;
    };
    const Case cases[] = {
        {12, 0, 0, 0x1200}, {10, 4, 11, 0x1049}, {22, 4, 0, 0x2240},
        {3, 19, 1, 0x0391}, {0, 0, 0, 0},        {100, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LWUtilities::hexVersionOf({c.major, c.minor, c.fix}), c.hex)
            << c.major << "." << c.minor << "." << c.fix;
    }
}

TEST(SystemVersionTest, SystemLevelTestsFollowTheirThresholds) {
    EXPECT_FALSE(LWUtilities::pantherOrOlder());
    const bool newer[] = {LWUtilities::leopardOrNewer(),    LWUtilities::snowleopardOrNewer(),
                          LWUtilities::lionOrNewer(),       LWUtilities::mountainLionOrNewer(),
                          LWUtilities::mavericksOrNewer(),  LWUtilities::yosemiteOrNewer(),
                          LWUtilities::elCapitanOrNewer(),  LWUtilities::sierraOrNewer(),
                          LWUtilities::highSierraOrNewer(), LWUtilities::mojaveOrNewer(),
                          LWUtilities::catalinaOrNewer(),   LWUtilities::bigSurOrNewer(),
                          LWUtilities::montereyOrNewer(),   LWUtilities::venturaOrNewer()};
    for (const bool answer : newer)
        EXPECT_TRUE(answer);
    // The fraction counts where a threshold has one.
    EXPECT_FALSE(LWUtilities::toolkitVersionAtLeast(1537.2, 1537.1));
    EXPECT_TRUE(LWUtilities::toolkitVersionAtLeast(1537.2, 1537.2));
}

TEST(SystemVersionTest, LocalizedDateKeepsTheDayAsWritten) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const char* zone : {"UTC", "America/Los_Angeles", "Pacific/Kiritimati"}) {
        app_test::ScopedEnv tz("TZ", zone);
        tzset();
        EXPECT_EQ(LWUtilities::localizedDateString(QStringLiteral("2024-03-05")), "05.03.24")
            << zone;
    }
    tzset();
    EXPECT_EQ(LWUtilities::localizedDateString(QStringLiteral("March 5")), QString());
    QLocale::setDefault(saved);
}

TEST(SystemVersionTest, ReadFromOsRelease) {
    struct Case {
        const char* text;
        int major, minor, fix;
    };
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", 12, 0, 0},
        {"NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", 22, 4, 0},
        {"VERSION_ID=40.1.7\n", 40, 1, 7},
        {"VERSION_ID='3.19.1'\n", 3, 19, 1},
        {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", 0, 0, 0},
        {"VERSION_ID=\"trixie/sid\"\n", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const LWSystemVersion version =
            LWUtilities::threePartVersionFromOsRelease(QString::fromLatin1(c.text));
        EXPECT_EQ(version.major, c.major) << c.text;
        EXPECT_EQ(version.minor, c.minor) << c.text;
        EXPECT_EQ(version.fix, c.fix) << c.text;
    }
    SimulatedDesktop sim;
    sim.system->osRelease = QStringLiteral("VERSION_ID=\"11.0\"\n");
    EXPECT_EQ(LWUtilities::systemVersionString(), "11.0");
    sim.system->osRelease = QStringLiteral("VERSION_ID=\"10.9.5\"\n");
    EXPECT_EQ(LWUtilities::systemVersionString(), "10.9.5");
}

TEST(DoNotDisturbTest, RangesOfMinutes) {
    struct Case {
        int now;
        long long start, end;
        bool inRange;
    };
    const Case cases[] = {
        {23 * 60 + 30, 1320, 420, true},   // 22:00 to 07:00 at 23:30
        {6 * 60 + 59, 1320, 420, true},    // at 06:59
        {7 * 60, 1320, 420, false},        // at 07:00 the range is over
        {21 * 60 + 59, 1320, 420, false},  // before it begins
        {9 * 60, 540, 1020, true},         // a day range includes its start
        {17 * 60, 540, 1020, false},       // and excludes its end
        {23 * 60 + 10, -60, 420, true},    // -60 is read as 1380
        {22 * 60 + 50, -60, 420, false},
        {600, 600, 600, false},  // an empty range
        {30, 1470, 120, true},   // beyond a day wraps around
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LWUtilities::minuteInDNDRange(c.now, c.start, c.end), c.inRange)
            << c.now << " in " << c.start << ".." << c.end;
    }
    // Without a notification server to ask: off.
    LWUtilities::setNotificationBusForTesting(QDBusConnection(QStringLiteral("qm-no-bus")));
    EXPECT_FALSE(LWUtilities::doNotDisturbMode());
    LWUtilities::setNotificationBusForTesting(std::nullopt);
}

TEST(DoNotDisturbTest, CurrentLocalTimeOnTheFakeClock) {
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    {
        SimulatedDesktop sim;
        // The fake clock's wall time starts at a whole hour: advance to 23:30.
        const QDateTime start =
            QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               sim.clock->wallNow().time_since_epoch())
                                               .count(),
                                           QTimeZone::utc());
        const int startMinute = start.time().hour() * 60 + start.time().minute();
        sim.clock->advance(std::chrono::minutes((23 * 60 + 30 - startMinute + 1440) % 1440));
        EXPECT_TRUE(LWUtilities::currentTimeInDNDRangeStartMinutesEndMinutes(1320, 420));
        EXPECT_FALSE(LWUtilities::currentTimeInDNDRangeStartMinutesEndMinutes(420, 1320));
        EXPECT_FALSE(LWUtilities::currentTimeInDNDRangeStartMinutesEndMinutes(QVariant(), 420));
        EXPECT_FALSE(
            LWUtilities::currentTimeInDNDRangeStartMinutesEndMinutes(QStringLiteral("late"), 420));
    }
    if (savedTz.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", savedTz);
    }
    tzset();
}

TEST(MachineFactsTest, ProcessorLettersAndNeutralAnswers) {
    SimulatedDesktop sim;
    struct Case {
        const char* machine;
        const char* type;
        const char* letter;
    };
    const Case cases[] = {{"x86_64", "x86_64", "I"},
                          {"aarch64", "aarch64", "A"},
                          {"armv7l", "armv7l", "A"},
                          {"riscv64", "riscv64", "riscv64"},
                          {"", "?", "?"}};
    for (const Case& c : cases) {
        sim.system->machineName = QString::fromLatin1(c.machine);
        EXPECT_EQ(LWUtilities::processorType(), c.type);
        EXPECT_EQ(LWUtilities::processorTypeLetter(), c.letter);
    }
    sim.system->traced = true;
    EXPECT_TRUE(LWUtilities::debugging());
    int flag = 0;
    EXPECT_FALSE(LWUtilities::secureInputHolderPIDs(&flag).has_value());
    EXPECT_EQ(flag, -1);
    EXPECT_FALSE(LWUtilities::secureInputProcesses().has_value());
    EXPECT_EQ(LWUtilities::safeHTTPS(QStringLiteral("https://example.org/v")),
              "https://example.org/v");
}

TEST(DesktopStateTest, IdleTimeAndFullScreenFromTheDesktop) {
    SimulatedDesktop sim;
    EXPECT_DOUBLE_EQ(LWUtilities::idleTime(), 0.0);
    sim.clock->advance(1500ms);
    EXPECT_DOUBLE_EQ(LWUtilities::idleTime(), 1.5);
    sim.idle->noteInput();
    EXPECT_DOUBLE_EQ(LWUtilities::idleTime(), 0.0);

    sim.desktop->startProcess(sim.app(1101, QStringLiteral("Player")));
    sim.desktop->setActive(1101);
    EXPECT_FALSE(LWUtilities::fullScreenMode());
    sim.desktop->setFullScreen(true);
    EXPECT_TRUE(LWUtilities::fullScreenMode());

    // In full screen the application switch does nothing at all.
    int launches = 0;
    LWUtilities::setMicroLauncher([&launches] {
        ++launches;
        return true;
    });
    LWUtilities::launchMicro(false);
    EXPECT_EQ(launches, 0);
    EXPECT_TRUE(sim.desktop->activations().empty());
    LWUtilities::setMicroLauncher(nullptr);

    // Outside full screen, without a helper to start, the front application
    // is still brought back with its front window.
    sim.desktop->setFullScreen(false);
    LWUtilities::launchMicro(false);
    EXPECT_EQ(sim.desktop->activations(), (std::vector<std::pair<pid_t, bool>>{{1101, true}}));
}

}  // namespace
