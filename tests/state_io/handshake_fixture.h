// handshake_fixture.h - what the hand-shake scenarios of the state and I/O servers share: the
// driver built for the schedule explorer, clients stamped with their arrival, time moved 1 ms at a
// time, and the live tasks that serve a slot.
#ifndef TESTS_STATE_IO_HANDSHAKE_FIXTURE_H
#define TESTS_STATE_IO_HANDSHAKE_FIXTURE_H

#include <memory>
#include <vector>

#include "driver_fixture.h"
#include "stamped_client.h"

constexpr int kStatePort = 50241;
constexpr int kIoPort = 50242;

class HandshakeTest : public DriverTest {
  protected:
    // The driver of the default build, built for the schedule explorer, on the named robot.
    void boot_sched_driver(const std::string &robot = "default") {
        start_sched_driver(robot);
        ASSERT_TRUE(boot());
        period_ = profile_->state_period_ms;
    }
    // A client connected now; the driver takes it when its tasks next run.
    StampedClient *add(int port) {
        clients_.emplace_back(new StampedClient());
        EXPECT_TRUE(clients_.back()->connect(port));
        return clients_.back().get();
    }
    // A client made now that connects later (in an nxh_at_ms event), drained like the others.
    StampedClient *later() {
        clients_.emplace_back(new StampedClient());
        return clients_.back().get();
    }
    // Moves time 1 ms at a time, taking in what every client received.
    void step(double ms) {
        for (double t = 0; t < ms; t += 1) {
            nxh_advance_ms(1);
            for (auto &c : clients_) {
                c->drain();
            }
        }
    }
    // Live tasks of an entry serving a slot (their second argument).
    static std::vector<int> live_tasks(const char *entry, int slot) {
        std::vector<int> out;
        void *e = nxh_module_symbol(entry);
        for (const auto &t : nxh_tasks()) {
            if (t.entry == e && t.args[1] == slot && t.state != NXH_TASK_ENDED && !t.deleted) {
                out.push_back(t.id);
            }
        }
        return out;
    }

    std::vector<std::unique_ptr<StampedClient>> clients_;
    double period_ = 0;
};

#endif
