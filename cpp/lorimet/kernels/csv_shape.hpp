// The shape of a CSV text read as pandas' reader reads it at its defaults (comma, double quote with
// doubled quotes inside, line ends \n, \r\n or \r, lines of only spaces and tabs skipped, a UTF-8
// byte-order mark at the start skipped), found in one pass over the bytes before anything is parsed:
// the header's field count and how many of its names the reader has to make up, the data rows, the
// first row whose field count differs from the header's and the first NUL byte. A quote opens a
// quoted field only at the field's start, as in the reader. Plain C++, callable without the GIL.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace lorimet::kernels {

struct CsvShape {
    long long columns = 0;        // fields of the header (the first line that is not blank)
    long long unnamed = 0;        // header fields without a name (the reader names them "Unnamed: <i>")
    long long repeated = 0;       // header names an earlier header field has (the reader renames them "<name>.<k>")
    long long rows = 0;           // data rows after the header
    long long ragged_line = 0;    // line on which the first row of another field count starts; 0: none
    long long ragged_fields = 0;  // that row's field count
    long long nul_line = 0;       // line of the first NUL byte; 0: none (the scan stops there)
    bool open_quote = false;      // the text ends inside a quoted field
};

inline bool starts_with_bom(const char* p, std::size_t n) {
    return n >= 3 && p[0] == '\xef' && p[1] == '\xbb' && p[2] == '\xbf';
}

inline CsvShape csv_shape(const char* p, std::size_t n) {
    CsvShape s;
    long long line = 1, row_line = 1, fields = 1;
    bool quoted = false, field_start = true, blank = true, header = false;
    // The header's names as the reader takes them (quotes removed), kept only until the header ends.
    std::string name;
    std::vector<std::string> names;
    auto keep = [&](char c) {
        if (!header) name += c;
    };
    auto next_name = [&] {
        if (header) return;
        names.push_back(std::move(name));
        name.clear();
    };
    auto count_names = [&] {
        std::unordered_set<std::string> seen;
        for (const std::string& k : names) {
            if (k.empty()) ++s.unnamed;
            else if (!seen.insert(k).second) ++s.repeated;
        }
    };
    auto end_row = [&] {
        if (!blank) {
            if (!header) {
                next_name();
                count_names();
                s.columns = fields;
                header = true;
            } else {
                ++s.rows;
                if (fields != s.columns && s.ragged_line == 0) {
                    s.ragged_line = row_line;
                    s.ragged_fields = fields;
                }
            }
        }
        names.clear();
        name.clear();
        fields = 1;
        field_start = true;
        blank = true;
    };
    for (std::size_t i = starts_with_bom(p, n) ? 3 : 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\0') {
            s.nul_line = line;
            return s;
        }
        if (quoted) {
            if (c == '"') {
                if (i + 1 < n && p[i + 1] == '"') {
                    ++i;
                    keep('"');
                } else {
                    quoted = false;
                }
            } else if (c == '\n') {
                keep(c);
                ++line;
            } else if (c == '\r') {
                keep(c);
                if (i + 1 < n && p[i + 1] == '\n') keep(p[++i]);
                ++line;
            } else {
                keep(c);
            }
            continue;
        }
        switch (c) {
            case '"':
                if (field_start) quoted = true;
                else keep(c);
                field_start = false;
                blank = false;
                break;
            case ',':
                ++fields;
                next_name();
                field_start = true;
                blank = false;
                break;
            case '\r':
                if (i + 1 < n && p[i + 1] == '\n') ++i;
                [[fallthrough]];
            case '\n':
                end_row();
                row_line = ++line;
                break;
            case ' ':
            case '\t':
                keep(c);
                field_start = false;
                break;
            default:
                keep(c);
                field_start = false;
                blank = false;
        }
    }
    s.open_quote = quoted;
    if (!quoted) end_row();
    return s;
}

// The line (from 1) on which byte `at` of the text stands (`at` within the text), lines ending as in csv_shape.
inline long long line_at(const char* p, std::size_t at) {
    long long line = 1;
    for (std::size_t i = 0; i < at; ++i)
        if (p[i] == '\n' || (p[i] == '\r' && p[i + 1] != '\n')) ++line;
    return line;
}

}  // namespace lorimet::kernels
