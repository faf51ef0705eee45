// console.h - the operator's control console of velkor_sim, and its list of builds.
#ifndef VELKOR_SIM_CONSOLE_H
#define VELKOR_SIM_CONSOLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "nxh.h"

// The longest console line that is carried out; a longer one is refused whole.
constexpr size_t SIM_CONSOLE_LINE_MAX = 1000;

// Carry out one console line; what it prints goes to out: one line that says what changed, or
// one line that says why nothing did. False when the line asks to quit.
bool sim_console_command(const std::string &line, std::string *out);
const char *sim_console_help();

// velkor_sim --list: each build profile with its family and state period, the reference build
// marked "(reference)" only when the tree holds it, and the profile that starts by default marked
// as such when it is another one; then the robot configurations.
std::string sim_profile_list(const std::vector<nxh_profile> &profiles, const std::string &reference,
                             const std::string &default_profile);

#endif
