// test_interpolation.cpp - how trajectory points become pulse increments: the cubic between two
// points that meets position and velocity at both ends, sampled on the interpolation grid with
// the leftover time of one point carried into the next, exact positions at the points, one or two
// groups, the seven-axis joint order, axes that do not exist; and the add-to-queue side of a full
// queue, of a controller that stops being ready, and of a queue clear or stop that overtakes the
// point being interpolated.
//
// The driver is booted on a simulated controller and brought into trajectory mode with its own
// motion-control handler. Points are handed to the driver's point handlers with the driver's
// Controller record on a module task, and each stored point is interpolated at once with the
// driver's Ros_MotionServer_JointTrajDataToIncQueue, as the group's add-to-queue task does. All of
// a trajectory is queued in one go, before the interpolation clock ticks again; then the
// increment-move task of a connected motion client sends it to the robot, one period per tick, and
// the move log shows the pulses of every tick.
//
// The expected motion is computed here on its own: per segment the cubic Hermite polynomial of the
// two points' positions and velocities, in double precision, evaluated at the grid times (every
// 4 ms after the start of the trajectory) and at the last point's time, and turned into pulses with
// the driver's own conversion on a group record the test builds with Ros_CtrlGroup_Create. The
// robot's position after each tick must equal it to within one pulse (the driver computes in
// single precision), and exactly at a point's time.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "simple_message.h"
#include "tcp_client.h"

namespace {

// The message handlers of the motion port share one signature.
using HandlerFn = decltype(&Ros_MotionServer_JointTrajDataProcess);

using Pulses = std::array<int32_t, 8>;
using Reals = std::array<double, 8>;

constexpr int kPeriodMs = 4;
constexpr uint32_t kWaitingRos = 11120;
constexpr int32_t kRest[8] = {2000, -1500, 800, -400, 300, -700, 1200, 0};
constexpr int32_t kValid = sm::VALID_TIME | sm::VALID_POSITION | sm::VALID_VELOCITY;

// A time in seconds whose milliseconds truncate (toward zero) to ms.
float sec(int ms) { return static_cast<float>((ms >= 0 ? ms + 0.5 : ms - 0.5) / 1000.0); }

// One point of one group as sent: ms is what its time means to the driver.
struct Pt {
    int ms = 0;
    sm::Joints pos{}, vel{};
};

// The position of a trajectory at time t (ms): the point itself at a point's time, else the cubic
// Hermite polynomial of the segment around t. Joints from numAxes on keep the segment's start
// value between points. A point with the time of the one before it is not part of the motion.
Reals trajectory_at(const std::vector<Pt> &pts, int numAxes, double t, bool *atPoint) {
    std::vector<Pt> used;
    for (const Pt &p : pts) {
        if (used.empty() || p.ms > used.back().ms) {
            used.push_back(p);
        }
    }
    Reals out{};
    *atPoint = false;
    for (size_t k = 0; k + 1 < used.size(); k++) {
        const Pt &a = used[k], &b = used[k + 1];
        if (t > b.ms) {
            continue;
        }
        if (t == b.ms) {
            *atPoint = true;
            for (size_t j = 0; j < 8; j++) {
                out[j] = b.pos[j];
            }
            return out;
        }
        const double T = (b.ms - a.ms) / 1000.0, s = (t - a.ms) / (b.ms - a.ms);
        const double h00 = 2 * s * s * s - 3 * s * s + 1, h10 = s * s * s - 2 * s * s + s;
        const double h01 = -2 * s * s * s + 3 * s * s, h11 = s * s * s - s * s;
        for (size_t j = 0; j < 8; j++) {
            out[j] = static_cast<int>(j) < numAxes
                         ? h00 * a.pos[j] + h10 * T * a.vel[j] + h01 * b.pos[j] + h11 * T * b.vel[j]
                         : a.pos[j];
        }
        return out;
    }
    ADD_FAILURE() << "time " << t << " is outside the trajectory";
    return out;
}

// The times the robot reaches with each tick: every period after the start, and the last point.
std::vector<int> reach_times(const std::vector<Pt> &pts) {
    std::vector<int> out;
    const int start = pts.front().ms, end = pts.back().ms;
    for (int t = start + kPeriodMs; t < end; t += kPeriodMs) {
        out.push_back(t);
    }
    out.push_back(end);
    return out;
}

class InterpolationTest : public DriverTest {
  protected:
    // connect: a motion client is connected, so the increment-move task sends what is queued.
    void begin(const std::string &robot, bool connect) {
        ASSERT_NO_FATAL_FAILURE(start_driver(nxh_reference_profile(), robot));
        ASSERT_TRUE(boot());
        controller_ = running_controller();
        ASSERT_NE(nullptr, controller_);

        groups_ = nxh_robot_current().groups;
        for (size_t g = 0; g < groups_.size(); g++) {
            CtrlGroup *copy = create_group(static_cast<int>(g));
            ASSERT_NE(nullptr, copy);
            copies_.push_back(copy);
            Pulses rest{};
            for (int a = 0; a < groups_[g].axes; a++) {
                rest[static_cast<size_t>(a)] = kRest[a] - 300 * static_cast<int32_t>(g);
            }
            rest_.push_back(rest);
            nxh_robot_set_pos(static_cast<int>(g), rest.data());
        }
        if (connect) {
            ASSERT_TRUE(client_.connect_to(nxh_port(50240)));
            ASSERT_TRUE(nxh_run_until([] { return nxh_io_get(11124) == 1; }, 100));
            ASSERT_GE(nxh_task_find(nxh_module_symbol("Ros_MotionServer_IncMoveLoopStart")), 0);
        }
        sm::MotionCtrl start;
        start.command = sm::CMD_START_TRAJ_MODE;
        int32_t result = -1;
        ASSERT_TRUE(handle(sm::motion_ctrl_request(o_, start), MODULE_SYM(Ros_MotionServer_MotionCtrlProcess), &result,
                           30000));
        ASSERT_EQ(sm::RESULT_SUCCESS, result) << "trajectory mode not reached";
        moves_before_ = nxh_move_log().size();
        nxh_console_clear();
    }

