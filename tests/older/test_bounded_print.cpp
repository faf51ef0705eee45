// test_bounded_print.cpp - the older build's own snprintf and vsnprintf: they are the module's,
// they write exactly `size` bytes (the text cut to fit, then NULs), report a cut by the negated
// full length with a console notice, never read or write past their 1024-byte scratch, leave a
// buffer of size 0 alone, and format like the C library for every text that fits; and the fatal
// check, which formats its alarm text with them.
#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

#include "driver_fixture.h"

// The controller console as the module's printf reaches it.
extern "C" int nxh_printf(const char *fmt, ...);

namespace {

const char *const kProfile = "older";

using SnFn = int (*)(char *, size_t, const char *, ...);
using VsnFn = int (*)(char *, size_t, const char *, va_list);

// The module's vsnprintf behind a variadic front, so both routines share the cases below.
VsnFn g_module_vsnprintf = nullptr;
int via_vsnprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = g_module_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

std::string notice(int len, int size) {
    return "Logging.. Error vsnprintf:" + std::to_string(len) + " max:" + std::to_string(size) + ", anyway:\r";
}

// What one call did: its result, the bytes of a guarded buffer, and the console lines it printed
// (a line end is printed afterwards, so the text printed after a notice forms a line of its own).
struct Outcome {
    int result = 0;
    std::string bytes; // the `size` bytes the routine may write
    bool guards_intact = true;
    std::vector<std::string> lines;
};

constexpr size_t kGuard = 16;
constexpr unsigned char kFill = 0xEE;

class BoundedPrintTest : public DriverTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        start_driver(kProfile);
        module_snprintf_ = sym<SnFn>("snprintf");
        g_module_vsnprintf = sym<VsnFn>("vsnprintf");
    }

    SnFn routine() const { return std::string(GetParam()) == "snprintf" ? module_snprintf_ : via_vsnprintf; }

    // Calls the routine in a task; `print` passes the arguments of the case.
    Outcome run(size_t size, const std::function<int(SnFn, char *, size_t)> &print) {
        std::vector<unsigned char> buf(size + 2 * kGuard, kFill);
        nxh_console_clear();
        Outcome out;
        SnFn fn = routine();
        EXPECT_EQ(0, nxh_run_as_task(
                         [&] {
                             out.result = print(fn, reinterpret_cast<char *>(buf.data() + kGuard), size);
                             nxh_printf("\n");
                         },
                         3, 1000));
        out.bytes.assign(buf.begin() + kGuard, buf.begin() + kGuard + size);
        for (size_t i = 0; i < kGuard; i++) {
            out.guards_intact &= buf[i] == kFill && buf[kGuard + size + i] == kFill;
        }
        for (const auto &line : nxh_console_lines()) {
            out.lines.push_back(line.text);
        }
        if (!out.lines.empty() && out.lines.back().empty()) {
            out.lines.pop_back(); // the line end printed after the call
        }
        return out;
    }

    SnFn module_snprintf_ = nullptr;
};

// `text` followed by NULs up to `size` bytes.
std::string padded(const std::string &text, size_t size) {
    return text + std::string(size - text.size(), '\0');
}

std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

// ---- the routines are the module's own ------------------------------------------------------------------

TEST_P(BoundedPrintTest, RoutineIsTheModulesOwn) {
    void *own = nxh_module_symbol(GetParam());
    ASSERT_NE(nullptr, own);
    EXPECT_NE(dlsym(RTLD_DEFAULT, GetParam()), own) << "the process's routine";
    Dl_info info{};
    ASSERT_NE(0, dladdr(own, &info));
    ASSERT_NE(nullptr, info.dli_fname);
    const std::string file = info.dli_fname;
    const std::string want = "/" + std::string(kProfile) + "/velkor.so";
    ASSERT_GE(file.size(), want.size());
    EXPECT_EQ(want, file.substr(file.size() - want.size())) << file;
}

// ---- cuts and edges ----------------------------------------------------------------------------------

