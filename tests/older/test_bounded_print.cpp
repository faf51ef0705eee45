// test_bounded_print.cpp - the older build's own snprintf and vsnprintf: they are the module's,
// they write exactly `size` bytes (the text cut to fit, then NULs), report a cut by the negated
// full length with a console notice (a buffer of size 0 too, which gets no byte), never read or
// write past their 1024-byte scratch, and format like the C library's snprintf: every format the
// driver uses, and cuts around the scratch's end; and the fatal check, which formats its alarm
// text with them.
#include <dlfcn.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "driver_fixture.h"

// The controller console as the module's printf reaches it.
extern "C" int nxh_printf(const char *fmt, ...);

namespace {

const char *const kProfile = "older";

// The module defines its snprintf and vsnprintf against the C library's declarations.
using SnFn = decltype(&snprintf);
using VsnFn = decltype(&vsnprintf);

// The routine a case prints with (the pointer's type carries the format attribute, which a type
// that std::function takes apart would drop).
struct Routine {
    SnFn fn;
};

// The module's vsnprintf behind a variadic front, so both routines share the cases below.
VsnFn g_module_vsnprintf = nullptr;
int via_vsnprintf(char *buf, size_t size, const char *fmt, ...) noexcept {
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
        module_snprintf_ = MODULE_SYM(snprintf);
        g_module_vsnprintf = MODULE_SYM(vsnprintf);
    }

    Routine routine() const {
        return Routine{std::string(GetParam()) == "snprintf" ? module_snprintf_ : via_vsnprintf};
    }

    // Calls the routine in a task; `print` passes the arguments of the case.
    Outcome run(size_t size, const std::function<int(const Routine &, char *, size_t)> &print) {
        Outcome out;
        EXPECT_EQ(0, nxh_run_as_task([&] { out = call(size, print); }, 3, 1000));
        return out;
    }

    // Calls the routine from the calling task.
    Outcome call(size_t size, const std::function<int(const Routine &, char *, size_t)> &print) {
        std::vector<unsigned char> buf(size + 2 * kGuard, kFill);
        nxh_console_clear();
        Outcome out;
        out.result = print(routine(), reinterpret_cast<char *>(buf.data() + kGuard), size);
        nxh_printf("\n");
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
    Outcome o = run(32, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s", text.c_str()); });
    EXPECT_EQ(31, o.result);
    EXPECT_EQ(padded(text, 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_TRUE(o.lines.empty()) << testing::PrintToString(o.lines);
}

TEST_P(BoundedPrintTest, OneCharacterTooManyIsCutAndAnnounced) {
    const std::string text = letters(32);
    Outcome o = run(32, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s", text.c_str()); });
    EXPECT_EQ(-32, o.result);
    EXPECT_EQ(padded(text.substr(0, 31), 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(32, 32), text}), o.lines);
}

TEST_P(BoundedPrintTest, AlarmPrefixWithAFullMessage) {
    const std::string arg = letters(31);
    Outcome o = run(32, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, "Velkor:%s", arg.c_str()); });
    EXPECT_EQ(-38, o.result);
    EXPECT_EQ(padded("Velkor:" + arg.substr(0, 24), 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(38, 32), "Velkor:" + arg}), o.lines);
}

TEST_P(BoundedPrintTest, EmptyTextFillsTheBufferWithNul) {
    Outcome o = run(32, [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s", ""); });
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(std::string(32, '\0'), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_TRUE(o.lines.empty());
}

// The full length is reported; the scratch, the console and the buffer hold at most 1023
// characters.
TEST_P(BoundedPrintTest, TextLongerThanTheScratch) {
    const std::string text = letters(1500);
    Outcome o = run(32, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s", text.c_str()); });
    EXPECT_EQ(-1500, o.result);
    EXPECT_EQ(padded(text.substr(0, 31), 32), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(1500, 32), text.substr(0, 1023)}), o.lines);
}

// A buffer larger than the scratch gets what the scratch held and NULs up to its end; a text that
// did not fit in the scratch counts as cut, because the buffer lacks its tail.
TEST_P(BoundedPrintTest, BufferLargerThanTheScratch) {
    const std::string text = letters(1500);
    Outcome o = run(2000, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s", text.c_str()); });
    EXPECT_EQ(-1500, o.result);
    EXPECT_EQ(padded(text.substr(0, 1023), 2000), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(1500, 2000), text.substr(0, 1023)}), o.lines);

    const std::string short_text = letters(100);
    o = run(2000, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, "<%s>", short_text.c_str()); });
    EXPECT_EQ(102, o.result);
    EXPECT_EQ(padded("<" + short_text + ">", 2000), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_TRUE(o.lines.empty());
}

// Size 1 holds only the terminator. Size 0 holds nothing: no byte is written (not even one before
// the buffer), and like every text that does not fit, the call is announced and reports the
// negated length.
TEST_P(BoundedPrintTest, SmallestSizes) {
    Outcome o = run(1, [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "abc"); });
    EXPECT_EQ(-3, o.result);
    EXPECT_EQ(std::string(1, '\0'), o.bytes);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ((std::vector<std::string>{notice(3, 1), "abc"}), o.lines);

