/*
 * Loads a driver module into the simulated controller, boots it and lets a test call the driver's
 * own functions with their real types. A start function comes first, then boot, since the
 * Controller address is read from the arguments of a running task. The calls into the driver run
 * through nxh_run_as_task and hand results back through captured locals, so each has a start value
 * that stands if the call does not end. The free functions at the end build and compare raw
 * message bytes and choose profiles.
 */
#include "driver_fixture.h"

#include <algorithm>
#include <cstring>

void DriverTest::start_driver(const std::string &profile, const std::string &robot,
                              const std::function<void(nxh_config &)> &tweak) {
    start_module(profile, robot, tweak, "velkor.so");
}

void DriverTest::start_sched_driver(const std::string &robot, const std::function<void(nxh_config &)> &tweak) {
    start_module(nxh_reference_profile(), robot, tweak, "velkor_sched.so");
}

ExploreSummary DriverTest::explore(const std::function<void()> &scenario, const ExploreOptions &options) {
    // TearDown is handed over as the clean-up between runs of the scenario, and the test framework
    // calls it too, so it has to bear being called repeatedly.
    return explore_schedules(scenario, [this] { TearDown(); }, explore_budget(options));
}

bool DriverTest::boot(double max_ms) {
    nxh_boot();
    // Either output ends the wait, so true does not yet mean that the driver runs; boot_running
    // checks 11122 for that.
    return nxh_run_until([] { return nxh_io_get(11123) == 1 || nxh_io_get(11127) == 1; }, max_ms);
}

Controller *DriverTest::running_controller() {
    int tid = nxh_task_find(nxh_module_symbol("Ros_Controller_ConnectionServer_Start"));
    nxh_task_info info;
    if (tid < 0 || !nxh_task_info_of(tid, &info)) {
        ADD_FAILURE() << "the driver's connection server does not run";
        return nullptr;
    }
    // The connection server's first task argument is the address of its Controller record.
    return reinterpret_cast<Controller *>(info.args[0]);
}

// The result goes through a pointer because the ASSERT macros need a void function; after a
// failure before the lookup it is null.
void DriverTest::boot_running(Controller **controller, const std::string &profile, const std::string &robot,
                              const std::function<void(nxh_config &)> &tweak) {
    *controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_driver(profile, robot, tweak));
    ASSERT_TRUE(boot());
    ASSERT_EQ(1, nxh_io_get(11122)) << "the driver did not start";
    *controller = running_controller();
    ASSERT_NE(nullptr, *controller);
}

CtrlGroup *DriverTest::create_group(int groupNo, BOOL last, float interpolPeriodMs) {
    auto create = MODULE_SYM(Ros_CtrlGroup_Create);
    CtrlGroup *grp = nullptr;
    EXPECT_EQ(0, nxh_run_as_task([&] { grp = create(groupNo, last, interpolPeriodMs); }, 3, 5000))
        << "Ros_CtrlGroup_Create(" << groupNo << ") did not end";
    if (grp != nullptr) {
        // Remembered so that TearDown frees it; a test must not free the group itself.
        groups_made_.push_back(grp);
    }
    return grp;
}

DriverTest::Pulses DriverTest::pulses_of(CtrlGroup *grp, const sm::Joints &ros) {
    LONG p[8] = {};
    float in[8];
    for (size_t j = 0; j < 8; j++) {
        in[j] = ros[j];
    }
    auto to_kelb = MODULE_SYM(Ros_CtrlGroup_ConvertToKelbPos);
    EXPECT_EQ(0, nxh_run_as_task([&] { to_kelb(grp, in, p); }, 3, 100));
    Pulses out{};
    for (size_t a = 0; a < 8; a++) {
        out[a] = p[a];
    }
    return out;
}

sm::Joints DriverTest::ros_positions_of(CtrlGroup *grp, const Pulses &pulses) {
    LONG twice[8];
    float ros[8] = {};
    for (size_t a = 0; a < 8; a++) {
        // Aims half a pulse beyond each count, away from zero, so that float error cannot tip the
        // way back to the neighbouring count. For 100 this gives 201, halved below to the position
        // of 100.5 pulses, and dropping the fraction yields 100 again; -100 goes through -201
        // likewise. Zero stays zero. The doubled count must fit a LONG.
        twice[a] = pulses[a] == 0 ? 0 : 2 * pulses[a] + (pulses[a] > 0 ? 1 : -1);
    }
    auto to_ros = MODULE_SYM(Ros_CtrlGroup_ConvertToRosPos);
    EXPECT_EQ(0, nxh_run_as_task([&] { to_ros(grp, twice, ros); }, 3, 100));
    sm::Joints out{};
    for (size_t j = 0; j < 8; j++) {
        // Halving the position undoes the doubling only because the conversion is linear.
        out[j] = ros[j] * 0.5f;
    }
    EXPECT_EQ(pulses, pulses_of(grp, out)) << "test set-up: the positions do not convert back";
    return out;
}

std::vector<int> DriverTest::queue_locks() {
    std::vector<int> out;
    for (const nxh_call &c : nxh_calls(NXH_FN_SEM_BCREATE)) {
        out.push_back(sem_ordinal(c));
    }
    return out;
}

int DriverTest::queue_count(Controller *controller, int g) {
    auto count = MODULE_SYM(Ros_MotionServer_GetQueueCnt);
    // Stays as the result if the call does not end.
    int n = -99;
    EXPECT_EQ(0, nxh_run_as_task([&] { n = count(controller, g); }, 3, 10000)) << "the count did not end";
    return n;
}

void DriverTest::queue_one_entry(Controller *controller, int g) {
    auto append = MODULE_SYM(Ros_MotionServer_AddPulseIncPointToQ);
    Incremental_data entry;
    memset(&entry, 0, sizeof entry);
    int ok = 0;
    ASSERT_EQ(0, nxh_run_as_task([&] { ok = append(controller, g, &entry); }, 3, 100));
    ASSERT_EQ(1, ok);
}

void DriverTest::TearDown() {
    if (started_ && !groups_made_.empty()) {
        nxh_run_as_task([&] {
            for (CtrlGroup *grp : groups_made_) {
                nxFree(grp);
            }
        }, 3, 1000);
    }
    // Emptied so that a repeated TearDown does not free the same groups twice.
    groups_made_.clear();
    ParamsLibTest::TearDown();
}

SimpleMsg simple_msg_of(const std::string &bytes) {
    SimpleMsg msg = simple_msg_filled(0);
    // Shorter input leaves the rest of the record zero; longer input is cut at the record's size.
    memcpy(&msg, bytes.data(), std::min(bytes.size(), sizeof msg));
    return msg;
}

SimpleMsg simple_msg_filled(unsigned char byte) {
    SimpleMsg msg;
    memset(&msg, byte, sizeof msg);
    return msg;
}

std::string msg_bytes(const SimpleMsg &msg, size_t n) {
    return std::string(reinterpret_cast<const char *>(&msg), std::min(n, sizeof msg));
}

std::vector<std::string> all_profiles(const ProfilePredicate &pred) {
    std::vector<std::string> out;
    for (const auto &p : nxh_profiles()) {
        // An empty predicate selects every profile; it is tested first because calling an empty
        // std::function throws.
        if (!pred || pred(p)) {
            out.push_back(p.name);
        }
    }
    return out;
}
