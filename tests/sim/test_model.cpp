// The simulated controller's model: I/O image, alarms and the error, servo power, energy-saving
// mode, the robot job, tool, application info and the skill-command channel.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, which replaces malloc's, counts what it holds here.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include "host_fixture.h"
#include "writable_signals.h"

namespace {

constexpr uint32_t ALARM_MAJOR = 50010, ALARM_MINOR = 50011, ALARM_SYSTEM = 50012, ALARM_USER = 50013;
constexpr uint32_t ERROR_IN = 50014, PLAY = 50054, TEACH = 50053, REMOTE = 80011;
constexpr uint32_t OPERATING = 50070, HOLD = 50071, SERVO = 50073, ECO = 50727;
// The stop inputs read 1 in the ready state, so a test presses a stop by setting its input to 0.
constexpr uint32_t ESTOP_EX = 80025, ESTOP_PP = 80026, ESTOP_CTRL = 80027;
constexpr uint32_t WAITING_ROS = 11120, TRAJ_STOPPED = 11121;

// Return value and err_no are kept side by side because they can disagree: an injected rule can
// make a call return 0 while err_no still carries a refusal.
struct std_reply {
    int result;
    USHORT err_no;
};

std_reply servo(int on) {
    NX_SERVO_POWER_SEND_DATA send{};
    send.sServoPower = static_cast<SHORT>(on);
    NX_STD_RSP_DATA rsp{};
    // Preset to a number that no test expects. A call that left err_no unwritten would otherwise
    // pass for success, which is 0.
    rsp.err_no = 0xFFFF;
    int result = nxSetServoPower(&send, &rsp);
    return {result, rsp.err_no};
}

std_reply start_job(const char *name = "INIT_ROS") {
    NX_START_JOB_SEND_DATA send{};
    // At most size - 1 bytes are copied into the zeroed record, so the name always ends in a NUL;
    // a longer name is cut.
    memcpy(send.cJobName, name, std::min(strlen(name), sizeof(send.cJobName) - 1));
    NX_STD_RSP_DATA rsp{};
    rsp.err_no = 0xFFFF;
    int result = nxStartJob(&send, &rsp);
    return {result, rsp.err_no};
}

void write_output(uint32_t addr, uint32_t value) {
    NX_IO_DATA d{addr, value};
    // A failed ASSERT returns from this helper alone; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(0, nxWriteIO(&d, 1));
}

// Servo on and the job waiting for ROS commands, the way a trajectory-mode start gets there.
void bring_to_trajectory_mode() {
    // The order and both waits matter. A start is refused with NX_ERR_SERVO_OFF until the servo
    // input is on, 100 ms after the request, and the job needs another 100 ms before it raises
    // WAITING_ROS. The simulated clock has moved 200 ms when this returns.
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    ASSERT_EQ(0, start_job().result);
    nxh_advance_ms(100);
    ASSERT_EQ(1, nxh_io_get(WAITING_ROS));
}

// Bytes the process holds from the heap (the sanitizers bring their own allocator).
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    // uordblks counts the blocks in use and hblkhd those malloc took by mmap, as it does for large
    // ones. A buffer that grew big enough to be mapped would be missed by the first figure alone.
    return m.uordblks + m.hblkhd;
#endif
}

} // namespace

// ---- I/O image ----------------------------------------------------------------------------------------

TEST_F(HostTest, IoImageStartsReadyForAClient) {
    start();
    // PLAY, REMOTE and the three stop inputs have to read 1 or later servo and job starts would be
    // refused. The last addresses belong to no named input: one that nobody wrote reads 0 and does
    // not fail the batch.
    struct {
        uint32_t addr;
        USHORT value;
    } expected[] = {
        {PLAY, 1},         {TEACH, 0},      {REMOTE, 1},       {ESTOP_EX, 1}, {ESTOP_PP, 1},
        {ESTOP_CTRL, 1},   {SERVO, 0},      {OPERATING, 0},    {HOLD, 0},     {ALARM_MAJOR, 0},
        {ALARM_USER, 0},   {ERROR_IN, 0},   {ECO, 0},          {81702, 0},    {WAITING_ROS, 0},
        {1000050, 0},      {4000000000u, 0},
    };
    const int n = sizeof expected / sizeof expected[0];
    NX_IO_INFO addrs[n];
    USHORT values[n];
    for (int i = 0; i < n; i++) {
        addrs[i].ulAddr = expected[i].addr;
        // Prefilled with a value that no row expects, so an entry the read skipped would show.
        values[i] = 0x7777;
    }
    ASSERT_EQ(0, nxReadIO(addrs, values, n));
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(expected[i].value, values[i]) << "address " << expected[i].addr;
    }
}

TEST_F(HostTest, IoWritesLandWholeOrNotAtAll) {
    start();
    NX_IO_DATA batch[2] = {{1000010, 0x12345}, {11124, 1}};
    ASSERT_EQ(0, nxWriteIO(batch, 2));
    EXPECT_EQ(0x2345, nxh_io_get(1000010)) << "a value is cut to 16 bits";
    EXPECT_EQ(1, nxh_io_get(11124));

    nxh_rule rule;
    rule.fn = NXH_FN_WRITE_IO;
    // The rule matches the second entry alone. A write that stored entries as it went would
    // already have put 5 into 1000011 by the time it met the fault.
    rule.addr_lo = rule.addr_hi = 11124;
    nxh_inject(rule);
    NX_IO_DATA second[2] = {{1000011, 5}, {11124, 0}};
    EXPECT_NE(0, nxWriteIO(second, 2));
    EXPECT_EQ(0, nxh_io_get(1000011)) << "no entry of a failed batch is written";
    EXPECT_EQ(1, nxh_io_get(11124));
    // The one entry is the first batch's 1; the refused write of 0 leaves no trace in the history.
    ASSERT_EQ(1u, nxh_io_history(11124).size());

    nxh_rule read_rule;
    read_rule.fn = NXH_FN_READ_IO;
    nxh_inject(read_rule);
    NX_IO_INFO addr{11124};
    USHORT value = 0x5A5A;
    EXPECT_NE(0, nxReadIO(&addr, &value, 1));
    EXPECT_EQ(0x5A5A, value) << "a failed read leaves the caller's value";
}