    o = run(1, [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s", ""); });
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(std::string(1, '\0'), o.bytes);
    EXPECT_TRUE(o.lines.empty());

    o = run(0, [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s and %d", "text", 12345); });
    EXPECT_EQ(-14, o.result);
    EXPECT_TRUE(o.guards_intact) << "a byte around the empty buffer was written";
    EXPECT_EQ((std::vector<std::string>{notice(14, 0), "text and 12345"}), o.lines);

    o = run(0, [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%s", ""); });
    EXPECT_EQ(0, o.result);
    EXPECT_TRUE(o.guards_intact);
    EXPECT_EQ(std::vector<std::string>{notice(0, 0)}, o.lines);
}

// ---- the same text as the C library --------------------------------------------------------------------

struct FormatCase {
    const char *name;
    std::function<int(const Routine &, char *, size_t)> print;
};

// Each format is printed by the module and by the C library's snprintf at several sizes: the same
// characters reach the buffer, the result is the C library's length (negated when the text was
// cut), and only a cut prints the notice.
TEST_P(BoundedPrintTest, FormatsLikeTheCLibrary) {
    const FormatCase cases[] = {
        {"integers",
         [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%d|%5d|%-5d|%+d|%05d", -42, 7, 7, 7, 7); }},
        {"unsigned",
         [](const Routine &f, char *b, size_t n) {
             return f.fn(b, n, "%u %x %X %#o %lu", 4000000000u, 0xbeefu, 0xbeefu, 8u, 123456789ul);
         }},
        {"long long",
         [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%lld/%llu", -9000000000ll, 18000000000ull); }},
        {"floating",
         [](const Routine &f, char *b, size_t n) {
             return f.fn(b, n, "%f %.3f %8.2f %e %g", 1.5, -0.0625, 3.14159, 12345.678, 0.0001);
         }},
        {"strings",
         [](const Routine &f, char *b, size_t n) {
             return f.fn(b, n, "[%s][%10s][%-10s][%.3s]", "abc", "right", "left", "cutoff");
         }},
        {"chars and percent", [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%c%c%c 100%%", 'x', 'y', 'z'); }},
        {"no conversion", [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "Initializing controller\r\n"); }},
        {"width from argument", [](const Routine &f, char *b, size_t n) { return f.fn(b, n, "%*d|%.*s", 6, 42, 2, "xyz"); }},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        char reference[1024];
        const Routine libc{&::snprintf};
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

// The formats the module passes to the routines itself, and the conversions, flags, widths and
// precisions of every format string of the driver (%d, %ld, %u, %X, %s, %f and %.Nf), with the
// values that make them hard: the same characters and length as the C library's snprintf.
TEST_P(BoundedPrintTest, TheDriversFormatsLikeTheCLibrary) {
    std::vector<std::string> mismatches;
    int checked = 0;
    auto check = [&](const char *fmt, auto... args) {
        char reference[1024];
        const int len = ::snprintf(reference, sizeof reference, fmt, args...);
        Outcome o = call(1024, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, fmt, args...); });
        checked++;
        if (len < 0 || len >= 1023) {
            mismatches.push_back(std::string("case too long: ") + fmt);
        } else if (o.result != len || o.bytes != padded(std::string(reference, static_cast<size_t>(len)), 1024) ||
                   !o.guards_intact || !o.lines.empty()) {
            mismatches.push_back(std::string(fmt) + ": want \"" + reference + "\" (" + std::to_string(len) +
                                 "), got \"" + o.bytes.c_str() + "\" (" + std::to_string(o.result) + ")");
        }
    };
    const double kDoubles[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.0625, 0.05, 0.15, 0.35,
                               9.9995, 99.99995, 999999.5, 1e-7, 123456.789, -130379.7344, 4096.0,
                               1.0 / 3, 2.0 / 3, 1e15, 1e16, 1e22, 1e23, 4503599627370496.5, 1e300,
                               -1e-300, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                               INFINITY, -INFINITY, NAN, -NAN};
    const long kLongs[] = {0, 1, -1, 42, -42, 409600, -409600, 2147483647L, -2147483647L - 1, LONG_MAX, LONG_MIN};
    const unsigned kUnsigned[] = {0u, 1u, 9u, 10u, 0x2090u, 0xBEEFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

    ASSERT_EQ(0, nxh_run_as_task(
                     [&] {
                         // What the module itself formats with them.
                         check("Velkor:%s", "axis 7 of group R1 is odd");
                         check("Velkor:%s", "");
                         check("v%s", "1.9.12.3");
                         check("%s", "Kelbrin ROS-I driver");
                         // Driver format strings, as they are.
                         check("maxSpeed[%d] (in ros joint order): %.6f, %.6f, %.6f, %.6f, %.6f, %.6f, %.6f\r\n", 0,
                               2.5, 3.14159265, -0.0, 1e-7, 1234567.0, 0.0000005, 0.0000015);
                         check("maxInc[%d] (in kelbrin joint order): %d, %d, %d, %d, %d, %d, %d\r\n", 3, 1000, 0,
                               -1, 509, 2147483647, -2147483647 - 1, 7);
                         check(" - Current pos: %ld, %ld, %ld, %ld, %ld, %ld, %ld, %ld\r\n", 1L, -1L, 0L, 409600L,
                               -409600L, LONG_MAX, LONG_MIN, 30L);
                         check("ERROR: Trajectory time (%.4f) > MAX_TRAJECTORY_TIME_LENGTH (%.4f)\r\n", 1e9,
                               99999.99995);
                         check("ERROR: Control group %d not created: the interpolation period is %.3f ms\r\n", 1,
                               0.0005);
                         check("Failed to get pulse position (command): %u\n", 4294967295u);
                         check("nxSaveFile failed: 0x%X\n", 0x2090u);
                         check("NX_SKILL_SEND(SL_ID=%d) - %s \n", 4, "ROS-START");
                         check("%.4f\t", 130379.734375);
                         // Each conversion with each flag, width and precision the driver uses or could.
                         const char *const floatFormats[] = {"%f", "%.3f", "%.4f", "%.6f", "%.0f", "%12.4f",
                                                             "%-12.4f|", "%+.6f", "% .3f", "%012.3f", "%#.0f"};
                         for (const char *fmt : floatFormats) {
                             for (double v : kDoubles) {
                                 check(fmt, v);
                             }
                         }
                         const char *const longFormats[] = {"%ld", "%8ld", "%-8ld|", "%+ld", "%08ld", "%.3ld"};
                         for (const char *fmt : longFormats) {
                             for (long v : kLongs) {
                                 check(fmt, v);
                             }
                         }
                         const char *const intFormats[] = {"%d", "%5d", "%-5d|", "%+d", "% d", "%05d", "%.0d"};
                         const char *const unsignedFormats[] = {"%u", "%X", "0x%X", "%#X", "%08X", "%x", "%o"};
                         for (unsigned v : kUnsigned) {
                             for (const char *fmt : intFormats) {
                                 check(fmt, static_cast<int>(v));
                             }
                             for (const char *fmt : unsignedFormats) {
                                 check(fmt, v);
                             }
                         }
                         // A sweep: floats as the driver prints them (converted to double), and
                         // doubles of every exponent, in the driver's floating formats.
                         std::mt19937 rng(20240611u);
                         for (int i = 0; i < 4000; i++) {
                             uint32_t bits = rng();
                             float f;
                             std::memcpy(&f, &bits, sizeof f);
                             const double d = std::ldexp(static_cast<double>(rng()) + rng() / 4294967296.0,
                                                         static_cast<int>(rng() % 140) - 100);
                             const char *fmt = floatFormats[i % 5];
                             check(fmt, static_cast<double>(f));
                             check(fmt, d);
                             check("%d|%ld|%u|%X", static_cast<int>(rng()), static_cast<long>(rng()) - 2147483647L,
                                   static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
                         }
                     },
                     3, 1000));
    EXPECT_GT(checked, 10000);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, the first: " << mismatches.front();
}

// Texts whose length runs across the scratch's end, cut at every size from 1010 to 1024, at two
// small sizes and at sizes beyond the scratch: the buffer gets the C library's first size - 1
// characters (at most the scratch's 1023) and NULs, the result is the full length (negated when
// cut), and a cut shows the notice and the first 1023 characters. In a buffer larger than the
// scratch, 1023 characters fit whole, and 1024 are cut by the scratch alone. The end of the
// scratch falls in a string, in zero and blank padding, in the digits of a number and in a fixed
// and an exponential fraction.
TEST_P(BoundedPrintTest, CutsAroundTheEndOfTheScratch) {
    std::vector<std::string> mismatches;
    int checked = 0;
    auto check = [&](size_t size, const char *fmt, auto... args) {
        std::vector<char> reference(4096);
        const int len = ::snprintf(reference.data(), reference.size(), fmt, args...);
        const std::string text(reference.data(), static_cast<size_t>(len));
        Outcome o = call(size, [&](const Routine &f, char *b, size_t n) { return f.fn(b, n, fmt, args...); });
        checked++;
        const bool cut = static_cast<size_t>(len) >= size || len >= 1024;
        const std::string kept = text.substr(0, std::min({text.size(), size - 1, size_t{1023}}));
        std::vector<std::string> lines;
        if (cut) {
            lines = {notice(len, static_cast<int>(size)), text.substr(0, 1023)};
        }
        if (o.result != (cut ? -len : len) || o.bytes != padded(kept, size) || !o.guards_intact || o.lines != lines) {
            mismatches.push_back(std::string(fmt) + " length " + std::to_string(len) + " size " +
                                 std::to_string(size) + ": result " + std::to_string(o.result));
        }
    };
    const std::string text = letters(1100);
    ASSERT_EQ(0, nxh_run_as_task(
                     [&] {
                         for (int length = 1015; length <= 1032; length++) {
                             std::vector<size_t> sizes = {1, 32, 1025, 1033, 2048};
                             for (size_t size = 1010; size <= 1024; size++) {
                                 sizes.push_back(size);
                             }
                             for (size_t size : sizes) {
                                 check(size, "%.*s", length, text.c_str());
                                 check(size, "%0*d", length, -123456789);
                                 check(size, "[%*ld]", length - 2, 987654321L);
                                 check(size, "%s%d", text.substr(0, static_cast<size_t>(length) - 10).c_str(),
                                       1234567890);
                                 check(size, "x%.*f", length - 3, 2.0 / 3);
                                 check(size, "%.*e", length - 6, -1.0 / 3);
                             }
                         }
                     },
                     3, 1000));
    EXPECT_EQ(18 * 20 * 6, checked);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, the first: " << mismatches.front();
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
    auto check = MODULE_SYM(velkorAssert);
    const std::string message = "axis 7 of group R1-long-name is odd";
    // A sub-code beyond the named ones, whose low byte the alarm carries.
    const auto subcode = static_cast<ROS_ASSERTION_CODE>(0x105);
    const double t0 = nxh_now_ms();
    EXPECT_EQ(1, nxh_run_as_task([&] { check(FALSE, subcode, "axis %d of group %s is odd", 7, "R1-long-name"); },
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
