// params.h - what the other host modules need from the parameter store (params.cpp): the
// parameter files for the drive module (files.cpp), and the checked reads and the family's
// parameter numbers for the SDK reads and the group data (params_read.cpp).
//
// The controller keeps one stored text per parameter file. Saving a file puts that text on the
// RAM drive; loading a file hands an edited text back, which the store checks and, when it
// accepts it, keeps as the new stored text with its values pending until the next restart.
// Every function here is called with the host lock held.
#ifndef NXH_PARAMS_H
#define NXH_PARAMS_H

#include <cstdint>
#include <string>

#include "nxh.h"

// Where a family keeps the per-axis values whose numbers moved between the current and the
// previous numbering: first numbers of the eight-axis runs.
struct nxh_numbering {
    int gear_num, gear_den; // RC
    int enc_res;            // SV
    int max_speed;          // RC, pulses per second
    int limit_max, limit_min; // RC, pulses
    int speed_reg;          // S1C, speed-feedback register numbers
};
constexpr int NXH_S1C_SPEED_SWITCH = 335; // S1C: 2 = speed feedback on
constexpr int NXH_RC_GOVERNOR = 147;      // RC: speed governor in percent

// The configured family's numbering.
const nxh_numbering &nxh_prm_numbering();
// The active value of one SDK read record; false when the record names no readable parameter
// (an unknown kind, a number outside the class, a group outside a group class). System classes
// ignore the group.
bool nxh_prm_read_locked(uint32_t kind, uint32_t grp, uint32_t no, int32_t *out);
// The robot configuration in force.
const nxh_robot_desc &nxh_robot_locked();

// The stored text of a parameter file; false when the controller has no file of that name.
bool nxh_prm_file_text_locked(const std::string &name, std::string *out);

// Take an edited file back. False when the name is unknown or the text is refused (*why says
// why); the store is then unchanged.
bool nxh_prm_file_load_locked(const std::string &name, const std::string &text, std::string *why);

#endif // NXH_PARAMS_H
