// params.cpp - the controller's parameter store, its byte tables, its parameter files and the
// robot configuration the model runs.
//
// How it works. Every parameter class has one int32 array per group (system classes one array),
// sized in whole lines of ten. Each value exists twice: the active value, which nxGetSystemPrm,
// the exported tables and the model see, and the pending value, which becomes active at the next
// controller restart (nxh_prm_restart). Test setters change both.
//
// The tables s1ds, s2cs, irs, fds (low byte per parameter) and s3ds (32-bit word) are pointer
// variables aimed at host arrays that every change of an active value keeps in step.
//
// Each parameter file has a stored text: normally rendered from the pending values, so it always
// shows what a test set; after an accepted load (or a test's override) it is that exact text,
// and a later save writes it again. That is what lets a second edit of "SC.PRM" build on the
// first. Test setters patch a kept text in place so file and values stay in step.
//
// A robot description is written at the family's parameter numbers: the current numbering in
// the current and compact families, the previous numbering elsewhere.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "nxh_internal.h"
#include "params.h"
#include "prmfile.h"

namespace {

struct ClassDef {
    int cls;
    const char *name; // group classes: tag = name + group + "G"; system classes: tag = name
    int size;         // parameters per group, whole lines of ten
    int groups;       // 0: a system class (one array, PrmGrpNo ignored)
    int min_sections; // group sections a file shows even when fewer groups are configured
};

// Sizes of the classes that also exist as exported tables.
constexpr int kSizeFD = 400, kSizeS1D = 400, kSizeS3D = 400, kSizeS2C = 1200, kSizeRS = 10;

// FD's section is "FDS", not "FD": the file name "FD.PRM" on the comment line would otherwise
// hold the tag text.
const ClassDef kClasses[] = {
    {NX_PRM_S1CxG, "S1C", 1300, 8, 1},       {NX_PRM_FD, "FDS", kSizeFD, 0, 0},
    {NX_PRM_S1D, "S1D", kSizeS1D, 0, 0},      {NX_PRM_S3D, "S3D", kSizeS3D, 0, 0},
    {NX_PRM_SVxG, "SV", 100, 8, 1},           {NX_PRM_RCxG, "RC", 1200, 8, 2},
    {NX_PRM_ROxG, "RO", 100, 8, 1},           {NX_PRM_MFxG, "MF", 200, 4, 4},
    {NXH_CLASS_S2C, "S2C", kSizeS2C, 0, 0},   {NXH_CLASS_RS, "RS", kSizeRS, 0, 0},
};
constexpr int kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

struct FileDef {
    const char *name;
    int classes[2];
    int count;
};
const FileDef kFiles[] = {
    {"SC.PRM", {NX_PRM_S1CxG}, 1}, {"SD.PRM", {NX_PRM_S1D, NX_PRM_S3D}, 2},
    {"RC.PRM", {NX_PRM_RCxG}, 1},  {"RO.PRM", {NX_PRM_ROxG}, 1},
    {"SV.PRM", {NX_PRM_SVxG}, 1},  {"MF.PRM", {NX_PRM_MFxG}, 1},
    {"FD.PRM", {NX_PRM_FD}, 1},
};
constexpr int kFileCount = sizeof(kFiles) / sizeof(kFiles[0]);

const nxh_numbering kCurrentNumbers = {1090, 1100, 30, 1070, 1030, 1040, 1280};
const nxh_numbering kPreviousNumbers = {972, 980, 24, 956, 924, 932, 784};
constexpr int kCorrSource = 84; // RC 84..91, 92..99, 100..107: correction slots

struct Values {
    std::vector<int32_t> active, pending;
};
Values g_values[kClassCount];

struct FileText {
    bool kept = false; // text below is the stored text; else it is rendered from the values
    std::string text;
};
FileText g_files[kFileCount];

nxh_robot_desc g_robot;

UCHAR g_s1d_bytes[kSizeS1D];
UCHAR g_s2c_bytes[kSizeS2C];
UCHAR g_rs_bytes[kSizeRS];
UCHAR g_fd_bytes[kSizeFD];
UINT32 g_s3d_words[kSizeS3D];

int class_index(int cls) {
    for (int i = 0; i < kClassCount; i++) {
        if (kClasses[i].cls == cls) {
            return i;
        }
    }
    return -1;
}

const ClassDef &class_def(int cls) {
    int i = class_index(cls);
    if (i < 0) {
        nxh_fatal("unknown parameter class %d", cls);
    }
    return kClasses[i];
}

// Offset of (grp, no) in a class's arrays, or -1 when outside the class.
int offset_of(const ClassDef &c, int grp, int no) {
    if (no < 0 || no >= c.size) {
        return -1;
    }
    if (c.groups == 0) {
        return no;
    }
    if (grp < 1 || grp > c.groups) {
        return -1;
    }
    return (grp - 1) * c.size + no;
}

int checked_offset(const ClassDef &c, int grp, int no) {
    int off = offset_of(c, grp, no);
    if (off < 0) {
        nxh_fatal("parameter %s group %d number %d does not exist", c.name, grp, no);
    }
    return off;
}

std::string tag_of(const ClassDef &c, int grp) {
    return c.groups == 0 ? std::string(c.name) : nxh_fmt("%s%dG", c.name, grp);
}

// Mirror one active value into its exported table.
void mirror(int cls, int no, int32_t value) {
    switch (cls) {
    case NX_PRM_S1D: g_s1d_bytes[no] = static_cast<UCHAR>(value); break;
    case NXH_CLASS_S2C: g_s2c_bytes[no] = static_cast<UCHAR>(value); break;
    case NXH_CLASS_RS: g_rs_bytes[no] = static_cast<UCHAR>(value); break;
    case NX_PRM_FD: g_fd_bytes[no] = static_cast<UCHAR>(value); break;
    case NX_PRM_S3D: g_s3d_words[no] = static_cast<UINT32>(value); break;
    default: break;
    }
}

void mirror_all() {
    for (const ClassDef &c : kClasses) {
        if (c.groups == 0) {
            const std::vector<int32_t> &a = g_values[class_index(c.cls)].active;
            for (int no = 0; no < c.size; no++) {
                mirror(c.cls, no, a[static_cast<size_t>(no)]);
            }
        }
    }
}

int file_index(const std::string &name) {
    for (int i = 0; i < kFileCount; i++) {
        if (name == kFiles[i].name) {
            return i;
        }
    }
    return -1;
}

// The sections a file shows for the configured groups (all_groups: every group the class has).
std::vector<nxh_prm_layout> file_layout(const FileDef &f, bool all_groups) {
    std::vector<nxh_prm_layout> out;
    for (int k = 0; k < f.count; k++) {
        const ClassDef &c = class_def(f.classes[k]);
        if (c.groups == 0) {
            out.push_back({c.name, c.size / 10});
            continue;
        }
        int n = std::max(c.min_sections, static_cast<int>(g_robot.groups.size()));
        n = all_groups ? c.groups : std::min(n, c.groups);
        for (int g = 1; g <= n; g++) {
            out.push_back({tag_of(c, g), c.size / 10});
        }
    }
    return out;
}

// The values (pending or active) of a section of a file and their count; nullptr when the tag
// names no section of that file.
int32_t *section_values(const FileDef &f, const std::string &tag, bool pending, size_t *count) {
    for (int k = 0; k < f.count; k++) {
        const ClassDef &c = class_def(f.classes[k]);
        for (int g = c.groups == 0 ? 0 : 1; g <= c.groups; g++) {
            if (tag_of(c, g) == tag) {
                Values &v = g_values[class_index(c.cls)];
                *count = static_cast<size_t>(c.size);
                int off = checked_offset(c, g, 0);
                return &(pending ? v.pending : v.active)[static_cast<size_t>(off)];
            }
        }
    }
    return nullptr;
}

std::string stored_text(int fi) {
    if (g_files[fi].kept) {
        return g_files[fi].text;
    }
    const FileDef &f = kFiles[fi];
    std::vector<nxh_prm_section> sections;
    for (const nxh_prm_layout &l : file_layout(f, false)) {
        size_t count = 0;
        const int32_t *v = section_values(f, l.tag, true, &count);
        sections.push_back({l.tag, std::vector<int32_t>(v, v + count)});
    }
    return nxh_prm_render(f.name, sections);
}

// Set a value, active and pending, keeping the table and a kept file text in step.
void set_value(const ClassDef &c, int grp, int no, int32_t value) {
    int off = checked_offset(c, grp, no);
    Values &v = g_values[class_index(c.cls)];
    v.active[static_cast<size_t>(off)] = value;
    v.pending[static_cast<size_t>(off)] = value;
    mirror(c.cls, no, value);
    for (int fi = 0; fi < kFileCount; fi++) {
        for (int k = 0; k < kFiles[fi].count; k++) {
            if (kFiles[fi].classes[k] == c.cls && g_files[fi].kept) {
                nxh_prm_patch(&g_files[fi].text, tag_of(c, c.groups == 0 ? 0 : grp), no, value);
            }
        }
    }
}

void check_desc(const nxh_robot_desc &d) {
    int id_count = nxh_config_ref().family == NXH_FAMILY_POWERPC ? 11 : NX_GRP_ID_COUNT;
    if (d.groups.size() > 8) {
        nxh_fatal("robot \"%s\": %zu groups, the controller has at most 8", d.name.c_str(),
                  d.groups.size());
    }
    for (size_t i = 0; i < d.groups.size(); i++) {
        const nxh_group_desc &g = d.groups[i];
        if (g.axes < 0 || g.axes > 8 || g.grp_id < 0 || g.grp_id >= id_count) {
            nxh_fatal("robot \"%s\" group %zu: %d axes, id %d", d.name.c_str(), i, g.axes, g.grp_id);
        }
        for (size_t j = 0; j < i; j++) {
            if (d.groups[j].grp_id == g.grp_id) {
                nxh_fatal("robot \"%s\": group id %d used twice", d.name.c_str(), g.grp_id);
            }
        }
    }
}

void apply_locked(const nxh_robot_desc &d) {
    check_desc(d);
    g_robot = d;
    for (int i = 0; i < kClassCount; i++) {
        const ClassDef &c = kClasses[i];
        size_t n = static_cast<size_t>(c.size * std::max(1, c.groups));
        g_values[i].active.assign(n, 0);
        g_values[i].pending.assign(n, 0);
    }
    for (FileText &f : g_files) {
        f = FileText();
    }
    const nxh_numbering &nb = nxh_prm_numbering();
    const ClassDef &rc = class_def(NX_PRM_RCxG), &sv = class_def(NX_PRM_SVxG);
    const ClassDef &ro = class_def(NX_PRM_ROxG), &s1c = class_def(NX_PRM_S1CxG);
    const ClassDef &s3d = class_def(NX_PRM_S3D);
    for (size_t i = 0; i < d.groups.size(); i++) {
        const nxh_group_desc &g = d.groups[i];
        int gn = static_cast<int>(i) + 1;
        set_value(rc, gn, 0, g.model_code);
        for (int k = 0; k < 16; k++) {
            set_value(rc, gn, 1 + k, g.dh_length[k]);
        }
        set_value(rc, gn, NXH_RC_GOVERNOR, g.governor);
        set_value(s1c, gn, NXH_S1C_SPEED_SWITCH, g.speed_fb_switch);
        for (int k = 0; k < 8; k++) {
            const nxh_axis_desc &a = g.axis[k];
            set_value(rc, gn, nb.gear_num + k, a.gear_num);
            set_value(rc, gn, nb.gear_den + k, a.gear_den);
            set_value(sv, gn, nb.enc_res + k, a.enc_res);
            set_value(rc, gn, nb.max_speed + k, a.max_speed);
            set_value(rc, gn, nb.limit_max + k, a.limit_max);
            set_value(rc, gn, nb.limit_min + k, a.limit_min);
            set_value(rc, gn, kCorrSource + k, a.corr_src);
            set_value(rc, gn, kCorrSource + 8 + k, a.corr_dst);
            set_value(rc, gn, kCorrSource + 16 + k, a.corr_ratio);
            set_value(ro, gn, 30 + k, g.dh_offset[k]);
            int32_t reg = a.speed_reg >= 0 ? a.speed_reg : 50 + 16 * static_cast<int32_t>(i) + 2 * k;
            set_value(s1c, gn, nb.speed_reg + k, reg);
        }
        set_value(s3d, 0, gn, static_cast<int32_t>((1u << g.axes) - 1));
    }
    set_value(s3d, 0, 0, static_cast<int32_t>((1u << d.groups.size()) - 1));
    for (const nxh_robot_desc::extra &e : d.extras) {
        set_value(class_def(e.cls), e.grp, e.no, e.value);
    }
    mirror_all();
}

void warn_byte_value(int cls, int no, int32_t value) {
    bool byte_table = cls == NX_PRM_S1D || cls == NXH_CLASS_S2C || cls == NXH_CLASS_RS || cls == NX_PRM_FD;
    if (byte_table && (value < 0 || value > 255)) {
        fprintf(stderr, "nxh: warning: %s %d = %d; its byte table holds only the low byte (%u)\n",
                class_def(cls).name, no, value, static_cast<unsigned>(value & 0xFF));
    }
}

} // namespace