    // Runs a handler on a module task; the reply's result and sub-code.
    bool handle(const std::string &bytes, HandlerFn fn, int32_t *result, double max_ms = 1000,
                int32_t *subcode = nullptr) {
        SimpleMsg in = simple_msg_of(bytes), out = simple_msg_filled(0);
        if (nxh_run_as_task([&] { fn(controller_, &in, &out); }, 3, max_ms) != 0) {
            return false;
        }
        sm::MotionReply r = sm::motion_reply(sm::decode(msg_bytes(out, sm::MOTION_REPLY_BYTES), o_));
        *result = r.result;
        if (subcode != nullptr) {
            *subcode = r.subcode;
        }
        return true;
    }

    // ROS positions of group g that convert to exactly these pulses.
    sm::Joints ros_of(int g, const Pulses &pulses) {
        return ros_positions_of(copies_[static_cast<size_t>(g)], pulses);
    }
    // The driver's pulses of ROS positions of group g.
    std::vector<Pulses> pulses_of(int g, const std::vector<Reals> &ros) {
        std::vector<Pulses> out(ros.size());
        auto to_kelb = MODULE_SYM(Ros_CtrlGroup_ConvertToKelbPos);
        EXPECT_EQ(0, nxh_run_as_task(
                         [&] {
                             for (size_t i = 0; i < ros.size(); i++) {
                                 float in[8];
                                 LONG p[8];
                                 for (size_t j = 0; j < 8; j++) {
                                     in[j] = static_cast<float>(ros[i][j]);
                                 }
                                 to_kelb(copies_[static_cast<size_t>(g)], in, p);
                                 for (size_t a = 0; a < 8; a++) {
                                     out[i][a] = p[a];
                                 }
                             }
                         },
                         3, 100));
        return out;
    }

