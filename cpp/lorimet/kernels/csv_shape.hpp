// The shape of a CSV text read as pandas' reader reads it at its defaults (comma, double quote with
// doubled quotes inside, line ends \n, \r\n or \r, lines of only spaces and tabs skipped), found in one
// pass over the bytes before anything is parsed: the header's field count, the data rows, the first row
// whose field count differs from the header's and the first NUL byte. A quote opens a quoted field only
// at the field's start, as in the reader. Plain C++, callable without the GIL.
#pragma once
#include <cstddef>

namespace lorimet::kernels {

struct CsvShape {
    long long columns = 0;        // fields of the header (the first line that is not blank)
    long long rows = 0;           // data rows after the header
    long long ragged_line = 0;    // line on which the first row of another field count starts; 0: none
    long long ragged_fields = 0;  // that row's field count
    long long nul_line = 0;       // line of the first NUL byte; 0: none (the scan stops there)
    bool open_quote = false;      // the text ends inside a quoted field
};

inline CsvShape csv_shape(const char* p, std::size_t n) {
    CsvShape s;
    long long line = 1, row_line = 1, fields = 1;
    bool quoted = false, field_start = true, blank = true, header = false;
    auto end_row = [&] {
        if (!blank) {
            if (!header) {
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
        fields = 1;
        field_start = true;
        blank = true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\0') {
            s.nul_line = line;
            return s;
        }
        if (quoted) {
            if (c == '"') {
                if (i + 1 < n && p[i + 1] == '"') ++i;
                else quoted = false;
            } else if (c == '\n') {
                ++line;
            } else if (c == '\r') {
                if (i + 1 < n && p[i + 1] == '\n') ++i;
                ++line;
            }
            continue;
        }
        switch (c) {
            case '"':
                if (field_start) quoted = true;
                field_start = false;
                blank = false;
                break;
            case ',':
                ++fields;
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
                field_start = false;
                break;
            default:
                field_start = false;
                blank = false;
        }
    }
    s.open_quote = quoted;
    if (!quoted) end_row();
    return s;
}

}  // namespace lorimet::kernels
