// io.cpp - the controller's I/O image and the two I/O calls.
//
// How it works. The image maps a 32-bit address to a 16-bit value; an address that nobody has
// set reads 0, and every address can be read and written. It is kept in pages of 256 addresses,
// made when the first address of a page is set: a read is one hash lookup and an index, which the
// status poll's batch, read every 10 ms for as long as the simulator runs, does twenty times.
// nxReadIO and nxWriteIO move a whole batch under the host lock, so a batch is never torn by the
// model or another task. A failed read (by injection) leaves the caller's values as they were,
// because the module must not rely on a read that failed to fill them. Every write of the module
// goes to the write history (nxh_io_history, kept by the observation module), and the controller
// model sees it (for example the robot job ends when 11121 goes to 1). A test's nxh_io_set is
// seen by the model the same way, so opening an e-stop circuit from a test switches the servo off
// as a real circuit would.
//
// Model code sets its own inputs through nxh_io_set_locked, which only stores the value: the
// model never reacts to itself.
#include <array>
#include <memory>
#include <unordered_map>

#include "nxh_internal.h"

namespace {

using page = std::array<uint16_t, 256>;
std::unordered_map<uint32_t, std::unique_ptr<page>> g_pages; // by address / 256; never freed

const page *find_page(uint32_t addr) {
    auto it = g_pages.find(addr >> 8);
    return it == g_pages.end() ? nullptr : it->second.get();
}

// The call-log text of a batch's addresses, "n=3 50010,50011,50013". The same batches come back
// all the time (the status poll's every 10 ms), so each is written once and its text shared by
// the calls that read it: a small table, one slot per hash of the batch, a new batch replacing
// the one in its slot.
struct batch_text {
    std::vector<uint32_t> addrs;
    std::shared_ptr<const std::string> text;
};
std::array<batch_text, 16> g_batch_texts;

nxh_args addr_list(const NX_IO_INFO *addrs, int count) {
    uint32_t hash = 2166136261u;
    for (int i = 0; i < count; i++) {
        hash = (hash ^ addrs[i].ulAddr) * 16777619u;
    }
    batch_text &slot = g_batch_texts[hash % g_batch_texts.size()];
    bool same = slot.text != nullptr && slot.addrs.size() == static_cast<size_t>(count);
    for (int i = 0; same && i < count; i++) {
        same = slot.addrs[i] == addrs[i].ulAddr;
    }
    if (!same) {
        std::string out = nxh_cat("n=", count);
        slot.addrs.clear();
        for (int i = 0; i < count; i++) {
            nxh_put(out, i == 0 ? " " : ",");
            nxh_put(out, static_cast<unsigned>(addrs[i].ulAddr));
            slot.addrs.push_back(addrs[i].ulAddr);
        }
        slot.text = std::make_shared<const std::string>(std::move(out));
    }
    return nxh_args(slot.text);
}

} // namespace

// ---- internal API ----------------------------------------------------------------------------------

uint16_t nxh_io_get_locked(uint32_t addr) {
    const page *p = find_page(addr);
    return p == nullptr ? 0 : (*p)[addr & 0xFF];
}

void nxh_io_set_locked(uint32_t addr, uint16_t value) {
    std::unique_ptr<page> &p = g_pages[addr >> 8];
    if (p == nullptr) {
        p = std::make_unique<page>();
        p->fill(0);
    }
    (*p)[addr & 0xFF] = value;
}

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
    nxh_args args = addr_list(addrs, count);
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