// Reads across pages of the image (256 addresses each, made on the first write) and the call
// log's text of each batch (shared by the batches that repeat): every value comes back, an
// address next to a set one still reads 0, and no batch is logged with another batch's addresses.
TEST_F(HostTest, IoBatchesReadWhatWasWrittenAndLogTheirOwnAddresses) {
    start();
    // 10239 is the last address of one page (39 * 256 + 255) and 10240 the first of the next, so
    // the two neighbours land on different pages. 4294967295 and 0 are the ends of the 32-bit
    // range.
    NX_IO_DATA set[] = {{10239, 3}, {10240, 4}, {4294967295u, 5}, {0, 6}};
    ASSERT_EQ(0, nxWriteIO(set, 4));
    // 4294967040 is 255 below 4294967295 and opens the same page. That page exists by now, so its
    // 0 comes from an unset entry and not from a missing page.
    NX_IO_INFO first[] = {{10238}, {10239}, {10240}, {10241}, {4294967295u}, {0}, {4294967040u}};
    USHORT values[7];
    ASSERT_EQ(0, nxReadIO(first, values, 7));
    EXPECT_EQ((std::vector<USHORT>{0, 3, 4, 0, 5, 6, 0}), std::vector<USHORT>(values, values + 7));

    // 40 different one-address batches between two reads of the first: more batches than the
    // log keeps texts for, so some of them replace each other's.
    std::vector<std::string> expected = {"n=7 10238,10239,10240,10241,4294967295,0,4294967040"};
    for (uint32_t a = 1; a <= 40; a++) {
        NX_IO_INFO one{a * 1000};
        // For a = 1 this logs "n=1 1000" and the pair below logs "n=2 1,1000", so the two texts
        // share an address but differ in count. With the first batch, its repeat and the empty
        // one, 83 texts are expected.
        ASSERT_EQ(0, nxReadIO(&one, values, 1));
        expected.push_back("n=1 " + std::to_string(a * 1000));
        NX_IO_INFO two[] = {{a}, {a * 1000}};
        ASSERT_EQ(0, nxReadIO(two, values, 2));
        expected.push_back("n=2 " + std::to_string(a) + "," + std::to_string(a * 1000));
    }
    ASSERT_EQ(0, nxReadIO(first, values, 7));
    expected.push_back(expected.front());
    // An empty batch succeeds and is logged with its count and no address list.
    ASSERT_EQ(0, nxReadIO(first, values, 0));
    expected.push_back("n=0");

    std::vector<std::string> logged;
    for (const nxh_call &c : nxh_calls(NXH_FN_READ_IO)) {
        logged.push_back(c.args);
    }
    ASSERT_GE(logged.size(), expected.size());
    // The tail alone is compared, so reads logged before the test's own do not matter. The size
    // check above keeps this iterator from running past the beginning.
    logged.erase(logged.begin(), logged.end() - static_cast<long>(expected.size()));
    EXPECT_EQ(expected, logged);
}

// The module's I/O writes of every signal share one log of log_limit entries. A client that writes
// every writable signal, again and again, costs no more memory than one that writes a single
// signal as often; each signal's history reads back its own writes in order, the newest log_limit
// of them when it alone overflows the log, and only those among the log's last log_limit writes
// when others write too.
TEST_F(HostTest, IoWriteHistoryStaysBoundedWhateverSignalsAreWritten) {
    constexpr size_t kLimit = 1000;
    start([](nxh_config &cfg) {
        // A small limit lets 1500 writes overflow the log and keeps the expected entries easy to
        // work out.
        cfg.log_limit = kLimit;
        cfg.model_auto = false; // no model reaction to the outputs written
    });
    const WritableSignals writable = current_family_writable_signals();
    std::vector<uint32_t> signals = writable.bits;
    for (uint32_t m : writable.registers) {
        // A register's I/O address is its number plus 1000000; the bits are listed by address
        // already.
        signals.push_back(1000000 + m);
    }
    // The count is well above kLimit, so a single round over the signals overflows the log by
    // itself.
    ASSERT_EQ(7216u, signals.size());
    for (uint32_t a : signals) {
        nxh_io_set(a, 0); // the image's pages exist before the measurement (no write history)
    }
    auto write_all = [](const std::vector<NX_IO_DATA> &writes) {
        // The writes run inside a task, and a result of 0 means that it ran to its end. A task
        // still waiting when its time is over gives 1, as in the skill-command test further down.
        ASSERT_EQ(0, nxh_run_as_task([&] {
                      for (NX_IO_DATA d : writes) {
                          ASSERT_EQ(0, nxWriteIO(&d, 1));
                      }
                  },
                  3, 10000));
    };

    // One signal, written more often than the log keeps: the newest kLimit writes, in order.
    const uint32_t one = signals.front();
    std::vector<NX_IO_DATA> same_signal;
    for (size_t i = 0; i < kLimit + 500; i++) {
        same_signal.push_back(NX_IO_DATA{one, static_cast<ULONG>(i)});
    }
    write_all(same_signal);
    std::vector<nxh_io_write> history = nxh_io_history(one);
    ASSERT_EQ(kLimit, history.size());
    for (size_t i = 0; i < kLimit; i++) {
        // The values run from 0 to 1499 and the oldest 500 have been pushed out, so entry 0 holds
        // 500 and entry 999 holds 1499.
        ASSERT_EQ(500 + i, history[i].value) << "entry " << i;
    }

    // Every signal, three times over: as many writes, spread over 7216 signals. (The list is made
    // before the heap is measured.)
    std::vector<NX_IO_DATA> every_signal;
    for (ULONG round = 1; round <= 3; round++) {
        for (uint32_t a : signals) {
            // A register gets the round number 1, 2, 3, while a bit gets 1, 0, 1, which keeps it
            // to values a bit can take.
            every_signal.push_back(NX_IO_DATA{a, a >= 1000000 ? round : round % 2});
        }
    }
    history = {};
    write_all(same_signal); // every log the writes touch is full now, at its own size
    // The baseline is taken with the log full from a single signal, so what is measured next is
    // the cost of spreading the writes and not of filling the log.
    const size_t one_signal_heap = heap_in_use();
    write_all(every_signal);
    const size_t every_signal_heap = heap_in_use();
    // The allowance is too small for storage per signal: even 3 bytes for each of the 7216 signals
    // would make 21648, above the 16384 granted here.
    EXPECT_LT(every_signal_heap, one_signal_heap + 16 * 1024)
        << "the write history grew by " << (every_signal_heap - one_signal_heap) << " bytes";
    // The log now ends with the last 1000 writes of round 3. The first signal's latest write lies
    // 7216 entries from the end and is gone. The last signal's is the final entry, while its
    // writes of rounds 1 and 2 have been pushed out.
    EXPECT_TRUE(nxh_io_history(one).empty()) << "its writes were all older than the log's last " << kLimit;
    ASSERT_EQ(1u, nxh_io_history(signals.back()).size());
    EXPECT_EQ(3, nxh_io_history(signals.back()).front().value);

    // Two signals in turn, 600 writes each: each keeps its writes among the last kLimit, in order.
    const uint32_t a = 27010, b = 1000123;
    std::vector<NX_IO_DATA> two_signals;
    for (ULONG i = 1; i <= 600; i++) {
        // The value ranges do not overlap, 1 to 600 for a and 1001 to 1600 for b, so an entry
        // filed under the wrong signal would show.
        two_signals.push_back(NX_IO_DATA{a, i});
        two_signals.push_back(NX_IO_DATA{b, 1000 + i});
    }
    write_all(two_signals);
    for (uint32_t addr : {a, b}) {
        history = nxh_io_history(addr);
        ASSERT_EQ(500u, history.size()) << addr;
        for (size_t i = 0; i < history.size(); i++) {
            // Of the 1200 writes the oldest 200 are gone, 100 from each signal. The first one kept
            // is therefore 101 for a and 1101 for b, and each has 500 left.
            ASSERT_EQ((addr == a ? 101 : 1101) + i, history[i].value) << addr << " entry " << i;
        }
    }
}

