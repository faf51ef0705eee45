// files.cpp - the controller's drives and the file calls of the SDK.
//
// How it works. Each controller drive is a folder under one root: the RAM drive ("NXRAM1:" or
// "NXRAM1:0", both the same drive) is <root>/NXRAM1, the USB drive ("NXUSB0") is <root>/NXUSB0.
// The root is the configured drive_root, or a fresh temporary folder that shutdown removes. A
// controller path is "<drive>\<name>": the text before the first backslash names the drive, the
// rest is one file name; anything else (another drive, no backslash, a second backslash, a name
// that would leave the folder) fails, as does every path on the USB drive while it is unplugged.
//
// The descriptors are real Linux descriptors, so nxClose (shared with the sockets) just closes
// them (nxh_file_release tells it which descriptors are the module's open files). The host remembers which path each descriptor was opened with, so fault-injection rules
// can pick reads and writes by path; the memory is checked against the descriptor's inode, so a
// number that was closed and reused for something else is never taken for the old file.
//
// nxSaveFile writes a parameter file's stored text to the RAM drive, and nxLoadFile hands the
// RAM drive's copy back to the parameter store (params.cpp), which accepts or refuses it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "nxh_internal.h"
#include "params.h"

namespace {

enum Drive { DRIVE_RAM, DRIVE_USB };

std::string g_root;
bool g_root_is_temp = false;

struct OpenFile {
    std::string path; // as the module passed it
    dev_t dev;
    ino_t ino;
};
std::map<int, OpenFile> g_open;

const char *drive_folder(Drive d) { return d == DRIVE_RAM ? "NXRAM1" : "NXUSB0"; }

// A drive as a path names it.
bool drive_of(const std::string &name, Drive *d) {
    if (name == "NXRAM1:" || name == "NXRAM1:0") {
        *d = DRIVE_RAM;
        return true;
    }
    if (name == "NXUSB0") {
        *d = DRIVE_USB;
        return true;
    }
    return false;
}

bool valid_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string::npos;
}

std::string host_path(Drive d, const std::string &name) {
    return g_root + "/" + drive_folder(d) + "/" + name;
}

// The host path of a controller path; false when the path names no usable file.
bool resolve(const char *path, Drive *drive, std::string *host) {
    if (path == nullptr) {
        return false;
    }
    std::string p(path);
    size_t bs = p.find('\\');
    if (bs == std::string::npos || !drive_of(p.substr(0, bs), drive)) {
        return false;
    }
    std::string name = p.substr(bs + 1);
    if (!valid_name(name) || (*drive == DRIVE_USB && !nxh_config_ref().usb_present)) {
        return false;
    }
    *host = host_path(*drive, name);
    return true;
}

std::string path_text(const char *path) { return path == nullptr ? "(null)" : path; }

void remember(int fd, const char *path) {
    struct stat st;
    if (fstat(fd, &st) == 0) {
        g_open[fd] = {path, st.st_dev, st.st_ino};
    }
}

// The path a descriptor was opened with, if it still refers to that file.
std::string path_of(int fd) {
    auto it = g_open.find(fd);
    struct stat st;
    if (it == g_open.end() || fstat(fd, &st) != 0 || st.st_dev != it->second.dev ||
        st.st_ino != it->second.ino) {
        return std::string();
    }
    return it->second.path;
}

