// prmfile.cpp - render, parse and patch the text of the controller's parameter files.
//
// Rendering writes exactly the format the controller's readers rely on: a comment line first,
// then per section a header line "///" + tag and its data lines of ten values, all ending in
// CR LF. Data lines hold nothing but digits, minus signs and commas, and the comment line holds
// no tag, so a plain substring search for a tag can only land on its own header line.
//
// Parsing is the controller's acceptance check for a file handed back to it (nxLoadFile, or a
// folder of files to start from): the text is split into CR LF lines, every "///" line is a
// header that must be known, and every line between two headers must be a data line of exactly
// ten integers. Anything else refuses the whole file, so a faulty edit never reaches the values.
#include "prmfile.h"

#include <map>

namespace {

const char *const kCrLf = "\r\n";
const char *const kHeader = "///";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One value of a data line: optional blanks, an optional sign, decimal digits, optional blanks.
bool parse_value(const std::string &field, int32_t *out) {
    size_t i = 0, end = field.size();
    while (i < end && is_blank(field[i])) {
        i++;
    }
    while (end > i && is_blank(field[end - 1])) {
        end--;
    }
    bool negative = false;
    if (i < end && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        i++;
    }
    if (i == end || end - i > 10) {
        return false;
    }
    int64_t v = 0;
    for (; i < end; i++) {
        if (field[i] < '0' || field[i] > '9') {
            return false;
        }
        v = v * 10 + (field[i] - '0');
    }
    if (negative) {
        v = -v;
    }
    if (v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// The ten values of a data line, or false.
bool parse_data_line(const std::string &line, int32_t values[10]) {
    size_t start = 0;
    for (int k = 0; k < 10; k++) {
        size_t comma = line.find(',', start);
        bool last = k == 9;
        if (last != (comma == std::string::npos)) {
            return false; // fewer or more than ten fields
        }
        size_t stop = last ? line.size() : comma;
        if (!parse_value(line.substr(start, stop - start), &values[k])) {
            return false;
        }
        start = stop + 1;
    }
    return true;
}

// Split a text into CR LF lines; false (with the 1-based number of the bad line) when a line
// ends otherwise or holds a lone CR or LF.
bool split_lines(const std::string &text, std::vector<std::string> *lines, size_t *bad_line) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find(kCrLf, pos);
        size_t stop = eol == std::string::npos ? text.size() : eol;
        std::string line = text.substr(pos, stop - pos);
        if (eol == std::string::npos || line.find_first_of("\r\n") != std::string::npos) {
            *bad_line = lines->size() + 1;
            return false;
        }
        lines->push_back(line);
        pos = eol + 2;
    }
    return true;
}

std::string number(size_t n) { return std::to_string(n); }

} // namespace

std::string nxh_prm_render(const std::string &file_name, const std::vector<nxh_prm_section> &sections) {
    std::string out = "//PARAMETER FILE " + file_name + kCrLf;
    for (const nxh_prm_section &s : sections) {
        out += kHeader + s.tag + kCrLf;
        for (size_t i = 0; i < s.values.size(); i++) {
            out += std::to_string(s.values[i]);
            out += (i % 10 == 9 || i + 1 == s.values.size()) ? kCrLf : ",";
        }
    }
    return out;
}

bool nxh_prm_parse(const std::string &text, const std::vector<nxh_prm_layout> &known,
                   bool require_all, std::vector<nxh_prm_section> *out, std::string *error) {
    std::vector<std::string> lines;
    size_t bad = 0;
    if (!split_lines(text, &lines, &bad)) {
        *error = "line " + number(bad) + " does not end in CR LF";
        return false;
    }
    std::map<std::string, int> wanted; // tag -> data lines
    for (const nxh_prm_layout &l : known) {
        wanted[l.tag] = l.lines;
    }
    std::vector<nxh_prm_section> sections;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (line.compare(0, 3, kHeader) == 0) {
            std::string tag = line.substr(3);
            if (wanted.count(tag) == 0) {
                *error = "line " + number(i + 1) + ": unknown section \"" + tag + "\"";
                return false;
            }
            for (const nxh_prm_section &s : sections) {
                if (s.tag == tag) {
                    *error = "line " + number(i + 1) + ": section \"" + tag + "\" appears twice";
                    return false;
                }
            }
            sections.push_back({tag, {}});
            continue;
        }
        if (sections.empty()) {
            continue; // free text before the first section
        }
        int32_t values[10];
        if (!parse_data_line(line, values)) {
            *error = "line " + number(i + 1) + " is not a line of ten integers";
            return false;
        }
        sections.back().values.insert(sections.back().values.end(), values, values + 10);
    }
    for (const nxh_prm_section &s : sections) {
        size_t expected = static_cast<size_t>(wanted[s.tag]) * 10;
        if (s.values.size() != expected) {
            *error = "section \"" + s.tag + "\" has " + number(s.values.size() / 10) +
                     " data lines instead of " + number(expected / 10);
            return false;
        }
    }
    if (require_all) {
        for (const nxh_prm_layout &l : known) {
            bool found = false;
            for (const nxh_prm_section &s : sections) {
                found = found || s.tag == l.tag;
            }
            if (!found) {
                *error = "section \"" + l.tag + "\" is missing";
                return false;
            }
        }
    }
    *out = std::move(sections);
    return true;
}

bool nxh_prm_patch(std::string *text, const std::string &tag, int no, int32_t value) {
    if (no < 0) {
        return false;
    }
    // Find the header line itself: a line that is exactly "///" + tag.
    std::string header = kHeader + tag + kCrLf;
    size_t pos = 0;
    for (;;) {
        pos = text->find(header, pos);
        if (pos == std::string::npos) {
            return false;
        }
        if (pos == 0 || (pos >= 2 && text->compare(pos - 2, 2, kCrLf) == 0)) {
            break;
        }
        pos += header.size();
    }
    // Walk the data lines down to line no / 10; meeting another header means the section is
    // too short.
    size_t line_start = pos + header.size();
    std::string line;
    size_t eol = 0;
    for (int k = 0; k <= no / 10; k++) {
        if (k > 0) {
            line_start = eol + 2;
        }
        eol = text->find(kCrLf, line_start);
        if (eol == std::string::npos) {
            return false;
        }
        line = text->substr(line_start, eol - line_start);
        if (line.compare(0, 3, kHeader) == 0) {
            return false;
        }
    }
    int32_t values[10];
    if (!parse_data_line(line, values)) {
        return false;
    }
    // Replace the one field, keeping the others byte for byte.
    size_t field_start = 0;
    for (int k = 0; k < no % 10; k++) {
        field_start = line.find(',', field_start) + 1;
    }
    size_t field_end = line.find(',', field_start);
    if (field_end == std::string::npos) {
        field_end = line.size();
    }
    line.replace(field_start, field_end - field_start, std::to_string(value));
    text->replace(line_start, eol - line_start, line);
    return true;
}