TEST_P(BoundedPrintTest, TextThatFitsIsCopiedWhole) {
    const std::string text = letters(31);
    Outcome o = run(32, [&](SnFn f, char *b, size_t n) { return f(b, n, "%s", text.c_str()); });
    EXPECT_EQ(31, o.result);
    EXPECT_EQ(padded(text, 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_TRUE(o.lines.empty()) << testing::PrintToString(o.lines);
}

TEST_P(BoundedPrintTest, OneCharacterTooManyIsCutAndAnnounced) {
    const std::string text = letters(32);
    Outcome o = run(32, [&](SnFn f, char *b, size_t n) { return f(b, n, "%s", text.c_str()); });
    EXPECT_EQ(-32, o.result);
    EXPECT_EQ(padded(text.substr(0, 31), 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(32, 32), text}), o.lines);
}

TEST_P(BoundedPrintTest, AlarmPrefixWithAFullMessage) {
    const std::string arg = letters(31);
    Outcome o = run(32, [&](SnFn f, char *b, size_t n) { return f(b, n, "Velkor:%s", arg.c_str()); });
    EXPECT_EQ(-38, o.result);
    EXPECT_EQ(padded("Velkor:" + arg.substr(0, 24), 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(38, 32), "Velkor:" + arg}), o.lines);
}

TEST_P(BoundedPrintTest, EmptyTextFillsTheBufferWithNul) {
    Outcome o = run(32, [](SnFn f, char *b, size_t n) { return f(b, n, "%s", ""); });
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(std::string(32, '\0'), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_TRUE(o.lines.empty());
}

// The full length is reported; the scratch, the console and the buffer hold at most 1023
// characters.
TEST_P(BoundedPrintTest, TextLongerThanTheScratch) {
    const std::string text = letters(1500);
    Outcome o = run(32, [&](SnFn f, char *b, size_t n) { return f(b, n, "%s", text.c_str()); });
    EXPECT_EQ(-1500, o.result);
    EXPECT_EQ(padded(text.substr(0, 31), 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(1500, 32), text.substr(0, 1023)}), o.lines);
}

// A buffer larger than the scratch gets what the scratch held and NULs up to its end; a text that
// did not fit in the scratch counts as cut, because the buffer lacks its tail.
TEST_P(BoundedPrintTest, BufferLargerThanTheScratch) {
    const std::string text = letters(1500);
    Outcome o = run(2000, [&](SnFn f, char *b, size_t n) { return f(b, n, "%s", text.c_str()); });
    EXPECT_EQ(-1500, o.result);
    EXPECT_EQ(padded(text.substr(0, 1023), 2000), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(1500, 2000), text.substr(0, 1023)}), o.lines);

    const std::string short_text = letters(100);
    o = run(2000, [&](SnFn f, char *b, size_t n) { return f(b, n, "<%s>", short_text.c_str()); });
    EXPECT_EQ(102, o.result);
    EXPECT_EQ(padded("<" + short_text + ">", 2000), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_TRUE(o.lines.empty());
}

// Size 1 holds only the terminator; size 0 holds nothing: the call returns at once, writes no byte
// (not even one before the buffer) and prints nothing.
TEST_P(BoundedPrintTest, SmallestSizes) {
    Outcome o = run(1, [](SnFn f, char *b, size_t n) { return f(b, n, "abc"); });
    EXPECT_EQ(-3, o.result);
    EXPECT_EQ(std::string(1, '\0'), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(3, 1), "abc"}), o.lines);

    o = run(1, [](SnFn f, char *b, size_t n) { return f(b, n, "%s", ""); });
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(std::string(1, '\0'), o.bytes);
    EXPECT_TRUE(o.lines.empty());

    o = run(0, [](SnFn f, char *b, size_t n) { return f(b, n, "%s and %d", "text", 12345); });
    EXPECT_EQ(0, o.result);
    EXPECT_TRUE(o.guards_intact) << "a byte around the empty buffer was written";
    EXPECT_TRUE(o.lines.empty()) << testing::PrintToString(o.lines);
}

// ---- the same text as the C library --------------------------------------------------------------------

struct FormatCase {
    const char *name;
    std::function<int(SnFn, char *, size_t)> print;
};