// ---- alarms and errors ------------------------------------------------------------------------------------

TEST_F(HostTest, EachAlarmClassSetsItsOwnInput) {
    start();
    // The inputs stand in the numeric order of nxh_alarm_class, because cls both indexes this
    // array and is cast to the class.
    const uint32_t inputs[4] = {ALARM_MAJOR, ALARM_MINOR, ALARM_SYSTEM, ALARM_USER};
    for (int cls = 0; cls < 4; cls++) {
        nxh_alarm_raise(1000 + cls, 0, static_cast<nxh_alarm_class>(cls), false);
        for (int other = 0; other < 4; other++) {
            EXPECT_EQ(other == cls ? 1 : 0, nxh_io_get(inputs[other])) << "class " << cls;
        }
        // The next round expects this class's input at 0, so the alarm has to be gone before
        // another class is raised.
        nxh_alarm_reset_all();
        EXPECT_EQ(0, nxh_io_get(inputs[cls]));
    }
}

TEST_F(HostTest, AlarmCodeResetAndCancelFollowTheActiveList) {
    start();
    // Five alarms are raised on purpose, one more than the four entries checked in the alarm code
    // record. 1002 is the sticky one, which decides what the reset further down leaves behind.
    ASSERT_EQ(0, nxSetAlarm(8004, "VELKOR FAILED TO CREATE TASK", 4));
    nxh_alarm_raise(1001, 11, NXH_ALARM_MINOR, false);
    nxh_alarm_raise(1002, 12, NXH_ALARM_SYSTEM, true);
    nxh_alarm_raise(1003, 13, NXH_ALARM_MINOR, false);
    nxh_alarm_raise(1004, 14, NXH_ALARM_MINOR, false);
    nxh_error_raise(4100, 7);
    EXPECT_EQ(1, nxh_io_get(ALARM_USER));
    EXPECT_EQ(1, nxh_io_get(ERROR_IN));

    auto log = nxh_alarm_log();
    ASSERT_EQ(1u, log.size()) << "only the module's alarms are in the alarm log";
    EXPECT_EQ(8004, log[0].no);
    EXPECT_EQ("VELKOR FAILED TO CREATE TASK", log[0].text);
    EXPECT_EQ(4, log[0].sub_code);

    NX_ALARM_STATUS_RSP_DATA status{};
    ASSERT_EQ(0, nxGetAlarmStatus(&status));
    // The status adds 2 for an active alarm and 1 for an error. It reads 3 here, 2 once the error
    // is cancelled and 0 after the final reset.
    EXPECT_EQ(3, status.sIsAlarm);

    NX_ALARM_CODE_RSP_DATA code;
    // The pattern keeps a field that the call failed to write from passing for a zero.
    memset(&code, 0x5A, sizeof code);
    ASSERT_EQ(0, nxGetAlarmCode(&code));
    EXPECT_EQ(4100, code.usErrorNo);
    EXPECT_EQ(7, code.usErrorData);
    // The count covers all five active alarms although 1004 finds no room among the entries, which
    // follow the order of raising.
    EXPECT_EQ(5, code.usAlarmNum);
    const USHORT nos[4] = {8004, 1001, 1002, 1003}, data[4] = {4, 11, 12, 13};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(nos[i], code.AlarmData.usAlarmNo[i]) << "entry " << i;
        EXPECT_EQ(data[i], code.AlarmData.usAlarmData[i]) << "entry " << i;
    }

    NX_STD_RSP_DATA rsp{};
    rsp.err_no = 0xFFFF;
    ASSERT_EQ(0, nxResetAlarm(&rsp));
    EXPECT_EQ(0, rsp.err_no);
    EXPECT_EQ(0, nxh_io_get(ALARM_USER));
    EXPECT_EQ(0, nxh_io_get(ALARM_MINOR));
    EXPECT_EQ(1, nxh_io_get(ALARM_SYSTEM)) << "a sticky alarm survives the reset";
    EXPECT_EQ(1, nxh_io_get(ERROR_IN)) << "an alarm reset leaves the error";
    ASSERT_EQ(0, nxGetAlarmCode(&code));
    EXPECT_EQ(1, code.usAlarmNum);
    EXPECT_EQ(1002, code.AlarmData.usAlarmNo[0]);
    // The record was not refilled before this read, so this entry held 1001 from the first one.
    // The 0 shows that entries past the count are cleared.
    EXPECT_EQ(0, code.AlarmData.usAlarmNo[1]);

    // The cancel takes away the error alone; the sticky alarm is still active, hence the status of
    // 2.
    ASSERT_EQ(0, nxCancelError(&rsp));
    EXPECT_EQ(0, nxh_io_get(ERROR_IN));
    ASSERT_EQ(0, nxGetAlarmStatus(&status));
    EXPECT_EQ(2, status.sIsAlarm);
    ASSERT_EQ(0, nxGetAlarmCode(&code));
    EXPECT_EQ(0, code.usErrorNo);

    // Unlike nxResetAlarm, this reset takes sticky alarms away too.
    nxh_alarm_reset_all();
    ASSERT_EQ(0, nxGetAlarmStatus(&status));
    EXPECT_EQ(0, status.sIsAlarm);
    EXPECT_EQ(0, nxh_io_get(ALARM_SYSTEM));
}

