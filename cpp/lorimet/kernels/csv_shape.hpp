// The shape of a CSV text read as pandas' reader reads it at its defaults (comma, double quote with
// doubled quotes inside, line ends \n, \r\n or \r, lines of only spaces and tabs skipped, a UTF-8
// byte-order mark at the start skipped), found in one pass over the bytes before anything is parsed:
// the header's field count and how many of its names the reader has to make up, the data rows, the
// first row whose field count differs from the header's and the first NUL byte. A quote opens a
// quoted field only at the field's start, as in the reader. Plain C++, callable without the GIL.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lorimet::kernels {

struct CsvShape {
    long long columns = 0;        // fields of the header (the first line that is not blank)
    long long unnamed = 0;        // header fields without a name (the reader names them "Unnamed: <i>")
    long long repeated = 0;       // header names an earlier header field has (the reader renames them "<name>.<k>"),
                                  // among the first kNamesKept names
    long long rows = 0;           // data rows after the header
    long long ragged_line = 0;    // line on which the first row of another field count starts; 0: none
    long long ragged_fields = 0;  // that row's field count
    long long nul_line = 0;       // line of the first NUL byte; 0: none (the scan stops there)
    bool open_quote = false;      // the text ends inside a quoted field
};

// Names compared for repeats: past this many (32 MB of hashes) a header's columns cannot fit in memory anyway.
inline constexpr std::size_t kNamesKept = std::size_t{1} << 22;

inline bool starts_with_bom(const char* p, std::size_t n) {
    return n >= 3 && p[0] == '\xef' && p[1] == '\xbb' && p[2] == '\xbf';
}

inline CsvShape csv_shape(const char* p, std::size_t n) {
    CsvShape s;
    long long line = 1, row_line = 1, fields = 1;
    bool quoted = false, field_start = true, blank = true, header = false;
    // The header's names as the reader takes them (quotes removed), as 64-bit hashes (FNV-1a) and
    // lengths: a name is kept as its hash only, so a huge header costs 8 bytes a name at the most.
    constexpr std::uint64_t kHashStart = 14695981039346656037ull;
    std::uint64_t hash = kHashStart;
    std::size_t length = 0;
    std::vector<std::uint64_t> names;
    auto keep = [&](char c) {
        if (header) return;
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        ++length;
    };
    auto next_name = [&] {
        if (header) return;
        if (length == 0) ++s.unnamed;
        else if (names.size() < kNamesKept) names.push_back(hash);
        hash = kHashStart;
        length = 0;
    };
    auto count_repeats = [&] {
        std::sort(names.begin(), names.end());
        s.repeated = static_cast<long long>(names.end() - std::unique(names.begin(), names.end()));
        names = std::vector<std::uint64_t>();
    };
    auto end_row = [&] {
        if (!blank) {
            if (!header) {
                next_name();
                count_repeats();
                s.columns = fields;
                header = true;
            } else {
                ++s.rows;
                if (fields != s.columns && s.ragged_line == 0) {
                    s.ragged_line = row_line;
                    s.ragged_fields = fields;
                }
            }
        } else if (!header) {
            hash = kHashStart;  // the spaces of a blank line before the header are no name
            length = 0;
        }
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