// ---- exported parameter tables ----------------------------------------------------------------------
UCHAR *s1ds = g_s1d_bytes;
UCHAR *s2cs = g_s2c_bytes;
UCHAR *irs = g_rs_bytes;
UCHAR *fds = g_fd_bytes;
UINT32 *s3ds = g_s3d_words;

// ---- set-up -----------------------------------------------------------------------------------------
void nxh_params_init() {
    nxh_robot_desc d;
    nxh_robot_desc_named("default", nxh_config_ref().family, &d);
    apply_locked(d);
}

const nxh_numbering &nxh_prm_numbering() {
    nxh_family f = nxh_config_ref().family;
    bool current = f == NXH_FAMILY_CURRENT || f == NXH_FAMILY_COMPACT;
    return current ? kCurrentNumbers : kPreviousNumbers;
}

const nxh_robot_desc &nxh_robot_locked() { return g_robot; }

bool nxh_prm_read_locked(uint32_t kind, uint32_t grp, uint32_t no, int32_t *out) {
    // Only the classes that have a kind number can be read; S2C and RS are tables only.
    int ci = kind < static_cast<uint32_t>(NXH_CLASS_S2C) ? class_index(static_cast<int>(kind)) : -1;
    if (ci < 0 || no >= static_cast<uint32_t>(kClasses[ci].size)) {
        return false;
    }
    const ClassDef &c = kClasses[ci];
    int off = offset_of(c, c.groups == 0 ? 0 : static_cast<int>(std::min<uint32_t>(grp, 1000)),
                        static_cast<int>(no));
    if (off < 0) {
        return false;
    }
    *out = g_values[ci].active[static_cast<size_t>(off)];
    return true;
}