TEST_F(HostTest, RefusedAlarmCallsChangeNothing) {
    start();
    nxh_alarm_raise(1001, 0, NXH_ALARM_MINOR, false);
    nxh_error_raise(4100, 0);
    // Each function gets a rule of its own. The err_no in it reaches the caller through the
    // standard reply of the first two calls; the other two fill records without one.
    const nxh_fn fns[] = {NXH_FN_RESET_ALARM, NXH_FN_CANCEL_ERROR, NXH_FN_GET_ALARM_STATUS,
                          NXH_FN_GET_ALARM_CODE};
    for (nxh_fn fn : fns) {
        nxh_rule rule;
        rule.fn = fn;
        rule.result = -1;
        rule.err_no = NX_ERR_ALARM;
        nxh_inject(rule);
    }
    NX_STD_RSP_DATA rsp{};
    EXPECT_EQ(-1, nxResetAlarm(&rsp));
    EXPECT_EQ(NX_ERR_ALARM, rsp.err_no);
    // Cleared so that the number left by the refused reset cannot satisfy the check on the cancel.
    rsp.err_no = 0;
    EXPECT_EQ(-1, nxCancelError(&rsp));
    EXPECT_EQ(NX_ERR_ALARM, rsp.err_no);
    EXPECT_EQ(1, nxh_io_get(ALARM_MINOR));
    EXPECT_EQ(1, nxh_io_get(ERROR_IN));

    NX_ALARM_STATUS_RSP_DATA status;
    status.sIsAlarm = 0x55;
    EXPECT_EQ(-1, nxGetAlarmStatus(&status));
    EXPECT_EQ(0x55, status.sIsAlarm) << "a failed status read leaves the record";
    NX_ALARM_CODE_RSP_DATA code;
    memset(&code, 0x5A, sizeof code);
    EXPECT_EQ(-1, nxGetAlarmCode(&code));
    // Two untouched bytes of the 0x5A fill read as 0x5A5A in this 16-bit field.
    EXPECT_EQ(0x5A5A, code.usAlarmNum) << "a failed code read leaves the record";
}

// ---- servo power and energy saving ---------------------------------------------------------------

namespace {

// One state of the controller ahead of a servo-on request. setup runs after start(), and err_no is
// the refusal expected, 0 for none. As setup is a plain function pointer, the rows' lambdas cannot
// capture anything.
struct servo_row {
    const char *name;
    void (*setup)();
    USHORT err_no;
};

// Test names and failure messages show the row's name.
void PrintTo(const servo_row &row, std::ostream *os) { *os << row.name; }

class ServoOn : public HostTest, public ::testing::WithParamInterface<servo_row> {};

const servo_row kServoRows[] = {
    {"ready", [] {}, 0},
    {"minor alarm", [] { nxh_alarm_raise(1, 0, NXH_ALARM_MINOR, false); }, NX_ERR_ALARM},
    {"error", [] { nxh_error_raise(2, 0); }, NX_ERR_ALARM},
    {"pendant e-stop", [] { nxh_io_set(ESTOP_PP, 0); }, NX_ERR_ALARM},
    {"hold", [] { nxh_io_set(HOLD, 1); }, NX_ERR_HOLD_PP},
    {"hold and alarm", [] {
         // Both causes of refusal hold at once, and the expected number shows that the alarm is
         // reported ahead of the hold.
         nxh_io_set(HOLD, 1);
         nxh_alarm_raise(1, 0, NXH_ALARM_SYSTEM, false);
     }, NX_ERR_ALARM},
};

} // namespace

TEST_P(ServoOn, IsRefusedOrComesOnAfterItsDelay) {
    start();
    GetParam().setup();
    std_reply reply = servo(1);
    EXPECT_EQ(GetParam().err_no, reply.err_no);
    EXPECT_EQ(GetParam().err_no == 0 ? 0 : -1, reply.result);
    // An accepted request changes the input later: still 0 at 99 ms, 1 at 100 ms. The refused rows
    // go through the same wait, so a refusal that still scheduled the change would be caught.
    nxh_advance_ms(99);
    EXPECT_EQ(0, nxh_io_get(SERVO));
    nxh_advance_ms(1);
    EXPECT_EQ(GetParam().err_no == 0 ? 1 : 0, nxh_io_get(SERVO));
}