    // A trajectory of group g starting at rest at start_ms: point k at times[k] (ms after the
    // start), each axis swinging with its own amplitude and pace; the velocities are the swing's.
    std::vector<Pt> swing(int g, int start_ms, const std::vector<int> &times) {
        std::vector<Pt> pts;
        Pt first;
        first.ms = start_ms;
        first.pos = ros_of(g, rest_[static_cast<size_t>(g)]);
        pts.push_back(first);
        for (int dt : times) {
            Pt p;
            p.ms = start_ms + dt;
            const double s = dt / 1000.0;
            for (int j = 0; j < groups_[static_cast<size_t>(g)].axes; j++) {
                const double amp = 0.05 + 0.01 * j, w = 3.0 + j; // at most 0.99 rad/s
                p.pos[j] = static_cast<float>(first.pos[j] + amp * std::sin(w * s));
                p.vel[j] = static_cast<float>(amp * w * std::cos(w * s));
            }
            pts.push_back(p);
        }
        return pts;
    }

    sm::JointTrajPt message(int g, int32_t sequence, const Pt &p) {
        sm::JointTrajPt m;
        m.group = g;
        m.sequence = sequence;
        m.valid_fields = kValid;
        m.time = sec(p.ms);
        m.pos = p.pos;
        m.vel = p.vel;
        return m;
    }

    // Hands every message to its handler and interpolates each stored point at once, all on one
    // module task, so the whole trajectory is queued before the next tick. Every reply must be
    // SUCCESS.
    void queue_all(const std::vector<std::string> &messages, HandlerFn fn, const std::vector<int> &groups) {
        auto interpolate = MODULE_SYM(Ros_MotionServer_JointTrajDataToIncQueue);
        std::vector<std::string> bad;
        ASSERT_EQ(0, nxh_run_as_task(
                         [&] {
                             for (size_t i = 0; i < messages.size(); i++) {
                                 SimpleMsg in = simple_msg_of(messages[i]), out = simple_msg_filled(0);
                                 fn(controller_, &in, &out);
                                 std::string raw = msg_bytes(out, sm::MOTION_REPLY_BYTES);
                                 sm::MotionReply r = sm::motion_reply(sm::decode(raw, o_));
                                 if (r.result != sm::RESULT_SUCCESS) {
                                     bad.push_back("message " + std::to_string(i) + ": " + std::to_string(r.result) +
                                                   "/" + std::to_string(r.subcode));
                                 }
                                 for (int g : groups) {
                                     interpolate(controller_, g);
                                 }
                             }
                         },
                         3, 1000))
            << "queueing blocked";
        EXPECT_TRUE(bad.empty()) << bad.front();
    }

    // Lets the robot run the queue to its end.
    void run_out(const std::vector<Pt> &pts) {
        nxh_advance_ms(pts.back().ms - pts.front().ms + 10 * kPeriodMs);
        auto has_data = MODULE_SYM(Ros_MotionServer_HasDataInQueue);
        int queued = -1;
        ASSERT_EQ(0, nxh_run_as_task([&] { queued = has_data(controller_); }, 3, 100));
        ASSERT_EQ(0, queued) << "the queues did not run out";
    }

    // The moves since trajectory mode was reached.
    std::vector<nxh_move_rec> moves() {
        std::vector<nxh_move_rec> all = nxh_move_log();
        return std::vector<nxh_move_rec>(all.begin() + static_cast<long>(moves_before_), all.end());
    }

    static Pulses pulses_in(const nxh_move_rec &m, int g) {
        Pulses out{};
        for (size_t a = 0; a < 8; a++) {
            out[a] = m.grp[g].pos[a];
        }
        return out;
    }

