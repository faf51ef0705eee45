// Fault injection: which calls a rule changes (nth, times, matchers) and what they answer.
#include "host_fixture.h"

namespace {

// Pattern of 'x' (failed) and '.' (answered normally) over a run of calls.
std::string malloc_pattern(int calls, size_t size) {
    std::string out;
    for (int i = 0; i < calls; i++) {
        // Each block is freed in the same pass, so one call's outcome does not hang on another's
        // and nothing stays live. After a failed call the null pointer goes to nxFree as well.
        void *p = nxMalloc(size);
        out += p == nullptr ? 'x' : '.';
        nxFree(p);
    }
    return out;
}

} // namespace

TEST_F(HostTest, RulesFireFromTheNthMatchingCallForTheirTimes) {
    start();
    struct row {
        int nth, times;
        const char *expect;
    } rows[] = {
        {1, 1, "x....."}, {3, 1, "..x..."}, {2, 2, ".xx..."}, {4, -1, "...xxx"}, {1, 0, "......"},
    };
    for (const auto &r : rows) {
        // Without this, the {4, -1} rule, which has no end, would go on failing calls in the {1,
        // 0} row that follows it.
        nxh_inject_clear();
        nxh_rule rule;
        rule.fn = NXH_FN_MALLOC;
        rule.nth = r.nth;
        rule.times = r.times;
        int id = nxh_inject(rule);
        EXPECT_EQ(r.expect, malloc_pattern(6, 16)) << "nth " << r.nth << " times " << r.times;
        // Hits count the calls a rule changed, not those it matched: {2, 2} sees six matching
        // calls and reports 2, {1, 0} reports 0.
        EXPECT_EQ(static_cast<int>(std::count(r.expect, r.expect + 6, 'x')), nxh_rule_hits(id));
    }
}

TEST_F(HostTest, RulesMatchOnlyTheirArguments) {
    start();
    nxh_rule big;
    big.fn = NXH_FN_MALLOC;
    big.size = 50000;
    big.times = -1;
    nxh_inject(big);
    EXPECT_EQ("...", malloc_pattern(3, 16));
    EXPECT_EQ("xx", malloc_pattern(2, 50000));

    nxh_rule io;
    io.fn = NXH_FN_READ_IO;
    io.addr_lo = 50010;
    io.addr_hi = 50013;
    io.result = -7;
    io.times = -1;
    nxh_inject(io);
    NX_IO_INFO outside[2] = {{11120}, {80011}};
    // 50012 lies in 50010..50013 and 11120 does not; one matching entry is enough to fail the
    // whole batch.
    NX_IO_INFO inside[2] = {{11120}, {50012}};
    USHORT values[2] = {};
    EXPECT_EQ(0, nxReadIO(outside, values, 2));
    EXPECT_EQ(-7, nxReadIO(inside, values, 2));

    // times keeps its default here. The read of `other` does not match and so does not use the
    // rule up; the first read of `model` does.
    nxh_rule prm;
    prm.fn = NXH_FN_GET_SYS_PRM;
    prm.kind = NX_PRM_RCxG;
    prm.grp = 1;
    prm.no_lo = 0;
    prm.result = -1;
    nxh_inject(prm);
    NX_GET_SYS_PRM_SEND_DATA other[1] = {{NX_PRM_S1D, 0, 261}};
    NX_GET_SYS_PRM_SEND_DATA model[2] = {{NX_PRM_S1D, 0, 261}, {NX_PRM_RCxG, 1, 0}};
    LONG v[2];
    EXPECT_EQ(0, nxGetSystemPrm(other, v, 1));
    EXPECT_EQ(-1, nxGetSystemPrm(model, v, 2));
    EXPECT_EQ(0, nxGetSystemPrm(model, v, 2)) << "the rule was for one call only";
}

TEST_F(HostTest, FailedCallsAreLoggedWithTheirResult) {
    start();
    nxh_rule rule;
    rule.fn = NXH_FN_MALLOC;
    rule.nth = 2;
    nxh_inject(rule);
    malloc_pattern(3, 32);
    auto calls = nxh_calls(NXH_FN_MALLOC);
    ASSERT_EQ(3u, calls.size());
    // For nxMalloc the log holds 1 for a block handed out and 0 for null.
    EXPECT_EQ(1, calls[0].result);
    EXPECT_EQ(0, calls[1].result);
    EXPECT_EQ("size=32", calls[1].args);
    EXPECT_EQ(0u, nxh_mem_live());
}
