// test_queue.cpp - the increment queues of a running driver: count, clear, clear-all and the
// has-data test with their queue locks, and the motion port's hand-off, for one build of every
// controller family.
//
// The driver is booted on a simulated controller with two control groups. The test calls the
// module's queue operations with the driver's own Controller record (the first argument of the
// connection-server task) on a module task. Queue locks are held on the test's behalf
// (nxh_sem_hold) to make a lock time out; the time-out is measured in virtual time.
#include <functional>
#include <string>
#include <vector>

#include "driver_fixture.h"

namespace {

class QueueTest : public DriverTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(boot_running(&controller_, GetParam(), "two-groups"));
        lock_ = queue_locks();
        ASSERT_EQ(2u, lock_.size());
        timeout_ms_ = profile_->queue_lock_timeout_ticks * nxh_cfg().tick_ms;
    }
    // Run op on a module task; returns its result and the virtual time it took.
    int run(const std::function<int()> &op, double *took_ms = nullptr) {
        int result = -99;
        double t0 = nxh_now_ms();
        EXPECT_EQ(0, nxh_run_as_task([&] { result = op(); }, 3, timeout_ms_ + 1000));
        if (took_ms != nullptr) {
            *took_ms = nxh_now_ms() - t0;
        }
        return result;
    }
    int count(int g, double *took = nullptr) {
        auto fn = MODULE_SYM(Ros_MotionServer_GetQueueCnt);
        return run([&] { return fn(controller_, g); }, took);
    }
    int clear(int g, double *took = nullptr) {
        auto fn = MODULE_SYM(Ros_MotionServer_ClearQ);
        return run([&] { return fn(controller_, g); }, took);
    }
    int clear_all(double *took = nullptr) {
        auto fn = MODULE_SYM(Ros_MotionServer_ClearQ_All);
        return run([&] { return fn(controller_); }, took);
    }
    int has_data(double *took = nullptr) {
        auto fn = MODULE_SYM(Ros_MotionServer_HasDataInQueue);
        return run([&] { return fn(controller_); }, took);
    }
    // Lock takes since seq, as "ordinal:result".
    std::vector<std::string> takes_since(uint64_t seq) {
        std::vector<std::string> out;
        for (const nxh_call &c : nxh_calls(NXH_FN_SEM_TAKE)) {
            if (c.seq > seq) {
                out.push_back(std::to_string(sem_ordinal(c)) + ":" + std::to_string(c.result));
            }
        }
        return out;
    }
    uint64_t last_seq() {
        std::vector<nxh_call> all = nxh_calls_all();
        return all.empty() ? 0 : all.back().seq;
    }
    Controller *controller_ = nullptr;
    std::vector<int> lock_;
    double timeout_ms_ = 0;
};

} // namespace

// With free locks every operation answers at once, takes each lock once and gives it back.
TEST_P(QueueTest, EmptyQueuesCountZeroAndClearAtOnce) {
    uint64_t seq = last_seq();
    double took = -1;
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(0, count(0, &took));
        EXPECT_EQ(0.0, took);
        EXPECT_EQ(0, count(1));
        EXPECT_EQ(TRUE, clear(0));
        EXPECT_EQ(TRUE, clear(1));
        EXPECT_EQ(TRUE, clear_all(&took));
        EXPECT_EQ(0.0, took);
        EXPECT_EQ(0, has_data());
    }
    std::vector<std::string> takes = takes_since(seq);
    const std::string l0 = std::to_string(lock_[0]) + ":0", l1 = std::to_string(lock_[1]) + ":0";
    const std::vector<std::string> round = {l0, l1, l0, l1, l0, l1, l0, l1};
    std::vector<std::string> expected = round;
    expected.insert(expected.end(), round.begin(), round.end());
    EXPECT_EQ(expected, takes);
    size_t gives = 0;
    for (const nxh_call &c : nxh_calls(NXH_FN_SEM_GIVE)) {
        gives += c.seq > seq ? 1 : 0;
    }
    EXPECT_EQ(takes.size(), gives);
    // Every take used the build's time-out.
    for (const nxh_call &c : nxh_calls(NXH_FN_SEM_TAKE)) {
        if (c.seq > seq) {
            EXPECT_NE(std::string::npos,
                      c.args.find("timeout=" + std::to_string(profile_->queue_lock_timeout_ticks)))
                << c.args;
        }
    }
}

