// skill.cpp - the older controller's skill-command channel.
//
// How it works. Each skill id has a queue of commands (276-byte records) that the robot job or a
// test sends. nxReceiveSkillCommand hands the oldest queued command of its id to the caller;
// with an empty queue it waits until one arrives (a deleted task ends in that wait), or, when the
// configuration says the call does not wait, it returns at once and leaves the record as it was.
// nxEndSkillCommandProcess closes the command delivered last on that id, which completes the
// job's skill command: a test waits for that with nxh_skill_wait_done. Each end call logs the
// record it was given, so a test can see that the first one came with a zeroed record.
//
// Commands are numbered per id as they are sent; "done" means the module has closed the command
// sent last.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "model.h"
#include "nxh_internal.h"

namespace {

struct command {
    uint64_t seq;
    NX_SKILL_CMD_DATA rec;
};

struct channel {
    std::deque<command> queue;
    nxh_waitq waiters;
    uint64_t sent = 0;      // number of the command sent last
    uint64_t delivered = 0; // number of the command received last
    uint64_t closed = 0;    // number of the command closed last
};

std::map<int, channel> g_channels;

// The record's bytes in hex up to its last non-zero byte ("" for an all-zero record).
std::string record_bytes(const NX_SKILL_CMD_DATA &rec) {
    const UCHAR *p = reinterpret_cast<const UCHAR *>(&rec);
    size_t end = sizeof(rec);
    while (end > 0 && p[end - 1] == 0) {
        end--;
    }
    std::string out;
    for (size_t i = 0; i < end; i++) {
        out += nxh_fmt("%02x", p[i]);
    }
    return out;
}

std::string describe(const NX_SKILL_CMD_DATA &rec) {
    return nxh_fmt("class=%d kind=%d text=\"%s\"", rec.cmdClass, rec.kind,
                   std::string(rec.text, strnlen(rec.text, sizeof(rec.text))).c_str());
}

} // namespace

// ---- internal API ----------------------------------------------------------------------------------

void nxh_skill_init() { g_channels.clear(); }

void nxh_skill_send_locked(int skill_id, int cls, int kind, const std::string &text) {
    channel &ch = g_channels[skill_id];
    command c{};
    c.seq = ++ch.sent;
    c.rec.cmdClass = cls;
    c.rec.kind = kind;
    // The text fills at most the record's text field; a text of the field's full length has no
    // terminator, as the controller's record allows, and a longer one is cut.
    size_t n = std::min(text.size(), sizeof(c.rec.text));
    memcpy(c.rec.text, text.data(), n);
    ch.queue.push_back(c);
    nxh_wake_one(ch.waiters);
}

// ---- nxh.h: skill commands -----------------------------------------------------------------------------

void nxh_skill_send(int skill_id, int cls, int kind, const std::string &text) {
    NxhLock lk(nxh_mu());
    nxh_skill_send_locked(skill_id, cls, kind, text);
}

bool nxh_skill_done(int skill_id) {
    NxhLock lk(nxh_mu());
    auto it = g_channels.find(skill_id);
    return it != g_channels.end() && it->second.sent > 0 && it->second.closed == it->second.sent;
}

bool nxh_skill_wait_done(int skill_id, double max_ms) {
    auto done = [skill_id] { return nxh_skill_done(skill_id); };
    if (nxh_cfg().mode == NXH_LOCKSTEP) {
        return nxh_run_until(done, max_ms);
    }
    return nxh_wait_until(done, static_cast<int>(max_ms));
}

// ---- SDK calls --------------------------------------------------------------------------------------------

extern "C" int nxReceiveSkillCommand(int skillId, NX_SKILL_CMD_DATA *rec) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string args = nxh_fmt("id=%d", skillId);
    if (auto rule = nxh_inject_check(NXH_FN_RECEIVE_SKILL, nxh_match())) {
        nxh_log_call(NXH_FN_RECEIVE_SKILL, args, rule->result);
        return rule->result;
    }
    if (rec == nullptr) {
        nxh_log_call(NXH_FN_RECEIVE_SKILL, args + " (no record)", -1);
        return -1;
    }
    channel &ch = g_channels[skillId];
    while (ch.queue.empty()) {
        if (!nxh_config_ref().skill_receive_blocks) {
            nxh_log_call(NXH_FN_RECEIVE_SKILL, args + " (none pending)", 0);
            return 0;
        }
        nxh_block(lk, &ch.waiters, NXH_NO_DEADLINE, "skill");
    }
    command c = ch.queue.front();
    ch.queue.pop_front();
    ch.delivered = c.seq;
    memcpy(rec, &c.rec, sizeof(*rec));
    nxh_log_call(NXH_FN_RECEIVE_SKILL, args + " " + describe(*rec), 0);
    return 0;
}

extern "C" int nxEndSkillCommandProcess(int skillId, NX_SKILL_CMD_DATA *rec) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    std::string args = nxh_fmt("id=%d", skillId);
    if (rec != nullptr) {
        args += " " + describe(*rec) + " bytes=" + record_bytes(*rec);
    }
    if (auto rule = nxh_inject_check(NXH_FN_END_SKILL, nxh_match())) {
        nxh_log_call(NXH_FN_END_SKILL, args, rule->result);
        return rule->result;
    }
    channel &ch = g_channels[skillId];
    ch.closed = ch.delivered;
    nxh_log_call(NXH_FN_END_SKILL, args, 0);
    return 0;
}
