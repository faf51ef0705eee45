// driver_fixture.h - the velkor module of one build profile on a simulated controller, and the
// driver's records as a test holds them.
#ifndef TESTS_DRIVER_FIXTURE_H
#define TESTS_DRIVER_FIXTURE_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver_api.h"
#include "explore.h"
#include "params_fixture.h"
#include "simple_message.h"

class DriverTest : public ParamsLibTest {
  protected:
    // Start a controller of the profile's family with the named robot and load the profile's
    // driver module (modules/<profile>/velkor.so). tweak may change the configuration first.
    void start_driver(const std::string &profile, const std::string &robot = "default",
                      const std::function<void(nxh_config &)> &tweak = {});
    // The same with the default profile's module built for the schedule explorer
    // (velkor_sched.so: every access to a shared driver word is a preemption point too).
    void start_sched_driver(const std::string &robot = "default",
                            const std::function<void(nxh_config &)> &tweak = {});
    // explore_schedules (explore.h) with this fixture's TearDown after each run.
    ExploreSummary explore(const std::function<void()> &scenario, const ExploreOptions &options = {});
    // Boot the module (nxUsrRoot) and run until the driver's start-up has finished: the
    // connection server runs (output 11123 set) or the start-up failed (11127 set), within
    // max_ms of virtual time. False when neither happened.
    bool boot(double max_ms = 20000);
    // The Controller record of the booted driver: the first argument of its connection-server
    // task, as of every task the driver creates. nullptr, with a failure, when that task does not
    // run.
    Controller *running_controller();
    // start_driver, boot, and the Controller record of the started driver into *controller: a
    // fatal failure when the start-up did not end with the driver started (output 11122 set) or
    // its connection server does not run (*controller stays nullptr then).
    void boot_running(Controller **controller, const std::string &profile, const std::string &robot = "default",
                      const std::function<void(nxh_config &)> &tweak = {});
    // A group record built by the module's Ros_CtrlGroup_Create on a module task (nullptr when it
    // was not built). The driver keeps its records for the life of the module; the ones a test
    // makes are handed back (nxFree) before the controller goes.
    CtrlGroup *create_group(int groupNo, BOOL last = FALSE, float interpolPeriodMs = 4.0f);
    // Pulses of a group's axes, controller order.
    using Pulses = std::array<int32_t, 8>;
    // The pulses grp's Ros_CtrlGroup_ConvertToKelbPos makes of ROS positions (the first 8), on a
    // module task.
    static Pulses pulses_of(CtrlGroup *grp, const sm::Joints &ros);
    // ROS positions, in the driver's units and joint order, that grp converts to exactly these
    // pulses: made with its Ros_CtrlGroup_ConvertToRosPos half a pulse inside, so single
    // precision cannot tip a value over; a failure when they do not convert back.
    static sm::Joints ros_positions_of(CtrlGroup *grp, const Pulses &pulses);
    // The queue locks: the binary semaphores the start-up made (one per group, in group order),
    // by their ordinal.
    static std::vector<int> queue_locks();
    // Group g's queue count through the driver's Ros_MotionServer_GetQueueCnt, on a module task.
    static int queue_count(Controller *controller, int g);
    // One zero increment appended to group g's queue through the driver's own append, on a module
    // task (nothing drains it while no motion client is connected).
    static void queue_one_entry(Controller *controller, int g);
    void TearDown() override;

  private:
    std::vector<CtrlGroup *> groups_made_;
};

// Room for a Controller that the driver's Ros_Controller_Init fills in, for a test that has the
// driver set up a record of its own instead of booting the module. The record's size differs
// between profiles, so the room is larger than any profile's record; the test never looks
// inside (driver_api.h).
class ControllerRoom {
  public:
    Controller *record() { return reinterpret_cast<Controller *>(bytes_); }

  private:
    alignas(64) unsigned char bytes_[1 << 16] = {};
};

// A SimpleMsg that holds an encoded message's bytes, zero behind them.
SimpleMsg simple_msg_of(const std::string &bytes);
// A SimpleMsg whose every byte is `byte` (to see which bytes a builder wrote).
SimpleMsg simple_msg_filled(unsigned char byte);
// The first n bytes of a SimpleMsg as they lie in memory.
std::string msg_bytes(const SimpleMsg &msg, size_t n = sizeof(SimpleMsg));

// Every build profile of this tree whose settings pass pred (all without one).
std::vector<std::string> all_profiles(const ProfilePredicate &pred = {});

#endif