// Group numbers outside 0..numGroup-1 are refused with the group-number text, without a lock.
TEST_P(QueueTest, BadGroupNumbersAreRefused) {
    uint64_t seq = last_seq();
    for (int g : {-1, 2, 1000}) {
        SCOPED_TRACE(g);
        nxh_console_clear();
        EXPECT_EQ(-1, count(g));
        EXPECT_EQ(FALSE, clear(g));
        EXPECT_EQ(2, static_cast<int>(nxh_console_lines().size()));
        EXPECT_GE(nxh_console_find("invalid Group No. (" + std::to_string(g) + ")"), 0);
    }
    EXPECT_TRUE(takes_since(seq).empty());
}

// A count whose lock stays taken gives up after the build's time-out with its text; the lock
// works again once it is free.
TEST_P(QueueTest, CountOfALockedQueueTimesOut) {
    nxh_sem_hold(lock_[1]);
    double took = -1;
    EXPECT_EQ(-1, count(1, &took));
    EXPECT_DOUBLE_EQ(timeout_ms_, took);
    EXPECT_EQ(1, static_cast<int>(nxh_console_lines().size()) -
                     nxh_console_find("ERROR: Unable to access queue count.  Queue is locked up!\r"));
    EXPECT_EQ(0, count(0)) << "the other group's queue is not affected";

    nxh_sem_release(lock_[1]);
    EXPECT_EQ(0, count(1, &took));
    EXPECT_EQ(0.0, took);
}

// A clear whose lock stays taken fails silently, after it has dropped the mailbox point; the
// clear of all groups goes on with the next group and reports the failure.
TEST_P(QueueTest, ClearOfALockedQueueFailsAndClearAllGoesOn) {
    nxh_sem_hold(lock_[0]);
    nxh_console_clear();
    double took = -1;
    EXPECT_EQ(FALSE, clear(0, &took));
    EXPECT_DOUBLE_EQ(timeout_ms_, took);
    EXPECT_TRUE(nxh_console_lines().empty());

    uint64_t seq = last_seq();
    EXPECT_EQ(FALSE, clear_all(&took));
    EXPECT_DOUBLE_EQ(timeout_ms_, took);
    EXPECT_EQ(std::vector<std::string>({std::to_string(lock_[0]) + ":-1", std::to_string(lock_[1]) + ":0"}),
              takes_since(seq));
    EXPECT_TRUE(nxh_console_lines().empty());

    nxh_sem_release(lock_[0]);
    EXPECT_EQ(TRUE, clear_all());
}

// The has-data test stops at the first count that cannot be read: a stuck lock on group 1 is
// seen after group 0 was counted, a stuck lock on group 0 hides group 1.
TEST_P(QueueTest, HasDataReportsTheFirstUnreadableCount) {
    nxh_sem_hold(lock_[1]);
    uint64_t seq = last_seq();
    EXPECT_EQ(-1, has_data());
    EXPECT_EQ(std::vector<std::string>({std::to_string(lock_[0]) + ":0", std::to_string(lock_[1]) + ":-1"}),
              takes_since(seq));
    nxh_sem_release(lock_[1]);

    nxh_sem_hold(lock_[0]);
    seq = last_seq();
    EXPECT_EQ(-1, has_data());
    EXPECT_EQ(std::vector<std::string>({std::to_string(lock_[0]) + ":-1"}), takes_since(seq));
    nxh_sem_release(lock_[0]);
    EXPECT_EQ(0, has_data());
}

INSTANTIATE_TEST_SUITE_P(Families, QueueTest, ::testing::ValuesIn(one_profile_per_family()),
                         profile_test_name);
