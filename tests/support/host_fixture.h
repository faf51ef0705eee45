// host_fixture.h - a simulated controller for one test: LOCKSTEP time, the default robot.
#ifndef TESTS_HOST_FIXTURE_H
#define TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>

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

#endif