void nxh_profile_default(nxh_robot_desc *out) {
    nxh_robot_desc_named("default", nxh_config_ref().family, out);
}

void nxh_profile_apply(const nxh_robot_desc &desc) {
    NxhLock lk(nxh_mu());
    apply_locked(desc);
}

const nxh_robot_desc &nxh_robot_current() {
    NxhLock lk(nxh_mu());
    return g_robot;
}

// ---- values -----------------------------------------------------------------------------------------
int32_t nxh_prm_get_locked(int cls, int grp, int no, nxh_prm_which which) {
    const ClassDef &c = class_def(cls);
    const Values &v = g_values[class_index(cls)];
    size_t off = static_cast<size_t>(checked_offset(c, grp, no));
    return which == NXH_PRM_PENDING ? v.pending[off] : v.active[off];
}

int32_t nxh_prm_get(int cls, int grp, int no, nxh_prm_which which) {
    NxhLock lk(nxh_mu());
    return nxh_prm_get_locked(cls, grp, no, which);
}

void nxh_prm_set(int cls, int grp, int no, int32_t value) {
    NxhLock lk(nxh_mu());
    warn_byte_value(cls, no, value);
    set_value(class_def(cls), grp, no, value);
}

void nxh_prm_restart() {
    NxhLock lk(nxh_mu());
    for (Values &v : g_values) {
        v.active = v.pending;
    }
    mirror_all();
}

