// io.cpp - the controller's I/O image and the two I/O calls.
//
// How it works. The image is a sparse map from a 32-bit address to a 16-bit value; an address
// that nobody has set reads 0, and every address can be read and written. nxReadIO and nxWriteIO
// move a whole batch under the host lock, so a batch is never torn by the model or another task.
// A failed read (by injection) leaves the caller's values as they were, because the module must
// not rely on a read that failed to fill them. Every write of the module goes to the write
// history (nxh_io_history, kept by the observation module), and the controller model sees it
// (for example the robot job ends when 11121 goes to 1). A test's nxh_io_set is seen by the
// model the same way, so opening an e-stop circuit from a test switches the servo off as a real
// circuit would.
//
// Model code sets its own inputs through nxh_io_set_locked, which only stores the value: the
// model never reacts to itself.
#include <map>

#include "nxh_internal.h"

namespace {

std::map<uint32_t, uint16_t> g_image;

// "n=3 50010,50011,50013": the batch's addresses for the call log. The status poll reads a
// batch every 10 ms for as long as the simulator runs.
std::string addr_list(const NX_IO_INFO *addrs, int count) {
    std::string out = nxh_cat("n=", count);
    out.reserve(out.size() + static_cast<size_t>(count) * 7);
    for (int i = 0; i < count; i++) {
        nxh_put(out, i == 0 ? " " : ",");
        nxh_put(out, static_cast<unsigned>(addrs[i].ulAddr));
    }
    return out;
}

} // namespace

// ---- internal API ----------------------------------------------------------------------------------

uint16_t nxh_io_get_locked(uint32_t addr) {
    auto it = g_image.find(addr);
    return it == g_image.end() ? 0 : it->second;
}

void nxh_io_set_locked(uint32_t addr, uint16_t value) { g_image[addr] = value; }

// ---- nxh.h: I/O ----------------------------------------------------------------------------------------

void nxh_io_set(uint32_t addr, uint16_t value) {
    NxhLock lk(nxh_mu());
    nxh_io_set_locked(addr, value);
    nxh_model_on_write(addr, value);
}

uint16_t nxh_io_get(uint32_t addr) {
    NxhLock lk(nxh_mu());
    return nxh_io_get_locked(addr);
}

// ---- SDK calls --------------------------------------------------------------------------------------------

extern "C" int nxReadIO(NX_IO_INFO *addrs, USHORT *values, int count) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (addrs == nullptr || values == nullptr || count < 0) {
        nxh_log_call(NXH_FN_READ_IO, nxh_fmt("n=%d (bad arguments)", count), -1);
        return -1;
    }
    std::string args = addr_list(addrs, count);
    if (nxh_inject_armed(NXH_FN_READ_IO)) {
        nxh_match m;
        for (int i = 0; i < count; i++) {
            m.addrs.push_back(addrs[i].ulAddr);
        }
        if (auto rule = nxh_inject_check(NXH_FN_READ_IO, m)) {
            nxh_log_call(NXH_FN_READ_IO, args, rule->result);
            return rule->result;
        }
    }
    for (int i = 0; i < count; i++) {
        values[i] = nxh_io_get_locked(addrs[i].ulAddr);
    }
    nxh_log_call(NXH_FN_READ_IO, args, 0);
    return 0;
}

extern "C" int nxWriteIO(NX_IO_DATA *data, int count) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (data == nullptr || count < 0) {
        nxh_log_call(NXH_FN_WRITE_IO, nxh_fmt("n=%d (bad arguments)", count), -1);
        return -1;
    }
    std::string args = nxh_fmt("n=%d", count);
    nxh_match m;
    for (int i = 0; i < count; i++) {
        m.addrs.push_back(data[i].ulAddr);
        args += nxh_fmt(" %u=%u", static_cast<unsigned>(data[i].ulAddr),
                        static_cast<unsigned>(data[i].ulValue));
    }
    if (auto rule = nxh_inject_check(NXH_FN_WRITE_IO, m)) {
        nxh_log_call(NXH_FN_WRITE_IO, args, rule->result);
        return rule->result;
    }
    // The whole batch lands first; the model then sees each write in order.
    for (int i = 0; i < count; i++) {
        nxh_io_set_locked(data[i].ulAddr, static_cast<uint16_t>(data[i].ulValue));
    }
    for (int i = 0; i < count; i++) {
        uint32_t addr = data[i].ulAddr;
        uint16_t value = static_cast<uint16_t>(data[i].ulValue);
        nxh_log_io_write(addr, value);
        nxh_model_on_write(addr, value);
    }
    nxh_log_call(NXH_FN_WRITE_IO, args, 0);
    return 0;
}