bool read_whole(const std::string &file, std::string *out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

bool write_whole(const std::string &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

int open_file(const char *path, int oflags) {
    Drive d;
    std::string host;
    if (!resolve(path, &d, &host)) {
        return -1;
    }
    int fd = open(host.c_str(), oflags | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    remember(fd, path);
    return fd;
}

// A descriptor transfer with the injection rule applied: a short count moves only that many
// bytes (and answers how many moved); any other rule answers its result without moving any.
template <typename Io>
int transfer(nxh_fn fn, int fd, int count, Io io) {
    nxh_match m;
    m.path = path_of(fd);
    std::string args = nxh_fmt("fd=%d count=%d path=%s", fd, count, m.path.c_str());
    int limit = count;
    if (auto rule = nxh_inject_check(fn, m)) {
        if (rule->short_count < 0) {
            nxh_log_call(fn, args, rule->result);
            return rule->result;
        }
        limit = std::min(count, rule->short_count);
    }
    int result = -1;
    if (count >= 0) {
        ssize_t n;
        do {
            n = io(limit);
        } while (n < 0 && errno == EINTR);
        result = n < 0 ? -1 : static_cast<int>(n);
    }
    nxh_log_call(fn, args, result);
    return result;
}

void remove_tree(const std::string &dir) {
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string sub = dir + "/" + name;
            struct stat st;
            if (lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                remove_tree(sub);
            } else {
                unlink(sub.c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// A drive as a test names it: "NXRAM1" or "NXUSB0" (the path forms are taken too).
Drive checked_drive(const std::string &drive) {
    Drive d;
    if (drive == "NXRAM1") {
        return DRIVE_RAM;
    }
    if (!drive_of(drive, &d)) {
        nxh_fatal("no drive \"%s\" (NXRAM1 or NXUSB0)", drive.c_str());
    }
    return d;
}

} // namespace

// ---- set-up -----------------------------------------------------------------------------------------
void nxh_files_init() {
    const std::string &configured = nxh_config_ref().drive_root;
    if (configured.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/nxh-drives-XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) {
            nxh_fatal("cannot create a drive folder from %s", tmpl.c_str());
        }
        g_root = tmpl;
        g_root_is_temp = true;
    } else {
        g_root = configured;
        g_root_is_temp = false;
        if (mkdir(g_root.c_str(), 0755) != 0 && errno != EEXIST) {
            nxh_fatal("cannot create the drive folder %s", g_root.c_str());
        }
    }
    for (Drive d : {DRIVE_RAM, DRIVE_USB}) {
        std::string dir = g_root + "/" + drive_folder(d);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            nxh_fatal("cannot create the drive folder %s", dir.c_str());
        }
    }
}

// nxClose of a descriptor that may be a file: true, and the file forgotten, when it is a file the
// module has open.
bool nxh_file_release(int fd) {
    if (path_of(fd).empty()) {
        return false;
    }
    g_open.erase(fd);
    return true;
}

void nxh_files_shutdown() {
    for (const auto &entry : g_open) {
        if (!path_of(entry.first).empty()) {
            close(entry.first);
        }
    }
    g_open.clear();
    if (g_root_is_temp) {
        remove_tree(g_root);
        g_root_is_temp = false;
    }
}

// ---- test access --------------------------------------------------------------------------------
std::string nxh_drive_root() {
    NxhLock lk(nxh_mu());
    return g_root;
}

std::vector<std::string> nxh_drive_list(const std::string &drive) {
    NxhLock lk(nxh_mu());
    std::vector<std::string> names;
    std::string dir = g_root + "/" + drive_folder(checked_drive(drive));
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool nxh_file_read(const std::string &drive, const std::string &name, std::string *out) {
    NxhLock lk(nxh_mu());
    return valid_name(name) && read_whole(host_path(checked_drive(drive), name), out);
}

bool nxh_file_write(const std::string &drive, const std::string &name, const std::string &text) {
    NxhLock lk(nxh_mu());
    return valid_name(name) && write_whole(host_path(checked_drive(drive), name), text);
}

std::vector<std::string> nxh_files_open() {
    NxhLock lk(nxh_mu());
    std::vector<std::string> paths;
    for (const auto &entry : g_open) {
        std::string path = path_of(entry.first);
        if (!path.empty()) {
            paths.push_back(path);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// ---- SDK calls --------------------------------------------------------------------------------------
extern "C" int nxSaveFile(int dev, const char *dir, const char *name) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.path = path_text(name);
    std::string args = nxh_fmt("dev=%d dir=\"%s\" name=%s", dev, path_text(dir).c_str(), m.path.c_str());
    if (auto rule = nxh_inject_check(NXH_FN_SAVE_FILE, m)) {
        nxh_log_call(NXH_FN_SAVE_FILE, args, rule->result);
        return rule->result;
    }
    // Device 1 is the RAM drive and "" its top folder; nothing else can be saved to.
    std::string text;
    int result = -1;
    if (dev == 1 && dir != nullptr && *dir == 0 && name != nullptr &&
        nxh_prm_file_text_locked(name, &text) && write_whole(host_path(DRIVE_RAM, name), text)) {
        result = 0;
    }
    nxh_log_call(NXH_FN_SAVE_FILE, args, result);
    return result;
}

extern "C" int nxLoadFile(int dev, const char *dir, const char *name) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.path = path_text(name);
    std::string args = nxh_fmt("dev=%d dir=\"%s\" name=%s", dev, path_text(dir).c_str(), m.path.c_str());
    if (auto rule = nxh_inject_check(NXH_FN_LOAD_FILE, m)) {
        nxh_log_call(NXH_FN_LOAD_FILE, args, rule->result);
        return rule->result;
    }
    std::string text, why = "not on the RAM drive";
    int result = -1;
    if (dev == 1 && dir != nullptr && *dir == 0 && name != nullptr && valid_name(name) &&
        read_whole(host_path(DRIVE_RAM, name), &text) && nxh_prm_file_load_locked(name, text, &why)) {
        result = 0;
    }
    if (result != 0) {
        args += " refused=\"" + why + "\"";
    }
    nxh_log_call(NXH_FN_LOAD_FILE, args, result);
    return result;
}

extern "C" int nxOpen(const char *path, int flags, int mode) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.path = path_text(path);
    std::string args = nxh_fmt("path=%s flags=%d mode=%d", m.path.c_str(), flags, mode);
    if (auto rule = nxh_inject_check(NXH_FN_OPEN, m)) {
        nxh_log_call(NXH_FN_OPEN, args, rule->result);
        return rule->result;
    }
    // The access mode is in the low two bits: 0 read, 1 write, 2 both.
    static const int kAccess[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = (flags & 3) == 3 ? -1 : open_file(path, kAccess[flags & 3]);
    nxh_log_call(NXH_FN_OPEN, args, fd);
    return fd;
}

extern "C" int nxCreate(const char *path, int mode) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.path = path_text(path);
    std::string args = nxh_fmt("path=%s mode=%d", m.path.c_str(), mode);
    if (auto rule = nxh_inject_check(NXH_FN_CREATE, m)) {
        nxh_log_call(NXH_FN_CREATE, args, rule->result);
        return rule->result;
    }
    int access = mode == 2 ? O_RDWR : O_WRONLY;
    int fd = open_file(path, access | O_CREAT | O_TRUNC);
    nxh_log_call(NXH_FN_CREATE, args, fd);
    return fd;
}

extern "C" int nxRead(int fd, char *buf, int count) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (buf == nullptr) {
        count = -1;
    }
    return transfer(NXH_FN_READ, fd, count,
                    [&](int n) { return read(fd, buf, static_cast<size_t>(n)); });
}

extern "C" int nxWrite(int fd, const char *buf, int count) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    if (buf == nullptr) {
        count = -1;
    }
    return transfer(NXH_FN_WRITE, fd, count,
                    [&](int n) { return write(fd, buf, static_cast<size_t>(n)); });
}

extern "C" int nxLseek(int fd, int offset, int whence) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.path = path_of(fd);
    std::string args = nxh_fmt("fd=%d offset=%d whence=%d path=%s", fd, offset, whence, m.path.c_str());
    if (auto rule = nxh_inject_check(NXH_FN_LSEEK, m)) {
        nxh_log_call(NXH_FN_LSEEK, args, rule->result);
        return rule->result;
    }
    static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    int result = -1;
    if (whence >= 0 && whence <= 2) {
        off_t pos = lseek(fd, offset, kWhence[whence]);
        result = pos < 0 || pos > INT32_MAX ? -1 : static_cast<int>(pos);
    }
    nxh_log_call(NXH_FN_LSEEK, args, result);
    return result;
}

extern "C" int nxRename(const char *oldPath, const char *newPath) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.path = path_text(oldPath);
    std::string args = nxh_fmt("old=%s new=%s", m.path.c_str(), path_text(newPath).c_str());
    if (auto rule = nxh_inject_check(NXH_FN_RENAME, m)) {
        nxh_log_call(NXH_FN_RENAME, args, rule->result);
        return rule->result;
    }
    // Within one drive only, from an existing file to a name not yet taken.
    Drive from, to;
    std::string src, dst;
    struct stat st;
    int result = -1;
    if (resolve(oldPath, &from, &src) && resolve(newPath, &to, &dst) && from == to &&
        lstat(src.c_str(), &st) == 0 && lstat(dst.c_str(), &st) != 0 &&
        rename(src.c_str(), dst.c_str()) == 0) {
        result = 0;
    }
    nxh_log_call(NXH_FN_RENAME, args, result);
    return result;
}

extern "C" int nxRemove(const char *path) {
    NxhLock lk(nxh_mu());
    nxh_enter(lk);
    nxh_match m;
    m.path = path_text(path);
    std::string args = "path=" + m.path;
    if (auto rule = nxh_inject_check(NXH_FN_REMOVE, m)) {
        nxh_log_call(NXH_FN_REMOVE, args, rule->result);
        return rule->result;
    }
    Drive d;
    std::string host;
    int result = resolve(path, &d, &host) && unlink(host.c_str()) == 0 ? 0 : -1;
    nxh_log_call(NXH_FN_REMOVE, args, result);
    return result;
}