    // Group g's position after each tick against the trajectory at the reach times.
    void expect_path(int g, const std::vector<Pt> &pts, const std::vector<nxh_move_rec> &log) {
        SCOPED_TRACE("group " + std::to_string(g));
        const int numAxes = groups_[static_cast<size_t>(g)].axes;
        const std::vector<int> times = reach_times(pts);
        std::vector<Reals> ros;
        std::vector<bool> exact;
        for (int t : times) {
            bool atPoint = false;
            ros.push_back(trajectory_at(pts, numAxes, t, &atPoint));
            exact.push_back(atPoint);
        }
        const std::vector<Pulses> want = pulses_of(g, ros);
        // One tick per period of the trajectory; the increment-move task may close with a tick
        // that has nothing left to send.
        ASSERT_LE(times.size(), log.size());
        for (size_t i = times.size(); i < log.size(); i++) {
            EXPECT_EQ(Pulses{}, pulses_in(log[i], g)) << "tick " << i + 1 << " is beyond the trajectory";
        }

        Pulses at = rest_[static_cast<size_t>(g)];
        for (size_t i = 0; i < times.size(); i++) {
            SCOPED_TRACE("tick " + std::to_string(i + 1) + ", trajectory time " + std::to_string(times[i]));
            EXPECT_EQ(0, log[i].result);
            if (i > 0) {
                EXPECT_EQ(log[i - 1].tick + 1, log[i].tick) << "the ticks follow each other";
            }
            for (size_t a = 0; a < 8; a++) {
                at[a] += log[i].grp[g].pos[a];
                if (static_cast<int>(a) >= numAxes) {
                    EXPECT_EQ(0, log[i].grp[g].pos[a]) << "axis " << a << " does not exist";
                }
            }
            for (size_t a = 0; a < 8; a++) {
                if (exact[i]) {
                    EXPECT_EQ(want[i][a], at[a]) << "axis " << a << " at a point";
                } else {
                    EXPECT_NEAR(want[i][a], at[a], 1) << "axis " << a;
                }
            }
        }
        int32_t cmd[8];
        nxh_robot_cmd(g, cmd);
        EXPECT_EQ(std::vector<int32_t>(at.begin(), at.end()), std::vector<int32_t>(cmd, cmd + 8))
            << "the robot stands where the moves took it";
    }

