// alarms.cpp - the controller's active alarms and its error.
//
// How it works. The active alarms form a list, oldest first, each with its number, data (the
// sub-code for an alarm the module raised), class (major, minor, system, user), text and a
// sticky flag; beside it there is at most one error. Inputs 50010..50013 are 1 while an alarm of
// the class major, minor, system or user is in the list, and 50014 while the error is set.
//
// The module raises user alarms (nxSetAlarm), reads the status bits and the oldest four alarms
// with the error, resets the alarms that are not sticky and cancels the error. A sticky alarm
// stays through the module's reset, so a test can keep an alarm up; the operator's reset
// (nxh_alarm_reset_all) clears everything. In RAW mode the module's calls change the list but no
// input; the test's own calls set the inputs in both modes. A major alarm also switches the servo
// off and stops the job (see model.cpp).
//
// The status and code reads also count alarm inputs that a test set directly, so that module
// code reacting to an input sees a consistent answer from the SDK.
#include <cstring>

#include "model.h"
#include "nxh_internal.h"
#include "nxh_signals.h"

namespace {

struct alarm {
    int no;
    int data;
    nxh_alarm_class cls;
    bool sticky;
    std::string text;
};

std::vector<alarm> g_alarms; // oldest first
bool g_has_error = false;
int g_error_no = 0, g_error_data = 0;

bool io(uint32_t addr) { return nxh_io_get_locked(addr) != 0; }

void sync_inputs() {
    bool by_class[4] = {false, false, false, false};
    for (const alarm &a : g_alarms) {
        by_class[a.cls] = true;
    }
    for (int c = 0; c < 4; c++) {
        nxh_io_set_locked(NXH_IN_ALARM_MAJOR + static_cast<uint32_t>(c), by_class[c] ? 1 : 0);
    }
    nxh_io_set_locked(NXH_IN_ERROR, g_has_error ? 1 : 0);
}

// The module's calls move the inputs only in AUTO mode.
void sync_inputs_auto() {
    if (nxh_model_auto_on()) {
        sync_inputs();
    }
}

int injected(nxh_fn fn, const nxh_rule &rule, NX_STD_RSP_DATA *rsp) {
    if (rule.err_no >= 0 && rsp != nullptr) {
        rsp->err_no = static_cast<USHORT>(rule.err_no);
    }
    nxh_log_call(fn, "", rule.result);
    return rule.result;
}

} // namespace

// ---- model API --------------------------------------------------------------------------------------

void nxh_alarms_init() {
    g_alarms.clear();
    g_has_error = false;
}

bool nxh_alarm_active(bool major_only) {
    for (const alarm &a : g_alarms) {
        if (!major_only || a.cls == NXH_ALARM_MAJOR) {
            return true;
        }
    }
    if (major_only) {
        return io(NXH_IN_ALARM_MAJOR);
    }
    for (uint32_t a = NXH_IN_ALARM_MAJOR; a <= NXH_IN_ERROR; a++) {
        if (io(a)) {
            return true;
        }
    }
    return g_has_error;
}

// ---- nxh.h: alarms and errors ------------------------------------------------------------------------

void nxh_alarm_raise(int no, int data, nxh_alarm_class cls, bool sticky) {
    NxhLock lk(nxh_mu());
    if (cls < NXH_ALARM_MAJOR || cls > NXH_ALARM_USER) {
        nxh_fatal("nxh_alarm_raise: no alarm class %d", static_cast<int>(cls));
    }
    g_alarms.push_back(alarm{no, data, cls, sticky, std::string()});
    sync_inputs();
    nxh_model_cascade();
}

void nxh_error_raise(int no, int data) {
    NxhLock lk(nxh_mu());
    g_has_error = true;
    g_error_no = no;
    g_error_data = data;
    sync_inputs();
}

void nxh_alarm_reset_all() {
    NxhLock lk(nxh_mu());
    g_alarms.clear();
    g_has_error = false;
    sync_inputs();
}

// ---- SDK calls --------------------------------------------------------------------------------------------

