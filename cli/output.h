// The shapes the tool prints rows in: CSV with a header line, JSON Lines,
// and an aligned table.  The time column is there only when the rows carry
// a time (watch).
#ifndef VELSYSCFG_CLI_OUTPUT_H
#define VELSYSCFG_CLI_OUTPUT_H

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "readings.h"

namespace cli {

// Texts from the service are shown one per line: a control character in a
// chassis name would otherwise break a line or a tab-separated field.
std::string printable(std::string text);
// The same, appended to `out`: no string of its own for each field.
void append_printable(std::string &out, std::string_view text);

// A JSON text must be UTF-8: names may hold any bytes, so bad bytes are
// replaced instead of ending the program.
std::string json_text(const nlohmann::json &value, int indent = -1);

// A field as the text and table outputs show it: a temperature with one
// decimal, a boolean as yes or no, a null as nothing.
std::string shown(const nlohmann::json &value);

void write_csv_header(std::ostream &out, bool timed);
void write_csv(std::ostream &out, const std::vector<Row> &rows, const std::string &time = "");
void write_jsonl(std::ostream &out, const std::vector<Row> &rows, const std::string &time);
// Columns padded to the widest entry of these rows.
void write_table(std::ostream &out, const std::vector<Row> &rows, const std::string &time);
// The same columns separated by tabs, for a pipe or a file.
void write_tab_separated_header(std::ostream &out);
void write_tab_separated(std::ostream &out, const std::vector<Row> &rows, const std::string &time);

// The current time, UTC, ISO 8601 with milliseconds: 2026-12-24T12:30:01.123Z.
std::string iso8601_now();

}  // namespace cli

#endif