// Row names contain spaces and hyphens, which GoogleTest does not accept in test names, so they go
// through test_name_of first.
INSTANTIATE_TEST_SUITE_P(Model, ServoOn, ::testing::ValuesIn(kServoRows),
                         [](const auto &row) { return test_name_of(row.param.name); });

TEST_F(HostTest, ServoOffEndsEnergySavingAtOnceAndDropsPowerLater) {
    start();
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    nxh_eco(true);
    EXPECT_EQ(1, nxh_io_get(SERVO)) << "energy saving leaves the servo input as it is";
    std_reply reply = servo(0);
    EXPECT_EQ(0, reply.result);
    EXPECT_EQ(0, reply.err_no);
    // The clock has not moved since the request, so energy saving ends within the call itself,
    // while the servo input waits for its delay.
    EXPECT_EQ(0, nxh_io_get(ECO));
    // Switching off takes 20 ms: the input is still 1 at 19 ms and drops with the next
    // millisecond.
    nxh_advance_ms(19);
    EXPECT_EQ(1, nxh_io_get(SERVO));
    nxh_advance_ms(1);
    EXPECT_EQ(0, nxh_io_get(SERVO));
}

TEST_F(HostTest, LatestServoRequestWins) {
    start();
    ASSERT_EQ(0, servo(1).result);
    // At 50 ms the on request, due at 100 ms, is still pending. The off request is due at 70 ms,
    // and the wait below runs to 250 ms, past both.
    nxh_advance_ms(50);
    ASSERT_EQ(0, servo(0).result);
    nxh_advance_ms(200);
    EXPECT_EQ(0, nxh_io_get(SERVO)) << "an on request overtaken by an off request never lands";
}

// ---- the robot job ----------------------------------------------------------------------------------------

namespace {

// A job name to start and the state to start it in. setup runs once the servo is on, so a row that
// needs it off has to switch it off itself; err_no is 0 where the start should succeed.
struct job_row {
    const char *name;
    const char *job;
    void (*setup)();
    USHORT err_no;
};

void PrintTo(const job_row &row, std::ostream *os) { *os << row.name; }

class JobStart : public HostTest, public ::testing::WithParamInterface<job_row> {};

// Every row starts with the servo on; rows with two faults pin the order of the checks.
const job_row kJobRows[] = {
    {"ready", "INIT_ROS", [] {}, 0},
    {"unknown job", "INIT_ROSX", [] {}, NX_ERR_JOB_NOT_FOUND},
    {"unknown job in teach", "OTHER", [] { nxh_io_set(PLAY, 0); }, NX_ERR_JOB_NOT_FOUND},
    {"teach", "INIT_ROS", [] { nxh_io_set(PLAY, 0); }, NX_ERR_WRONG_MODE},
    {"local", "INIT_ROS", [] { nxh_io_set(REMOTE, 0); }, NX_ERR_WRONG_MODE},
    {"local with alarm", "INIT_ROS", [] {
         // Local mode and an alarm together: the mode is the one reported.
         nxh_io_set(REMOTE, 0);
         nxh_alarm_raise(1, 0, NXH_ALARM_MINOR, false);
     }, NX_ERR_WRONG_MODE},
    {"minor alarm", "INIT_ROS", [] { nxh_alarm_raise(1, 0, NXH_ALARM_MINOR, false); }, NX_ERR_ALARM},
    {"error", "INIT_ROS", [] { nxh_error_raise(1, 0); }, NX_ERR_ALARM},
    {"external e-stop", "INIT_ROS", [] { nxh_io_set(ESTOP_EX, 0); }, NX_ERR_ALARM},
    {"hold with alarm", "INIT_ROS", [] {
         // The alarm is reported ahead of the hold, as for the servo request.
         nxh_io_set(HOLD, 1);
         nxh_alarm_raise(1, 0, NXH_ALARM_USER, false);
     }, NX_ERR_ALARM},
    {"hold", "INIT_ROS", [] { nxh_io_set(HOLD, 1); }, NX_ERR_HOLD_PP},
    {"hold with servo off", "INIT_ROS", [] {
         nxh_io_set(HOLD, 1);
         // The start must come after the 20 ms in which servo power drops, or the row would not
         // have its second fault. The hold is still the one reported.
         servo(0);
         nxh_advance_ms(20);
     }, NX_ERR_HOLD_PP},
    {"servo off", "INIT_ROS", [] {
         servo(0);
         nxh_advance_ms(20);
     }, NX_ERR_SERVO_OFF},
    {"energy saving", "INIT_ROS", [] { nxh_eco(true); }, NX_ERR_SERVO_OFF},
    {"already running", "INIT_ROS", [] { start_job(); }, NX_ERR_IN_OPERATION},
};

} // namespace

// Taken together, the rows with two faults fix this order: job name, then mode, then alarm, error
// or stop, then hold, then servo power. Swapping two neighbouring checks in the model changes the
// err_no of one of those rows.
TEST_P(JobStart, ChecksInOrder) {
    start();
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    GetParam().setup();
    // The "already running" row starts the job in its setup. Its second start is refused, yet
    // OPERATING has to stay 1, so the refusal alone does not tell what the input should read.
    bool running_before = nxh_io_get(OPERATING) != 0;
    std_reply reply = start_job(GetParam().job);
    EXPECT_EQ(GetParam().err_no, reply.err_no);
    EXPECT_EQ(GetParam().err_no == 0 ? 0 : -1, reply.result);
    EXPECT_EQ(GetParam().err_no == 0 || running_before ? 1 : 0, nxh_io_get(OPERATING));
    // Refused starts are logged as well, along with their result. The last entry is the one looked
    // at because the "already running" row has logged an earlier start from its setup.
    auto starts = nxh_job_log();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(GetParam().job, starts.back().name);
    EXPECT_EQ(reply.result, starts.back().result);
}

INSTANTIATE_TEST_SUITE_P(Model, JobStart, ::testing::ValuesIn(kJobRows),
                         [](const auto &row) { return test_name_of(row.param.name); });

