// The key tunnel's queue on the simulated desktop: what it holds, what it
// lets through and when; the X server's side is in keystroke2_x11.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "keystroke/LWTapTunnel.h"
#include "platform/sim/EventTunnelSim.h"

using keystroke::LWTapTunnel;
using platform::TunnelEvent;
using platform::sim::EventTunnelSim;

namespace {

TunnelEvent tunnelKey(std::uint32_t keycode, bool down, int device = 3) {
    return {down ? TunnelEvent::Kind::KeyDown : TunnelEvent::Kind::KeyUp, device, keycode};
}

TunnelEvent tunnelButton(std::uint32_t button, bool down, int device = 5) {
    return {down ? TunnelEvent::Kind::ButtonDown : TunnelEvent::Kind::ButtonUp, device, button};
}

struct SimTunnel {
    SimTunnel() {
        auto owned = std::make_unique<EventTunnelSim>(window);
        desktop = owned.get();
        tunnel = std::make_unique<LWTapTunnel>(std::move(owned));
    }
    std::vector<TunnelEvent> window;
    EventTunnelSim* desktop = nullptr;
    std::unique_ptr<LWTapTunnel> tunnel;
};

}  // namespace

TEST(TapTunnel, HoldsEverythingAndLetsTheOldestThroughOneAtATime) {
    SimTunnel sim;
    ASSERT_EQ(sim.tunnel->enable(), QString());
    const std::vector<TunnelEvent> typed = {tunnelKey(38, true), tunnelKey(38, false), tunnelButton(1, true),
                                            tunnelButton(1, false), tunnelKey(39, true, 4)};
    for (const TunnelEvent& event : typed)
        sim.desktop->type(event);
    EXPECT_TRUE(sim.desktop->delivered.empty());
    EXPECT_EQ(sim.tunnel->heldEventCount(), typed.size());
    sim.tunnel->logEventQueue();

    for (std::size_t i = 0; i < typed.size(); ++i) {
        sim.tunnel->postNextEvent();
        ASSERT_EQ(sim.desktop->delivered.size(), i + 1);
        EXPECT_EQ(sim.desktop->delivered[i], typed[i]);
    }
    // Nothing held: nothing happens, and the tunnel still holds.
    sim.tunnel->postNextEvent();
    EXPECT_EQ(sim.desktop->delivered.size(), typed.size());
    EXPECT_TRUE(sim.tunnel->isEnabled());
}

TEST(TapTunnel, DisablingLetsTheRestThroughInOrderAndFreesTheDevices) {
    SimTunnel sim;
    ASSERT_EQ(sim.tunnel->enable(), QString());
    sim.desktop->type(tunnelKey(38, true));
    sim.desktop->type(tunnelKey(38, false));
    sim.desktop->type(tunnelKey(39, true));
    sim.tunnel->postNextEvent();
    // Sent before the grab ended, read only as it ends: after the held ones.
    sim.desktop->inFlight = {tunnelKey(39, false)};
    sim.tunnel->disable();
    EXPECT_FALSE(sim.tunnel->isEnabled());
    EXPECT_EQ(sim.tunnel->heldEventCount(), 0u);
    EXPECT_EQ(sim.desktop->delivered, (std::vector<TunnelEvent>{tunnelKey(38, true), tunnelKey(38, false),
                                                                 tunnelKey(39, true), tunnelKey(39, false)}));
    sim.desktop->type(tunnelKey(40, true));
    EXPECT_EQ(sim.desktop->delivered.back(), tunnelKey(40, true));
    EXPECT_EQ(sim.tunnel->heldEventCount(), 0u);
}

TEST(TapTunnel, ReleasingTheTunnelLetsItsHeldEventsThrough) {
    SimTunnel sim;
    ASSERT_EQ(sim.tunnel->enable(), QString());
    sim.desktop->type(tunnelKey(38, true));
    sim.desktop->type(tunnelKey(38, false));
    sim.tunnel.reset();
    EXPECT_EQ(sim.window, (std::vector<TunnelEvent>{tunnelKey(38, true), tunnelKey(38, false)}));
}

TEST(TapTunnel, AKeyboardHeldByAnotherProgramRefusesTheTunnel) {
    SimTunnel sim;
    sim.desktop->keyboardTakenByOther = true;
    const QString reason = sim.tunnel->enable();
    EXPECT_TRUE(reason.startsWith("Could not create tap")) << reason.toStdString();
    EXPECT_FALSE(sim.tunnel->isEnabled());
    sim.desktop->type(tunnelKey(38, true));
    EXPECT_EQ(sim.desktop->delivered.size(), 1u);
}

TEST(TapTunnel, ANewKeyboardIsTakenIntoTheGrabAndNothingIsQueued) {
    SimTunnel sim;
    ASSERT_EQ(sim.tunnel->enable(), QString());
    sim.desktop->changeDevices();
    EXPECT_EQ(sim.desktop->regrabs, 1);
    EXPECT_EQ(sim.tunnel->heldEventCount(), 0u);
    EXPECT_TRUE(sim.tunnel->isEnabled());
}

TEST(TapTunnel, LeftAloneItLetsEverythingThroughAfterItsTimeLimit) {
    SimTunnel sim;
    sim.tunnel->setTimeLimit(std::chrono::milliseconds(1));
    ASSERT_EQ(sim.tunnel->enable(), QString());
    sim.desktop->type(tunnelKey(38, true));
    sim.desktop->type(tunnelKey(38, false));
    QElapsedTimer timer;
    timer.start();
    while (sim.tunnel->isEnabled() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(sim.tunnel->isEnabled());
    EXPECT_EQ(sim.desktop->delivered, (std::vector<TunnelEvent>{tunnelKey(38, true), tunnelKey(38, false)}));
}
