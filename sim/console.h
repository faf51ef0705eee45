// console.h - the operator's control console of velkor_sim.
#ifndef VELKOR_SIM_CONSOLE_H
#define VELKOR_SIM_CONSOLE_H

#include <string>

// Carry out one console line; what it prints goes to out. False when the line asks to quit.
bool sim_console_command(const std::string &line, std::string *out);
const char *sim_console_help();

#endif
