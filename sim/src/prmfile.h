// prmfile.h - the controller's parameter-file text (*.PRM): rendering, parsing and patching.
//
// A parameter file is plain text with CR LF line ends. Lines before the first section are free
// text (the controller writes one comment line there). A section starts with a header line
// "///" + tag ("///S1C1G", "///S1D", ...); its data lines follow directly, ten comma-separated
// decimal integers each, so parameter n of a section is value n % 10 of data line n / 10.
//
// These are pure functions over strings: no host lock, no controller state, so they can be
// tested on their own.
#ifndef NXH_PRMFILE_H
#define NXH_PRMFILE_H

#include <cstdint>
#include <string>
#include <vector>

// One section: its tag (without the "///") and its values, a whole number of lines of ten.
struct nxh_prm_section {
    std::string tag;
    std::vector<int32_t> values;
};

// A section a file may hold, with the number of data lines it must have.
struct nxh_prm_layout {
    std::string tag;
    int lines;
};

// The file text: the comment line "//PARAMETER FILE <name>", then every section in order.
std::string nxh_prm_render(const std::string &file_name, const std::vector<nxh_prm_section> &sections);

// Parse a file text against the sections it may hold. Accepted when every line ends in CR LF,
// every header names a section of `known` (each at most once), every data line holds exactly
// ten integers, every section has its number of data lines, and, with require_all, every
// section of `known` is present. On refusal *error says why and *out is left unchanged.
bool nxh_prm_parse(const std::string &text, const std::vector<nxh_prm_layout> &known,
                   bool require_all, std::vector<nxh_prm_section> *out, std::string *error);

// Replace parameter `no` of section `tag` inside a text, keeping every other byte. Fails
// (text unchanged) when the header line or a well-formed data line for `no` is not there.
bool nxh_prm_patch(std::string *text, const std::string &tag, int no, int32_t value);

#endif // NXH_PRMFILE_H