// The operator's start of INIT_ROS at the controller: the same refusals as the module's
// nxStartJob, the same start, but no SDK call and no entry in the module's job log.
std::vector<job_row> operator_rows() {
    std::vector<job_row> rows;
    for (const job_row &row : kJobRows) {
        // The operator's start takes no job name, so the rows about an unknown job have nothing to
        // test here.
        if (std::string(row.job) == "INIT_ROS") {
            rows.push_back(row);
        }
    }
    return rows;
}

// A fixture of its own gives this test its own list of rows. Instantiated on JobStart, the list
// would also run ChecksInOrder a second time.
class OperatorJobStart : public JobStart {};

TEST_P(OperatorJobStart, RefusesLikeTheModulesStartAndIsNoSdkCall) {
    start();
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    GetParam().setup();
    const bool running_before = nxh_io_get(OPERATING) != 0;
    // Both counts are taken after setup, since the "already running" row makes an SDK start there.
    // The test looks for no increase and not for empty logs.
    const size_t calls = nxh_calls(NXH_FN_START_JOB).size(), starts = nxh_job_log().size();
    // Raised beforehand so that an accepted start has something to clear.
    nxh_io_set(TRAJ_STOPPED, 1);
    // The refusal number is the return value here and not part of a reply record; 0 means the job
    // has started.
    EXPECT_EQ(GetParam().err_no, nxh_job_operator_start());
    EXPECT_EQ(GetParam().err_no == 0 || running_before ? 1 : 0, nxh_io_get(OPERATING));
    EXPECT_EQ(calls, nxh_calls(NXH_FN_START_JOB).size());
    EXPECT_EQ(starts, nxh_job_log().size());
    if (GetParam().err_no == 0) {
        EXPECT_EQ(0, nxh_io_get(TRAJ_STOPPED)) << "the job resets the stop flag when it starts";
        // The delay until the job waits for ROS is the same 100 ms as after the module's own
        // start.
        nxh_advance_ms(99);
        EXPECT_EQ(0, nxh_io_get(WAITING_ROS));
        nxh_advance_ms(1);
        EXPECT_EQ(1, nxh_io_get(WAITING_ROS));
    }
}

INSTANTIATE_TEST_SUITE_P(Model, OperatorJobStart, ::testing::ValuesIn(operator_rows()),
                         [](const auto &row) { return test_name_of(row.param.name); });

TEST_F(HostTest, JobWaitsForRosAfterItsDelayAndEndsAtTheTickAfterStop) {
    start();
    nxh_io_set(TRAJ_STOPPED, 1); // left over from an earlier trajectory mode
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    ASSERT_EQ(0, start_job().result);
    EXPECT_EQ(1, nxh_io_get(OPERATING));
    EXPECT_EQ(0, nxh_io_get(TRAJ_STOPPED)) << "the job resets the stop flag when it starts";
    nxh_advance_ms(99);
    EXPECT_EQ(0, nxh_io_get(WAITING_ROS));
    nxh_advance_ms(1);
    EXPECT_EQ(1, nxh_io_get(WAITING_ROS));

    // Now 200 ms; interpolation ticks fall every 4 ms, the next at 204 ms.
    write_output(TRAJ_STOPPED, 1);
    // The job notices the flag at a tick and not at the write. At 203 ms it still runs and waits;
    // the tick at 204 ms ends both.
    nxh_advance_ms(3);
    EXPECT_EQ(1, nxh_io_get(OPERATING));
    EXPECT_EQ(1, nxh_io_get(WAITING_ROS));
    nxh_advance_ms(1);
    EXPECT_EQ(0, nxh_io_get(OPERATING));
    EXPECT_EQ(0, nxh_io_get(WAITING_ROS));
    EXPECT_EQ(1, nxh_io_get(TRAJ_STOPPED)) << "the stop flag stays until the next start";

    // The flag is still 1 at this point. If the start did not clear it, the job would end at its
    // next tick and the two checks after the 100 ms would fail.
    ASSERT_EQ(0, start_job().result) << "a second trajectory mode can start the job again";
    nxh_advance_ms(100);
    EXPECT_EQ(1, nxh_io_get(OPERATING));
    EXPECT_EQ(1, nxh_io_get(WAITING_ROS));
}

namespace {

// An event that hits a running job, and whether it takes the job down. setup has no place here
// because each row begins in trajectory mode.
struct stop_row {
    const char *name;
    void (*event)();
    bool job_ends;
};

void PrintTo(const stop_row &row, std::ostream *os) { *os << row.name; }

class JobStop : public HostTest, public ::testing::WithParamInterface<stop_row> {};

const stop_row kStopRows[] = {
    {"servo off request", [] { servo(0); }, true},
    {"major alarm", [] { nxh_alarm_raise(1, 0, NXH_ALARM_MAJOR, false); }, true},
    {"external e-stop", [] { nxh_io_set(ESTOP_EX, 0); }, true},
    {"controller e-stop", [] { nxh_io_set(ESTOP_CTRL, 0); }, true},
    {"minor alarm", [] { nxh_alarm_raise(1, 0, NXH_ALARM_MINOR, false); }, false},
    {"hold", [] { nxh_io_set(HOLD, 1); }, false},
};

} // namespace

TEST_P(JobStop, EndsTheJobAndServoOnlyForItsCauses) {
    start();
    bring_to_trajectory_mode();
    GetParam().event();
    // 20 ms is the servo-off delay, so the servo input has just dropped in the "servo off request"
    // row.
    nxh_advance_ms(20);
    // Job, waiting flag and servo are expected to fall together or stay together. A minor alarm
    // and a hold, which would refuse a new start, leave a running job alone.
    int still = GetParam().job_ends ? 0 : 1;
    EXPECT_EQ(still, nxh_io_get(OPERATING));
    EXPECT_EQ(still, nxh_io_get(WAITING_ROS));
    EXPECT_EQ(still, nxh_io_get(SERVO));
}

INSTANTIATE_TEST_SUITE_P(Model, JobStop, ::testing::ValuesIn(kStopRows),
                         [](const auto &row) { return test_name_of(row.param.name); });