// Each format is printed by the module and by the C library's snprintf at several sizes: the same
// characters reach the buffer, the result is the C library's length (negated when the text was
// cut), and only a cut prints the notice.
TEST_P(BoundedPrintTest, FormatsLikeTheCLibrary) {
    const FormatCase cases[] = {
        {"integers",
         [](SnFn f, char *b, size_t n) { return f(b, n, "%d|%5d|%-5d|%+d|%05d", -42, 7, 7, 7, 7); }},
        {"unsigned",
         [](SnFn f, char *b, size_t n) {
             return f(b, n, "%u %x %X %#o %lu", 4000000000u, 0xbeefu, 0xbeefu, 8u, 123456789ul);
         }},
        {"long long",
         [](SnFn f, char *b, size_t n) { return f(b, n, "%lld/%llu", -9000000000ll, 18000000000ull); }},
        {"floating",
         [](SnFn f, char *b, size_t n) {
             return f(b, n, "%f %.3f %8.2f %e %g", 1.5, -0.0625, 3.14159, 12345.678, 0.0001);
         }},
        {"strings",
         [](SnFn f, char *b, size_t n) {
             return f(b, n, "[%s][%10s][%-10s][%.3s]", "abc", "right", "left", "cutoff");
         }},
        {"chars and percent", [](SnFn f, char *b, size_t n) { return f(b, n, "%c%c%c 100%%", 'x', 'y', 'z'); }},
        {"no conversion", [](SnFn f, char *b, size_t n) { return f(b, n, "Initializing controller\r\n"); }},
        {"width from argument", [](SnFn f, char *b, size_t n) { return f(b, n, "%*d|%.*s", 6, 42, 2, "xyz"); }},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        char reference[1024];
        SnFn libc = &::snprintf;
        const int len = c.print(libc, reference, sizeof reference);
        ASSERT_GT(len, 0);
        ASSERT_LT(len, 1023);
        const std::string text(reference, static_cast<size_t>(len));
        const size_t sizes[] = {static_cast<size_t>(len) + 1, 64, 1024, static_cast<size_t>(len), 5};
        for (size_t size : sizes) {
            SCOPED_TRACE("size " + std::to_string(size));
            Outcome o = run(size, c.print);
            const bool fits = static_cast<size_t>(len) < size;
            EXPECT_EQ(fits ? len : -len, o.result);
            EXPECT_EQ(padded(text.substr(0, std::min(text.size(), size - 1)), size), o.bytes);
            EXPECT_TRUE(o.guards_intact);
            if (fits) {
                EXPECT_TRUE(o.lines.empty()) << testing::PrintToString(o.lines);
            } else {
                ASSERT_FALSE(o.lines.empty());
                EXPECT_EQ(notice(len, static_cast<int>(size)), o.lines[0]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Routines, BoundedPrintTest, ::testing::Values("snprintf", "vsnprintf"),
                         [](const ::testing::TestParamInfo<const char *> &row) {
                             return std::string(row.param);
                         });

// ---- the fatal check formats with them ------------------------------------------------------------------

// The module's own calls reach its own routines: the message that does not fit the 32-byte buffer is
// announced with its full length and printed whole, and the alarm carries "Velkor:" with the
// first 24 characters of the message.
class FatalCheckTest : public DriverTest {};

TEST_F(FatalCheckTest, FormatsWithTheModulesRoutines) {
    start_driver(kProfile);
    auto check = sym<void (*)(BOOL, int, const char *, ...)>("velkorAssert");
    const std::string message = "axis 7 of group R1-long-name is odd";
    const double t0 = nxh_now_ms();
    EXPECT_EQ(1, nxh_run_as_task([&] { check(FALSE, 0x105, "axis %d of group %s is odd", 7, "R1-long-name"); },
                                 3, 6000));
    const std::string text = "Velkor:axis 7 of group R1-long-";
    auto alarms = nxh_alarm_log();
    ASSERT_EQ(1u, alarms.size());
    EXPECT_EQ(8000, alarms[0].no);
    EXPECT_EQ(text, alarms[0].text);
    EXPECT_EQ(5, alarms[0].sub_code) << "the low byte of the sub-code";
    EXPECT_EQ(1, nxh_io_get(11127));

    auto lines = nxh_console_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(notice(static_cast<int>(message.size()), 32), lines[0].text);
    EXPECT_EQ(0u, lines[1].text.rfind(message, 0)) << "the whole message follows the notice: " << lines[1].text;
    EXPECT_EQ(text, lines.back().text);
    EXPECT_DOUBLE_EQ(5000, lines.back().t_ms - t0) << "the message repeats every 5 s";
}

} // namespace
