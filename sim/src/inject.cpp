// inject.cpp - fault injection: rules that make SDK calls fail or answer otherwise.
//
// A rule names one function, matchers on the call's arguments (an unset matcher matches any
// call) and what the call does instead. It fires from the nth matching call on, for `times`
// calls (-1: for ever). Rules are checked in the order they were added; the first one that
// matches and still has calls left decides. Every SDK call asks nxh_inject_check before it acts.
#include "nxh_internal.h"

namespace {

struct rule_state {
    nxh_rule rule;
    int matched = 0; // matching calls seen
    int applied = 0; // calls it changed
};

std::vector<rule_state> g_rules;

bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

bool matches(const nxh_rule &r, const nxh_match &m) {
    if (r.entry != nullptr && r.entry != m.entry) {
        return false;
    }
    if (r.match_arg2 && r.arg2 != m.arg2) {
        return false;
    }
    if (r.port >= 0 && r.port != m.port) {
        return false;
    }
    if (!r.path.empty() && r.path != m.path) {
        return false;
    }
    if (r.addr_lo >= 0 || r.addr_hi >= 0) {
        int64_t lo = r.addr_lo >= 0 ? r.addr_lo : 0;
        int64_t hi = r.addr_hi >= 0 ? r.addr_hi : INT64_MAX;
        bool any = false;
        for (uint32_t a : m.addrs) {
            any = any || in_range(a, lo, hi);
        }
        if (!any) {
            return false;
        }
    }
    if (r.kind >= 0 || r.grp >= 0 || r.no_lo >= 0 || r.no_hi >= 0) {
        int64_t lo = r.no_lo >= 0 ? r.no_lo : 0;
        int64_t hi = r.no_hi >= 0 ? r.no_hi : (r.no_lo >= 0 ? r.no_lo : INT64_MAX);
        bool any = false;
        for (const auto &p : m.prms) {
            any = any || ((r.kind < 0 || static_cast<int64_t>(p.PrmKind) == r.kind) &&
                          (r.grp < 0 || static_cast<int64_t>(p.PrmGrpNo) == r.grp) &&
                          in_range(p.PrmNo, lo, hi));
        }
        if (!any) {
            return false;
        }
    }
    if (r.sem_ordinal >= 0 && r.sem_ordinal != m.sem_ordinal) {
        return false;
    }
    if (r.size >= 0 && r.size != m.size) {
        return false;
    }
    if (r.grp_id >= 0 && r.grp_id != m.grp_id) {
        return false;
    }
    if (r.level >= 0 && r.level != m.level) {
        return false;
    }
    if (r.opt >= 0 && r.opt != m.opt) {
        return false;
    }
    return true;
}

} // namespace

std::optional<nxh_rule> nxh_inject_check(nxh_fn fn, const nxh_match &m) {
    for (auto &st : g_rules) {
        if (st.rule.fn != fn || !matches(st.rule, m)) {
            continue;
        }
        st.matched++;
        if (st.matched < st.rule.nth || (st.rule.times >= 0 && st.applied >= st.rule.times)) {
            continue;
        }
        st.applied++;
        return st.rule;
    }
    return std::nullopt;
}

bool nxh_inject_armed(nxh_fn fn) {
    for (const auto &st : g_rules) {
        if (st.rule.fn == fn) {
            return true;
        }
    }
    return false;
}

int nxh_inject(const nxh_rule &rule) {
    NxhLock lk(nxh_mu());
    if (rule.fn >= NXH_FN_COUNT) {
        nxh_fatal("nxh_inject: the rule names no function");
    }
    g_rules.push_back(rule_state{rule, 0, 0});
    return static_cast<int>(g_rules.size()) - 1;
}

int nxh_rule_hits(int id) {
    NxhLock lk(nxh_mu());
    if (id < 0 || id >= static_cast<int>(g_rules.size())) {
        return 0;
    }
    return g_rules[static_cast<size_t>(id)].applied;
}

void nxh_inject_clear() {
    NxhLock lk(nxh_mu());
    g_rules.clear();
}