TEST_F(HostTest, JobThatNeverGetsReady) {
    start([](nxh_config &c) { c.job_ready_delay_ms = NXH_NEVER; });
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    ASSERT_EQ(0, start_job().result);
    // This is a hundred times the 100 ms after which the job is ready in the other tests. The
    // start was accepted and the job counts as running, but it does not reach its wait.
    nxh_advance_ms(10000);
    EXPECT_EQ(1, nxh_io_get(OPERATING));
    EXPECT_EQ(0, nxh_io_get(WAITING_ROS));
}

TEST_F(HostTest, RawModeAnswersCallsWithoutChangingInputs) {
    start([](nxh_config &c) { c.model_auto = false; });
    // With the model on, this hold would refuse the servo request below with NX_ERR_HOLD_PP.
    nxh_io_set(HOLD, 1);
    EXPECT_EQ(0, servo(1).err_no) << "no refusal in RAW mode";
    EXPECT_EQ(0, start_job("NO_SUCH_JOB").err_no);
    EXPECT_EQ(0, nxSetAlarm(8001, "Speed FB enabled, reboot now.", 10));
    write_output(TRAJ_STOPPED, 1);
    // The wait is far beyond the model's delays of 20 and 100 ms, so a change that was merely
    // postponed would appear.
    nxh_advance_ms(1000);
    for (uint32_t addr : {SERVO, OPERATING, WAITING_ROS, ALARM_USER}) {
        EXPECT_EQ(0, nxh_io_get(addr)) << "address " << addr;
    }
    // The module's calls are still recorded in the job and alarm logs, even though none of them
    // moved an input.
    EXPECT_EQ(1u, nxh_job_log().size());
    EXPECT_EQ(1u, nxh_alarm_log().size());
    nxh_alarm_raise(5, 0, NXH_ALARM_MINOR, false);
    EXPECT_EQ(1, nxh_io_get(ALARM_MINOR)) << "the test's own actions still set inputs";
}

TEST_F(HostTest, SwitchingToRawCancelsPendingModelChanges) {
    start();
    ASSERT_EQ(0, servo(1).result);
    // No time has passed since the request, so its change, due at 100 ms, is still pending when
    // the model is switched off.
    nxh_model_auto(false);
    nxh_advance_ms(500);
    EXPECT_EQ(0, nxh_io_get(SERVO));
}

TEST_F(HostTest, InjectedServoAndJobRefusalsCarryTheirErrorNumber) {
    start();
    nxh_rule servo_rule;
    servo_rule.fn = NXH_FN_SET_SERVO_POWER;
    servo_rule.result = -1;
    servo_rule.err_no = NX_ERR_SERVO_OFF;
    nxh_inject(servo_rule);
    std_reply reply = servo(1);
    EXPECT_EQ(-1, reply.result);
    EXPECT_EQ(NX_ERR_SERVO_OFF, reply.err_no);
    // 200 ms is past the servo-on delay, so an injected refusal that still scheduled the change
    // would show.
    nxh_advance_ms(200);
    EXPECT_EQ(0, nxh_io_get(SERVO));

    // The servo rule was used up by the call above, so this request reaches the model and gives
    // the job start a live servo.
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    nxh_rule job_rule;
    job_rule.fn = NXH_FN_START_JOB;
    // The call returns 0 but its reply carries an error number. The model takes that for a refusal
    // and does not start the job, so a caller has to look at both values.
    job_rule.result = 0;
    job_rule.err_no = NX_ERR_MASTER_JOB;
    nxh_inject(job_rule);
    reply = start_job();
    EXPECT_EQ(0, reply.result);
    EXPECT_EQ(NX_ERR_MASTER_JOB, reply.err_no);
    EXPECT_EQ(0, nxh_io_get(OPERATING));
    ASSERT_EQ(1u, nxh_job_log().size());
    // The job log keeps the return value, which is 0 even though the job did not start.
    EXPECT_EQ(0, nxh_job_log()[0].result);
}

// ---- tool and application info ----------------------------------------------------------------------

TEST_F(HostTest, ToolAndApplicationInfoAreKept) {
    start();
    // -1 stands for a group whose tool has not been set; 0 would be mistaken for a tool number.
    EXPECT_EQ(-1, nxh_tool(0));
    NX_SET_TOOL_NO_SEND_DATA tool{};
    tool.sRobotNo = 8;
    tool.sToolNo = 63;
    NX_STD_RSP_DATA rsp{};
    EXPECT_EQ(0, nxSetToolNo(&tool, &rsp));
    EXPECT_EQ(63, nxh_tool(8));
    EXPECT_EQ(-1, nxh_tool(0)) << "tools are kept per group id";

    NX_APPINFO_SEND_DATA info;
    memset(&info, 'x', sizeof info); // reserved is never written by the module
    memset(info.AppName, 'A', sizeof info.AppName); // a full field has no NUL
    strcpy(info.Version, "v1.9.12");
    strcpy(info.Comment, "ROS-I driver");
    EXPECT_FALSE(nxh_app_info().reported);
    EXPECT_EQ(0, nxApplicationInfoNotify(&info, &rsp));
    nxh_app_info_rec got = nxh_app_info();
    EXPECT_TRUE(got.reported);
    // The name fills all 32 bytes, so a reader that relied on a NUL would run on into whatever
    // follows the field. The other two texts end at the NUL that strcpy wrote, and the 'x' bytes
    // after it must not show up.
    EXPECT_EQ(std::string(32, 'A'), got.app);
    EXPECT_EQ("v1.9.12", got.version);
    EXPECT_EQ("ROS-I driver", got.comment);
}

// ---- skill commands ----------------------------------------------------------------------------------------

