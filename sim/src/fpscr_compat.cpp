// fpscr_compat.cpp - lets the 32-bit PowerPC build run its math under user-mode emulation.
//
// The C library of the 32-bit PowerPC toolchain reads the floating-point status register with
// the newer forms of "move from FPSCR" (mffsl, mffsce, mffscrn, mffscrni, ...) inside sin, cos,
// exp, atan2, fegetround, fesetround and others. Those forms put their extra operands in bits
// that older processors ignore, so a 32-bit PowerPC executes each of them as a plain mffs, and
// the library sets the rounding mode itself afterwards. The emulator (qemu-ppc 7.2) refuses them
// as illegal instructions instead. When the host layer is built for 32-bit PowerPC, a constructor
// installs a SIGILL handler that does what the processor does: it recognises these forms (primary
// opcode 63, extended opcode 583, a non-zero selector in the RA field), writes the interrupted
// FPSCR into the target register, as mffs would, and resumes after the instruction. Any other
// illegal instruction gets the default action again and faults as before. Every program that
// links the host layer (the tests, velkor_sim) has the handler; on other machines this file is
// empty.
#if defined(__powerpc__) && !defined(__powerpc64__)

#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kMffsFormMask = 0xFC0007FEu; // primary opcode and extended opcode
constexpr uint32_t kMffsForm = 0xFC00048Eu;     // opcode 63, extended opcode 583 (mffs)
constexpr int kNipIndex = 32;                   // gregs index of the next instruction address

void on_illegal_instruction(int sig, siginfo_t *, void *context) {
    mcontext_t *mc = static_cast<ucontext_t *>(context)->uc_mcontext.uc_regs;
    const uint32_t insn = *reinterpret_cast<const uint32_t *>(mc->gregs[kNipIndex]);
    const unsigned selector = (insn >> 16) & 31u;
    if ((insn & kMffsFormMask) != kMffsForm || selector == 0) {
        // Not ours: fault again with the default action.
        signal(sig, SIG_DFL);
        return;
    }
    const unsigned target = (insn >> 21) & 31u;
    uint64_t fpscr;
    std::memcpy(&fpscr, &mc->fpregs.fpscr, sizeof fpscr);
    const uint64_t image = fpscr & 0xFFFFFFFFu; // mffs: the register in the low word
    std::memcpy(&mc->fpregs.fpregs[target], &image, sizeof image);
    mc->gregs[kNipIndex] += 4;
}

__attribute__((constructor)) void install_fpscr_compat() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_illegal_instruction;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGILL, &sa, nullptr);
}

} // namespace

#endif
