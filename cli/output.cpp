/*
 * Turns rows of readings into text on a stream, as CSV, JSON lines, an aligned table or
 * tab-separated lines. All but the JSON writer take their cells from fields, which keeps values
 * exact for CSV and rounds floats and replaces control characters for the other two. The CSV and
 * tab-separated headers are calls of their own, made before the first rows so that later batches
 * can follow without one; the table writes its header every time. No state is kept between calls.
 */
#include "output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "os.h"
#include "vantelo/terminal_text.hpp"

namespace cli {

using nlohmann::json;

namespace {

// The order must match the cells that fields returns: headers and rows are paired by position
// alone.
constexpr const char *columns[] = {"chassis", "reading", "name", "value", "unit", "state", "limit"};

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its
// quotes doubled; a name keeps every byte.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    // For example, the five characters a,"b" with their quotes come out as "a,""b""".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A CSV field carries a number exactly; the other outputs round it.
std::string exact(const json &value) {
    if (value.is_null()) return "";
    // Taken out directly, since a JSON dump would put quotes around the string.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    return json_text(value);
}

std::vector<std::string> fields(const Row &row, bool forCsv) {
    auto text = [&](const json &v) { return forCsv ? exact(v) : printable(shown(v)); };
    return {forCsv ? row.chassis : printable(row.chassis),
            row.reading,
            text(row.name),
            text(row.value),
            text(row.unit),
            text(row.state),
            text(row.limit)};
}

}  // namespace

// A control character in a chassis name (C1 ones included) would otherwise
// break a line or a tab-separated field, or drive the terminal.
namespace {

// Plain ASCII, as nearly every name is, holds nothing to replace.
bool plain(std::string_view text) {
    // A UTF-8 byte from 0x80 up fails whether char is signed (negative) or unsigned (above 0x7e),
    // so such text goes the slower way.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

std::string printable(std::string text) { return plain(text) ? text : vantelo::replaceControls(text, ' '); }

void append_printable(std::string &out, std::string_view text) {
    if (plain(text))
        out.append(text);
    else
        out.append(vantelo::replaceControls(text, ' '));
}

std::string json_text(const json &value, int indent) {
    // Bytes that are not valid UTF-8 come out as the replacement character; the default handler
    // would throw and end the output.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string shown(const json &value) {
    // Only floats are rounded: 41.27 gives 41.3, while the integer 42 stays 42.
    if (value.is_number_float()) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", value.get<double>());
        return text;
    }
    return exact(value);
}

// Pass timed exactly when write_csv will get a non-empty time, or the rows shift by one column
// against the header.
void write_csv_header(std::ostream &out, bool timed) {
    if (timed) out << "time,";
    for (size_t i = 0; i < std::size(columns); ++i) out << (i ? "," : "") << columns[i];
    out << '\n';
}

void write_csv(std::ostream &out, const std::vector<Row> &rows, const std::string &time) {
    for (const Row &row : rows) {
        if (!time.empty()) out << time << ',';
        std::vector<std::string> f = fields(row, true);
        for (size_t i = 0; i < f.size(); ++i) out << (i ? "," : "") << csv_field(f[i]);
        out << '\n';
    }
}

void write_jsonl(std::ostream &out, const std::vector<Row> &rows, const std::string &time) {
    for (const Row &row : rows) {
        // The value key is written even when null; the optional keys below are left out instead.
        json line = {{"time", time}, {"chassis", row.chassis}, {"reading", row.reading}, {"value", row.value}};
        for (auto [key, value] : {std::pair<const char *, const json *>{"name", &row.name},
                                  {"unit", &row.unit},
                                  {"state", &row.state},
                                  {"limit", &row.limit}})
            if (!value->is_null()) line[key] = *value;
        out << json_text(line) << '\n';
    }
}

void write_table(std::ostream &out, const std::vector<Row> &rows, const std::string &time) {
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> header{"TIME"};
    for (const char *c : columns) {
        std::string h = c;
        std::transform(h.begin(), h.end(), h.begin(),
                       [](unsigned char x) { return static_cast<char>(std::toupper(x)); });
        header.push_back(h);
    }
    cells.push_back(header);
    for (const Row &row : rows) {
        std::vector<std::string> f = fields(row, false);
        f.insert(f.begin(), time);
        cells.push_back(f);
    }
    // Widths in characters: "°" is two bytes of one column.
    auto width = [](const std::string &s) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so "°C", three bytes, has width 2.
        return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    std::vector<size_t> widths(header.size(), 0);
    for (const auto &line : cells)
        for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], width(line[i]));
    for (const auto &line : cells) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            // The widest cell sets the width, so the subtraction cannot wrap: a 3-character cell
            // in a 7-wide column gets 6 spaces, two of them the gap.
            if (i + 1 < line.size()) text += std::string(widths[i] - width(line[i]) + 2, ' ');
        }
        // Empty last cells leave padding behind; on an all-blank line npos + 1 is 0 and everything
        // goes.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << '\n';
    }
}

void write_tab_separated_header(std::ostream &out) {
    out << "time";
    for (const char *c : columns) out << '\t' << c;
    out << '\n';
}

void write_tab_separated(std::ostream &out, const std::vector<Row> &rows, const std::string &time) {
    for (const Row &row : rows) {
        out << time;
        for (const std::string &f : fields(row, false)) out << '\t' << f;
        out << '\n';
    }
}

std::string iso8601_now() {
    // One clock reading serves both parts; two could fall on either side of a full second.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm = os::utc(seconds);
    char text[40];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    // Appended over the terminator strftime left at n; 7 ms becomes .007Z.
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace cli