TEST_F(HostTest, SkillReceiveWaitsForACommandOfItsId) {
    start([](nxh_config &c) { c.family = NXH_FAMILY_OLDER; });
    // Static because the listener task is still blocked in its receive after nxh_run_as_task has
    // returned, and it writes to this record later. It also lets the lambdas reach the record
    // without capturing it.
    static NX_SKILL_CMD_DATA rec;
    memset(&rec, 0, sizeof rec);
    auto listen = [] {
        // The listener ends the previous command before it waits for the next. On this first pass
        // there is none, so the end call goes out with the zeroed record.
        nxEndSkillCommandProcess(4, &rec);
        nxReceiveSkillCommand(4, &rec);
    };
    EXPECT_EQ(1, nxh_run_as_task(listen, 3, 50)) << "no command yet: the listener waits";
    nxh_skill_send(5, 0, 1, "ROS-START");
    nxh_advance_ms(10);
    EXPECT_EQ(0, rec.kind) << "a command for id 5 does not reach id 4";
    nxh_skill_send(4, 0, 1, "ROS-START");
    // Delivery takes place in the listener's task, so the test lets time pass before it looks at
    // the record.
    nxh_advance_ms(1);
    EXPECT_EQ(0, rec.cmdClass);
    EXPECT_EQ(1, rec.kind);
    EXPECT_STREQ("ROS-START", rec.text);
    // A command counts as done once an end call follows its receipt, which the task below makes.
    EXPECT_FALSE(nxh_skill_done(4)) << "received is not yet closed";

    EXPECT_EQ(0, nxh_run_as_task([] { nxEndSkillCommandProcess(4, &rec); }, 3, 10));
    EXPECT_TRUE(nxh_skill_wait_done(4, 10));
    EXPECT_FALSE(nxh_skill_done(5)) << "nobody received the command for id 5";

    auto ends = nxh_calls(NXH_FN_END_SKILL);
    // One end call came from the listener before its wait and one from the second task, which
    // passed the received record back.
    ASSERT_EQ(2u, ends.size());
    std::string first = ends[0].args;
    // The logged arguments end with the record's contents. A zeroed record leaves nothing after
    // "bytes=", so those six characters are the last ones.
    EXPECT_EQ("bytes=", first.substr(first.size() - 6)) << "the first end call came with a zeroed record";
    EXPECT_NE(std::string::npos, ends[1].args.find("ROS-START"));
}

TEST_F(HostTest, NonWaitingSkillReceiveLeavesTheRecord) {
    start([](nxh_config &c) {
        c.family = NXH_FAMILY_OLDER;
        c.skill_receive_blocks = false;
    });
    NX_SKILL_CMD_DATA rec;
    // The fill makes a write to any byte visible in the comparison below, which a zeroed record
    // could not do for zeros.
    memset(&rec, 0x5A, sizeof rec);
    NX_SKILL_CMD_DATA before = rec;
    EXPECT_EQ(0, nxReceiveSkillCommand(4, &rec));
    EXPECT_EQ(0, memcmp(&before, &rec, sizeof rec));

    nxh_skill_send(4, 3, 2, std::string(300, 'T'));
    EXPECT_EQ(0, nxReceiveSkillCommand(4, &rec));
    EXPECT_EQ(3, rec.cmdClass);
    EXPECT_EQ(2, rec.kind);
    // The record still held the 0x5A pattern here, so a received command writes the reserved part
    // too.
    EXPECT_EQ(0, rec.reserved[0]);
    // strnlen stops at the end of the field; strlen would read on past it, as the 300 characters
    // sent leave no room for a NUL.
    EXPECT_EQ(NX_SKILL_TEXT_LEN, strnlen(rec.text, sizeof rec.text))
        << "a long text is cut to the field, which then holds no terminator";
}

namespace {

// A robot and a controller family, with the ids, 4 and 5, under which the job is expected to send
// its command.
struct skill_start_row {
    const char *name;
    nxh_family family;
    const char *robot;
    bool to4, to5;
};

void PrintTo(const skill_start_row &row, std::ostream *os) { *os << row.name; }

class JobSkillStart : public HostTest, public ::testing::WithParamInterface<skill_start_row> {};

// In the older family id 4 gets the command and a second group adds id 5. The current family sends
// none, although job_sends_skill_start is set for its row as well.
const skill_start_row kSkillStartRows[] = {
    {"older one group", NXH_FAMILY_OLDER, "default", true, false},
    {"older two groups", NXH_FAMILY_OLDER, "two-groups", true, true},
    {"current", NXH_FAMILY_CURRENT, "two-groups", false, false},
};

std::string take_skill_text(int id) {
    // The record starts zeroed and a receive that finds no command leaves it so, which turns
    // "nothing sent" into an empty text. This works with skill_receive_blocks off; otherwise the
    // call would wait.
    NX_SKILL_CMD_DATA rec{};
    nxReceiveSkillCommand(id, &rec);
    return rec.text;
}

} // namespace

TEST_P(JobSkillStart, OlderJobSendsRosStartWhenReady) {
    const skill_start_row &row = GetParam();
    start([&row](nxh_config &c) {
        c.family = row.family;
        c.job_sends_skill_start = true;
        c.skill_receive_blocks = false;
    });
    nxh_robot_desc desc;
    ASSERT_TRUE(nxh_robot_desc_named(row.robot, row.family, &desc));
    // The robot is put in place before the job starts, since its groups decide whether id 5 gets a
    // command.
    nxh_profile_apply(desc);
    ASSERT_EQ(0, servo(1).result);
    nxh_advance_ms(100);
    ASSERT_EQ(0, start_job().result);
    // One millisecond short of the 100 ms ready delay nothing may have been sent; the commands
    // come with the step that completes it.
    nxh_advance_ms(99);
    EXPECT_EQ("", take_skill_text(4)) << "not before the job waits for ROS";
    nxh_advance_ms(1);
    EXPECT_EQ(row.to4 ? "ROS-START" : "", take_skill_text(4));
    EXPECT_EQ(row.to5 ? "ROS-START" : "", take_skill_text(5));
}

INSTANTIATE_TEST_SUITE_P(Model, JobSkillStart, ::testing::ValuesIn(kSkillStartRows),
                         [](const auto &row) { return test_name_of(row.param.name); });