// ---- files ------------------------------------------------------------------------------------------
std::vector<std::string> nxh_prm_file_names() {
    std::vector<std::string> out;
    for (const FileDef &f : kFiles) {
        out.push_back(f.name);
    }
    return out;
}

bool nxh_prm_file_text_locked(const std::string &name, std::string *out) {
    int fi = file_index(name);
    if (fi < 0) {
        return false;
    }
    *out = stored_text(fi);
    return true;
}

// Parse a file and make it the stored text; its values become pending (and active as well when
// `activate`). Nothing changes when the text is refused.
static bool take_file(int fi, const std::string &text, bool all_groups, bool activate,
                      std::string *why) {
    const FileDef &f = kFiles[fi];
    std::vector<nxh_prm_section> sections;
    if (!nxh_prm_parse(text, file_layout(f, all_groups), !all_groups, &sections, why)) {
        return false;
    }
    if (sections.empty()) {
        *why = "no section";
        return false;
    }
    for (const nxh_prm_section &s : sections) {
        size_t count = 0;
        int32_t *pending = section_values(f, s.tag, true, &count);
        std::copy(s.values.begin(), s.values.end(), pending);
        if (activate) {
            std::copy(s.values.begin(), s.values.end(), section_values(f, s.tag, false, &count));
        }
    }
    g_files[fi].kept = true;
    g_files[fi].text = text;
    if (activate) {
        mirror_all();
    }
    return true;
}