extern "C" int nxSetAlarm(SHORT alarmNo, const char *text, UCHAR subCode) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string msg = text != nullptr ? text : "";
    std::string args = nxh_fmt("no=%d sub=%u text=\"%s\"", alarmNo, subCode, msg.c_str());
    if (auto rule = nxh_inject_check(NXH_FN_SET_ALARM, nxh_match())) {
        nxh_log_call(NXH_FN_SET_ALARM, args, rule->result);
        return rule->result;
    }
    g_alarms.push_back(alarm{alarmNo, subCode, NXH_ALARM_USER, false, msg});
    nxh_log_alarm(alarmNo, msg, subCode);
    sync_inputs_auto();
    nxh_log_call(NXH_FN_SET_ALARM, args, 0);
    return 0;
}

extern "C" int nxGetAlarmStatus(NX_ALARM_STATUS_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (auto rule = nxh_inject_check(NXH_FN_GET_ALARM_STATUS, nxh_match())) {
        nxh_log_call(NXH_FN_GET_ALARM_STATUS, "", rule->result);
        return rule->result;
    }
    if (rsp == nullptr) {
        nxh_log_call(NXH_FN_GET_ALARM_STATUS, "(no record)", -1);
        return -1;
    }
    bool alarm_on = !g_alarms.empty();
    for (uint32_t a = NXH_IN_ALARM_MAJOR; a < NXH_IN_ERROR; a++) {
        alarm_on = alarm_on || io(a);
    }
    bool error_on = g_has_error || io(NXH_IN_ERROR);
    rsp->sIsAlarm = static_cast<SHORT>((alarm_on ? 2 : 0) | (error_on ? 1 : 0));
    nxh_log_call(NXH_FN_GET_ALARM_STATUS, nxh_fmt("isAlarm=%d", rsp->sIsAlarm), 0);
    return 0;
}

extern "C" int nxGetAlarmCode(NX_ALARM_CODE_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (auto rule = nxh_inject_check(NXH_FN_GET_ALARM_CODE, nxh_match())) {
        nxh_log_call(NXH_FN_GET_ALARM_CODE, "", rule->result);
        return rule->result;
    }
    if (rsp == nullptr) {
        nxh_log_call(NXH_FN_GET_ALARM_CODE, "(no record)", -1);
        return -1;
    }
    memset(rsp, 0, sizeof(*rsp));
    if (g_has_error) {
        rsp->usErrorNo = static_cast<USHORT>(g_error_no);
        rsp->usErrorData = static_cast<USHORT>(g_error_data);
    }
    // The count is the whole list; the arrays hold the oldest four.
    rsp->usAlarmNum = static_cast<USHORT>(g_alarms.size());
    std::string args = nxh_fmt("error=%u alarms=%u", rsp->usErrorNo, rsp->usAlarmNum);
    for (size_t i = 0; i < g_alarms.size() && i < NX_MAX_ALARMS; i++) {
        rsp->AlarmData.usAlarmNo[i] = static_cast<USHORT>(g_alarms[i].no);
        rsp->AlarmData.usAlarmData[i] = static_cast<USHORT>(g_alarms[i].data);
        args += nxh_fmt(" %u[%u]", rsp->AlarmData.usAlarmNo[i], rsp->AlarmData.usAlarmData[i]);
    }
    nxh_log_call(NXH_FN_GET_ALARM_CODE, args, 0);
    return 0;
}

extern "C" int nxResetAlarm(NX_STD_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (auto rule = nxh_inject_check(NXH_FN_RESET_ALARM, nxh_match())) {
        return injected(NXH_FN_RESET_ALARM, *rule, rsp);
    }
    std::vector<alarm> kept;
    for (const alarm &a : g_alarms) {
        if (a.sticky) {
            kept.push_back(a);
        }
    }
    size_t removed = g_alarms.size() - kept.size();
    g_alarms = kept;
    sync_inputs_auto();
    if (rsp != nullptr) {
        rsp->err_no = 0;
    }
    nxh_log_call(NXH_FN_RESET_ALARM, nxh_fmt("removed=%zu kept=%zu", removed, kept.size()), 0);
    return 0;
}

extern "C" int nxCancelError(NX_STD_RSP_DATA *rsp) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (auto rule = nxh_inject_check(NXH_FN_CANCEL_ERROR, nxh_match())) {
        return injected(NXH_FN_CANCEL_ERROR, *rule, rsp);
    }
    std::string args = g_has_error ? nxh_fmt("error=%d", g_error_no) : std::string("error=none");
    g_has_error = false;
    sync_inputs_auto();
    if (rsp != nullptr) {
        rsp->err_no = 0;
    }
    nxh_log_call(NXH_FN_CANCEL_ERROR, args, 0);
    return 0;
}
