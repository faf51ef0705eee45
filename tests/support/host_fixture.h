// host_fixture.h - a simulated controller for one test: LOCKSTEP time, the default robot.
#ifndef TESTS_HOST_FIXTURE_H
#define TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nxh.h"

class HostTest : public ::testing::Test {
  protected:
    // Start the controller; tweak may change the configuration first.
    void start(const std::function<void(nxh_config &)> &tweak = {});
    void TearDown() override;
    nxh_config cfg_;
    bool started_ = false;
};

// A task argument from a pointer or a number.
template <class T> NX_TASK_ARG nxh_arg(T *p) { return reinterpret_cast<NX_TASK_ARG>(p); }
template <class T> NX_TASK_ARG nxh_arg(const T *p) { return reinterpret_cast<NX_TASK_ARG>(p); }
inline NX_TASK_ARG nxh_arg(long v) { return static_cast<NX_TASK_ARG>(v); }

// Ten task arguments of which only the first carries something.
#define NXH_ARG1(a) nxh_arg(a), 0, 0, 0, 0, 0, 0, 0, 0, 0

// A rule for nxh_inject: the next call of fn answers result (and writes err_no, when given, into
// the call's NX_STD_RSP_DATA) and has no other effect. Other fields (times, addresses, port...)
// may be set on what it gives.
nxh_rule failing(nxh_fn fn, int result, int err_no = -1);
// A rule: the next nxCreateTask of the loaded module's task entry entry_symbol fails.
nxh_rule failing_task(const char *entry_symbol);

// A GoogleTest name made of a text: every character but a letter or digit becomes '_'.
std::string test_name_of(const std::string &text);

// The ordinal of the semaphore a logged semaphore call names ("ordinal=N"); -1 when it names none.
int sem_ordinal(const nxh_call &call);

#endif