    Controller *controller_ = nullptr;
    std::vector<nxh_group_desc> groups_;
    std::vector<CtrlGroup *> copies_;
    std::vector<Pulses> rest_;
    TcpClient client_;
    size_t moves_before_ = 0;
    const sm::Order o_ = sm::native_order();
};

// ---- the grid ------------------------------------------------------------------------------------

struct GridCase {
    const char *name;
    int start_ms;
    std::vector<int> times; // point times after the start
};
void PrintTo(const GridCase &c, std::ostream *os) { *os << c.name; }

class Grid : public InterpolationTest, public ::testing::WithParamInterface<GridCase> {};

// The robot is on the trajectory at every period after its start and ends on the last point, for
// points on and off the grid, points closer together than a period, and a point that lands
// exactly where the shortened first step of its segment ends.
TEST_P(Grid, TicksFollowTheCubicOnTheGrid) {
    ASSERT_NO_FATAL_FAILURE(begin("default", true));
    const std::vector<Pt> pts = swing(0, GetParam().start_ms, GetParam().times);
    std::vector<std::string> messages;
    for (size_t k = 0; k < pts.size(); k++) {
        messages.push_back(sm::joint_traj_pt_request(o_, message(0, static_cast<int32_t>(k), pts[k])));
    }
    ASSERT_NO_FATAL_FAILURE(queue_all(messages, MODULE_SYM(Ros_MotionServer_JointTrajDataProcess), {0}));
    ASSERT_NO_FATAL_FAILURE(run_out(pts));
    expect_path(0, pts, moves());
    EXPECT_TRUE(nxh_console_lines().empty());
}

const GridCase kGridCases[] = {
    {"OffGrid", 0, {10, 20}},         // steps 4, 8, 10 | 12, 16, 20: 10 and 12 go out in one tick
    {"OnGrid", 0, {12, 40, 100}},     // no leftover
    {"OnePointWithinAPeriod", 0, {1}}, // one step to the point
    {"ExactHitOfTheShortStep", 0, {1, 4, 12}}, // 1 leaves 3 ms; the 3 ms step lands on 4 exactly
    {"DensePoints", 0, {1, 2, 3, 9, 30, 31, 47}},
    {"LaterStart", 2500, {7, 50, 51, 96, 133}},
    {"NegativeStart", -1000, {15, 330, 331, 500}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Grid, ::testing::ValuesIn(kGridCases),
                         [](const ::testing::TestParamInfo<GridCase> &i) { return std::string(i.param.name); });

// A point with the time of the one before it is taken, warns and adds nothing to the motion;
// the next segment starts from the earlier point.
TEST_F(InterpolationTest, PointWithTheSameTimeAddsNothing) {
    ASSERT_NO_FATAL_FAILURE(begin("default", true));
    std::vector<Pt> pts = swing(0, 0, {8, 8, 20});
    for (size_t j = 0; j < 6; j++) {
        pts[2].pos[j] += 0.3f; // the repeated point is elsewhere: it must not be used
    }
    std::vector<std::string> messages;
    for (size_t k = 0; k < pts.size(); k++) {
        messages.push_back(sm::joint_traj_pt_request(o_, message(0, static_cast<int32_t>(k), pts[k])));
    }
    ASSERT_NO_FATAL_FAILURE(queue_all(messages, MODULE_SYM(Ros_MotionServer_JointTrajDataProcess), {0}));
    EXPECT_EQ(std::vector<std::string>(
                  {"Warning: Group 0 - Time difference between endTrajData (8) and startTrajData (8) is 0 or less.\r"}),
              [] {
                  std::vector<std::string> out;
                  for (const auto &l : nxh_console_lines()) {
                      out.push_back(l.text);
                  }
                  return out;
              }());
    ASSERT_NO_FATAL_FAILURE(run_out(pts));
    expect_path(0, pts, moves());
}

// ---- joint order, absent axes, several groups -----------------------------------------------------

// A seven-axis arm: ROS joint 2 is controller axis 6. Only joint 2 moves here, so only axis 6
// gets pulses; then the whole arm follows its cubic.
TEST_F(InterpolationTest, SevenAxisJointOrder) {
    ASSERT_NO_FATAL_FAILURE(begin("seven-axis", true));
    std::vector<Pt> pts = swing(0, 0, {40, 80});
    for (size_t k = 1; k < pts.size(); k++) {
        for (size_t j = 0; j < 8; j++) {
            if (j != 2) {
                pts[k].pos[j] = pts[0].pos[j];
                pts[k].vel[j] = 0;
            }
        }
    }
    std::vector<std::string> messages;
    for (size_t k = 0; k < pts.size(); k++) {
        messages.push_back(sm::joint_traj_pt_request(o_, message(0, static_cast<int32_t>(k), pts[k])));
    }
    ASSERT_NO_FATAL_FAILURE(queue_all(messages, MODULE_SYM(Ros_MotionServer_JointTrajDataProcess), {0}));
    ASSERT_NO_FATAL_FAILURE(run_out(pts));
    const std::vector<nxh_move_rec> log = moves();
    int32_t axis6 = 0;
    for (const nxh_move_rec &m : log) {
        for (size_t a = 0; a < 8; a++) {
            if (a != 6) {
                EXPECT_EQ(0, m.grp[0].pos[a]) << "axis " << a;
            }
        }
        axis6 += m.grp[0].pos[6];
    }
    EXPECT_GT(std::abs(axis6), 1000) << "the elbow moved";
    expect_path(0, pts, log);
}

// An axis the group does not have gets no pulses, whatever positions the points give it.
TEST_F(InterpolationTest, AbsentAxesGetNoIncrements) {
    ASSERT_NO_FATAL_FAILURE(begin("default", true));
    std::vector<Pt> pts = swing(0, 0, {20, 37, 60});
    for (size_t k = 1; k < pts.size(); k++) {
        pts[k].pos[6] = 500.0f * k; // one pulse per unit on an axis that does not exist
        pts[k].pos[7] = -70.0f * k;
    }
    std::vector<std::string> messages;
    for (size_t k = 0; k < pts.size(); k++) {
        messages.push_back(sm::joint_traj_pt_request(o_, message(0, static_cast<int32_t>(k), pts[k])));
    }
    ASSERT_NO_FATAL_FAILURE(queue_all(messages, MODULE_SYM(Ros_MotionServer_JointTrajDataProcess), {0}));
    ASSERT_NO_FATAL_FAILURE(run_out(pts));
    const std::vector<nxh_move_rec> log = moves();
    ASSERT_FALSE(log.empty());
    for (const nxh_move_rec &m : log) {
        EXPECT_EQ(0, m.grp[0].pos[6]);
        EXPECT_EQ(0, m.grp[0].pos[7]);
    }
    // The robot part of the path is the cubic; axes 6 and 7 stay where they were.
    for (Pt &p : pts) {
        p.pos[6] = pts[0].pos[6];
        p.pos[7] = pts[0].pos[7];
    }
    expect_path(0, pts, log);
}

// An arm and its linear track in multi-group points: both groups are interpolated on the same
// grid, each along its own cubic, and every tick moves both.
TEST_F(InterpolationTest, TwoGroupsInOneMessage) {
    ASSERT_NO_FATAL_FAILURE(begin("two-groups", true));
    const std::vector<int> times = {10, 21, 50, 64};
    const std::vector<Pt> arm = swing(0, 0, times), track = swing(1, 0, times);
    std::vector<std::string> messages;
    for (size_t k = 0; k < arm.size(); k++) {
        std::vector<sm::JointTrajPtExEntry> entries;
        for (const auto &gp : {std::make_pair(0, &arm), std::make_pair(1, &track)}) {
            const Pt &p = (*gp.second)[k];
            sm::JointTrajPtExEntry e;
            e.group = gp.first;
            e.valid_fields = kValid;
            e.time = sec(p.ms);
            e.pos = p.pos;
            e.vel = p.vel;
            entries.push_back(e);
        }
        messages.push_back(sm::joint_traj_pt_ex_request(o_, static_cast<int32_t>(k), entries));
    }
    ASSERT_NO_FATAL_FAILURE(queue_all(messages, MODULE_SYM(Ros_MotionServer_JointTrajPtFullExProcess), {0, 1}));
    ASSERT_NO_FATAL_FAILURE(run_out(arm));
    const std::vector<nxh_move_rec> log = moves();
    for (const nxh_move_rec &m : log) {
        EXPECT_EQ(3u, m.ctrl_grp) << "both groups in every move";
    }
    expect_path(0, arm, log);
    expect_path(1, track, log);
}

// ---- the producer and a full queue ------------------------------------------------------------------

class ProducerTest : public InterpolationTest {
  protected:
    // Starts group 0 at rest and stores a point 1 s later (250 steps) in the mailbox.
    void store_long_point() {
        pts_ = swing(0, 0, {1000});
        int32_t result = -1;
        ASSERT_TRUE(handle(sm::joint_traj_pt_request(o_, message(0, 0, pts_[0])),
                           MODULE_SYM(Ros_MotionServer_JointTrajDataProcess), &result));
        ASSERT_EQ(sm::RESULT_SUCCESS, result);
        ASSERT_TRUE(handle(sm::joint_traj_pt_request(o_, message(0, 1, pts_[1])),
                           MODULE_SYM(Ros_MotionServer_JointTrajDataProcess), &result));
        ASSERT_EQ(sm::RESULT_SUCCESS, result);
    }
    // Interpolates the mailbox point on a module task of its own, which is still waiting for room
    // in the queue when this returns.
    void start_producer() {
        auto interpolate = MODULE_SYM(Ros_MotionServer_JointTrajDataToIncQueue);
        Controller *controller = controller_;
        bool *done = &done_;
        ASSERT_EQ(1, nxh_run_as_task(
                         [interpolate, controller, done] {
                             interpolate(controller, 0);
                             *done = true;
                         },
                         3, 50));
        ASSERT_FALSE(done_);
    }
    int count() {
        auto fn = MODULE_SYM(Ros_MotionServer_GetQueueCnt);
        int n = -99;
        EXPECT_EQ(0, nxh_run_as_task([&] { n = fn(controller_, 0); }, 3, 100));
        return n;
    }
    int32_t send(int32_t sequence, const Pt &p, int32_t *subcode = nullptr) {
        int32_t result = -1;
        EXPECT_TRUE(handle(sm::joint_traj_pt_request(o_, message(0, sequence, p)),
                           MODULE_SYM(Ros_MotionServer_JointTrajDataProcess), &result, 1000, subcode));
        return result;
    }
    std::vector<Pt> pts_;
    bool done_ = false;
};

// With no one taking from it, the queue fills to 200 entries and the producer waits one period at
// a time for room. When the controller stops being motion-ready (here the robot job stops waiting
// for commands, which also empties the queues), it gives the point up, and the point's trajectory
// is over.
TEST_F(ProducerTest, FullQueueWaitsUntilTheControllerIsNotReady) {
    ASSERT_NO_FATAL_FAILURE(begin("default", false));
    ASSERT_NO_FATAL_FAILURE(store_long_point());
    ASSERT_NO_FATAL_FAILURE(start_producer());
    EXPECT_EQ(200, count());
    const size_t delays = nxh_calls(NXH_FN_TASK_DELAY).size();
    nxh_advance_ms(400);
    EXPECT_FALSE(done_);
    EXPECT_EQ(200, count());
    EXPECT_GE(nxh_calls(NXH_FN_TASK_DELAY).size() - delays, 100u) << "it waits in periods, not in one block";

    nxh_io_set(kWaitingRos, 0);
    ASSERT_TRUE(nxh_run_until([&] { return done_; }, 50));
    EXPECT_EQ(0, count());

    // The job waits again: ready, but the trajectory is over.
    nxh_io_set(kWaitingRos, 1);
    nxh_advance_ms(20);
    int32_t subcode = 0;
    Pt next = pts_[1];
    next.ms += 8;
    EXPECT_EQ(sm::RESULT_INVALID, send(2, next, &subcode));
    EXPECT_EQ(sm::INVALID_SEQUENCE, subcode);
}

// A queue clear (as the status poll makes it) or a stop while the producer waits for room: nothing
// of the old point is queued after it, and the mailbox stays closed until the producer has let go
// of its point; a point taken after that is the one interpolated, and nothing wipes it.
struct Interruption {
    const char *name;
    bool stop; // the stop command; else a clear of all queues
};
void PrintTo(const Interruption &c, std::ostream *os) { *os << c.name; }

class Overtaken : public ProducerTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Overtaken, NothingOfThePointIsQueuedAfterwards) {
    ASSERT_NO_FATAL_FAILURE(begin("default", false));
    ASSERT_NO_FATAL_FAILURE(store_long_point());
    ASSERT_NO_FATAL_FAILURE(start_producer());
    ASSERT_EQ(200, count());