bool nxh_prm_file_load_locked(const std::string &name, const std::string &text, std::string *why) {
    int fi = file_index(name);
    if (fi < 0) {
        *why = "no parameter file of that name";
        return false;
    }
    return take_file(fi, text, false, false, why);
}

void nxh_prm_file_override(const std::string &name, const std::string &text) {
    NxhLock lk(nxh_mu());
    int fi = file_index(name);
    if (fi < 0) {
        nxh_fatal("no parameter file \"%s\"", name.c_str());
    }
    g_files[fi].kept = true;
    g_files[fi].text = text;
}

std::string nxh_prm_file_stored(const std::string &name) {
    NxhLock lk(nxh_mu());
    std::string out;
    if (!nxh_prm_file_text_locked(name, &out)) {
        nxh_fatal("no parameter file \"%s\"", name.c_str());
    }
    return out;
}

bool nxh_prm_export(const std::string &dir) {
    NxhLock lk(nxh_mu());
    mkdir(dir.c_str(), 0755);
    for (int fi = 0; fi < kFileCount; fi++) {
        std::ofstream out(dir + "/" + kFiles[fi].name, std::ios::binary | std::ios::trunc);
        out << stored_text(fi);
        if (!out.good()) {
            fprintf(stderr, "nxh: cannot write %s/%s\n", dir.c_str(), kFiles[fi].name);
            return false;
        }
    }
    return true;
}

bool nxh_prm_import(const std::string &dir) {
    NxhLock lk(nxh_mu());
    // Check every file before taking any, so a bad folder changes nothing.
    std::string texts[kFileCount];
    bool present[kFileCount] = {};
    int found = 0;
    for (int fi = 0; fi < kFileCount; fi++) {
        std::ifstream in(dir + "/" + kFiles[fi].name, std::ios::binary);
        if (!in) {
            continue;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        texts[fi] = ss.str();
        present[fi] = true;
        found++;
        std::vector<nxh_prm_section> sections;
        std::string why;
        if (!nxh_prm_parse(texts[fi], file_layout(kFiles[fi], true), false, &sections, &why)) {
            fprintf(stderr, "nxh: %s/%s: %s\n", dir.c_str(), kFiles[fi].name, why.c_str());
            return false;
        }
    }
    if (found == 0) {
        fprintf(stderr, "nxh: no parameter file in %s\n", dir.c_str());
        return false;
    }
    for (int fi = 0; fi < kFileCount; fi++) {
        std::string why;
        if (present[fi] && !take_file(fi, texts[fi], true, true, &why)) {
            nxh_fatal("%s/%s: %s", dir.c_str(), kFiles[fi].name, why.c_str());
        }
    }
    // The files hold values, not the group ids the model needs: those come from the robot
    // configuration applied before. Say so when the two disagree.
    const ClassDef &s3d = class_def(NX_PRM_S3D);
    int32_t mask = g_values[class_index(NX_PRM_S3D)].active[static_cast<size_t>(checked_offset(s3d, 0, 0))];
    if (mask != static_cast<int32_t>((1u << g_robot.groups.size()) - 1)) {
        fprintf(stderr,
                "nxh: warning: the parameter files in %s give group mask 0x%X, robot \"%s\" has %zu "
                "groups; apply the matching robot configuration before importing\n",
                dir.c_str(), static_cast<unsigned>(mask), g_robot.name.c_str(), g_robot.groups.size());
    }
    return true;
}