    int32_t result = -1;
    if (GetParam().stop) {
        sm::MotionCtrl stop;
        stop.command = sm::CMD_STOP_MOTION;
        ASSERT_TRUE(handle(sm::motion_ctrl_request(o_, stop), MODULE_SYM(Ros_MotionServer_MotionCtrlProcess), &result,
                           1000));
        EXPECT_EQ(sm::RESULT_SUCCESS, result) << "the producer let go of its point within the stop's wait";
        EXPECT_TRUE(done_);
    } else {
        auto clear = MODULE_SYM(Ros_MotionServer_ClearQ_All);
        ASSERT_EQ(0, nxh_run_as_task([&] { result = clear(controller_); }, 3, 100));
        ASSERT_EQ(TRUE, result);
        EXPECT_FALSE(done_) << "the producer is still asleep";
    }
    EXPECT_EQ(0, count());

    // A new trajectory from where the robot stands.
    Pt start = pts_[0];
    start.ms = 5000;
    ASSERT_EQ(sm::RESULT_SUCCESS, send(0, start));
    Pt next = start;
    next.ms = 5012;
    if (!done_) {
        EXPECT_EQ(sm::RESULT_BUSY, send(1, next)) << "the old point is still held";
        ASSERT_TRUE(nxh_run_until([&] { return done_; }, 2 * kPeriodMs));
    }
    EXPECT_EQ(0, count()) << "the old producer appended after the interruption";
    ASSERT_EQ(sm::RESULT_SUCCESS, send(1, next));

    nxh_advance_ms(5 * kPeriodMs);
    auto interpolate = MODULE_SYM(Ros_MotionServer_JointTrajDataToIncQueue);
    ASSERT_EQ(0, nxh_run_as_task([&] { interpolate(controller_, 0); }, 3, 100));
    EXPECT_EQ(3, count()) << "the new point, 12 ms in three steps";
}

const Interruption kInterruptions[] = {{"QueueClear", false}, {"StopMotion", true}};
INSTANTIATE_TEST_SUITE_P(Cases, Overtaken, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption> &i) { return std::string(i.param.name); });

} // namespace
