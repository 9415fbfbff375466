// Panels and controls as the engine holds them: the definitions read from a
// panel file and the values shown on a loaded panel.  Plain data with inline
// accessors only, so that the window module can use it without linking
// against the engine's hidden symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quornrte.h"

namespace quornrte {

enum class Kind { Numeric, Indicator, Text, Switch, Ring, Button, Timer, Table, Plot };
enum class ValueType { None, Int32, UInt32, String };

struct Item {
    std::string label;
    int64_t value = 0;
};

// One row of a table control: its cells, in the table's column order, and
// the state the row is drawn in.
struct TableRow {
    std::vector<std::string> cells;
    int state = QUORN_STATE_NORMAL;
    bool operator==(const TableRow &) const = default;
};

struct PlotPoint {
    double time = 0;  // seconds since 1970, so that the time axis reads as the clock
    double value = 0;
    bool operator==(const PlotPoint &) const = default;
};

// One line of a plot: the newest points of a fixed-size ring, oldest first.
// A series never holds more than its capacity, however often points come.
struct PlotSeries {
    std::string name, unit;
    int style = QUORN_PLOT_TRACE;
    std::vector<PlotPoint> ring;  // sized once, when the series is made
    size_t first = 0, count = 0;

    size_t size() const { return count; }
    const PlotPoint &at(size_t i) const { return ring[(first + i) % ring.size()]; }
    const PlotPoint *last() const { return count ? &at(count - 1) : nullptr; }
    // Adds a point and forgets the points older than `span` seconds before
    // it; a point that goes back in time (the clock was set back) starts
    // the line again.
    void add(PlotPoint p, double span) {
        if (ring.empty()) return;
        if (count && p.time < last()->time) first = 0, count = 0;
        while (count && at(0).time < p.time - span) first = (first + 1) % ring.size(), --count;
        if (count == ring.size()) first = (first + 1) % ring.size(), --count;
        ring[(first + count) % ring.size()] = p;
        ++count;
    }
    bool operator==(const PlotSeries &) const = default;
};

// A control's value: `number` for the integer types, `text` for strings,
// `rows` for a table and `series` for a plot.  `state` colours any control.
struct Value {
    int64_t number = 0;
    std::string text;
    // Nothing was read or asked for yet: shown empty, never as a number.
    bool unset = false;
    int state = QUORN_STATE_NORMAL;
    std::vector<TableRow> rows;
    std::vector<PlotSeries> series;
    bool operator==(const Value &) const = default;
};

struct ControlDef {
    std::string name;
    int id = 0;
    Kind kind = Kind::Numeric;
    ValueType type = ValueType::None;
    std::string label;
    int row = 0;
    int column = 0;
    int64_t min = 0;  // operator limits, numeric controls only
    int64_t max = 0;
    Value initial;
    size_t maxLength = 255;            // string controls
    std::vector<Item> items;           // switch and ring
    int intervalMs = 0;                // timer
    std::vector<std::string> columns;  // table: the column headings
    int spanSeconds = 600;             // plot: how far back it shows
    std::string callbackName;
    CtrlCallbackPtr callback = nullptr;

    // Where the operator can change the value or press the control.
    bool operable() const {
        return kind == Kind::Numeric || kind == Kind::Switch || kind == Kind::Ring || kind == Kind::Button;
    }
    // Drawn on its own line below the grid's other rows, the whole width.
    bool wide() const { return kind == Kind::Table || kind == Kind::Plot; }
    const Item *itemWithValue(int64_t v) const {
        for (const auto &item : items)
            if (item.value == v) return &item;
        return nullptr;
    }
};

struct PanelDef {
    std::string name;
    int id = 0;
    std::string title;
    std::string callbackName;
    PanelCallbackPtr callback = nullptr;
    std::vector<ControlDef> controls;  // in the file's order; append with addControl

    // Constant-time lookups: a script line, GetCtrlVal and SetCtrlVal cost
    // the same on a panel of ten controls as on one of thousands.
    int indexOfId(int controlId) const {
        auto it = byId_.find(controlId);
        return it == byId_.end() ? -1 : it->second;
    }
    int indexOfName(std::string_view controlName) const {
        auto it = byName_.find(controlName);
        return it == byName_.end() ? -1 : it->second;
    }
    // Appends a control whose name and id no other control has (the reader
    // checks that first and says which one clashes).
    void addControl(ControlDef control) {
        const int index = static_cast<int>(controls.size());
        byId_.emplace(control.id, index);
        byName_.emplace(control.name, index);
        controls.push_back(std::move(control));
    }

  private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<int, int> byId_;
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> byName_;
};

// A loaded panel.
struct Panel {
    int handle = 0;
    int parent = 0;
    PanelDef def;
    std::vector<Value> values;  // one per control, in the order of def.controls
    bool displayed = false;

    int indexOfId(int id) const { return def.indexOfId(id); }
    int indexOfName(std::string_view name) const { return def.indexOfName(name); }
};

const char *kindName(Kind kind);
const char *typeName(ValueType type);

// The value as the views show it: a number in decimal, a selector's item
// label (the number when no item has that value), a string as it is.
std::string shownText(const ControlDef &control, const Value &value);

// The operator enters `text` into the control: parsed, type- and
// range-checked; on failure `error` says why and `out` is left alone.
bool operatorInput(const ControlDef &control, std::string_view text, Value &out, std::string &error);

// Does the shown value read as `expected`?  A selector also matches its
// item's value written as a number.
bool shownMatches(const ControlDef &control, const Value &value, std::string_view expected);

// How messages name a control to the operator: its label without the
// mnemonic marks ("&Apply" is "Apply", "&&" is "&"), or its name.
// (Inline: the window module uses it too.)
inline std::string displayName(const ControlDef &control) {
    if (control.label.empty()) return control.name;
    std::string out;
    for (size_t i = 0; i < control.label.size(); ++i) {
        if (control.label[i] == '&' && i + 1 < control.label.size()) ++i;
        out += control.label[i];
    }
    return out;
}

// Cuts a string to the control's longest value without splitting a UTF-8
// sequence.
std::string clipToLength(std::string_view text, size_t maxLength);

// A text as plain text for any view: control characters, the marks that
// turn text direction around (overrides, embeddings, isolates) and bytes
// that are no UTF-8 are shown escaped ("\n", "\u202E", "\xFF"), so that a
// name cannot add lines, hide itself or reverse the text that follows it.
// (Inline: the window modules use it too.)
inline std::string plainText(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escapeCode = [&](uint32_t cp) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
    };
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\r')
                out += "\\r";
            else if (c < 0x20 || c == 0x7F)
                out += "\\x", out += hex[c >> 4], out += hex[c & 0xF];
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        uint32_t cp = n == 4 ? c & 0x07u : n == 3 ? c & 0x0Fu : c & 0x1Fu;
        bool valid = n > 0 && i + n <= text.size() && !(n == 3 && c >= 0xF0);
        for (size_t k = 1; valid && k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are no text.
        valid = valid && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!valid) {
            out += "\\x", out += hex[c >> 4], out += hex[c & 0xF];
            ++i;
            continue;
        }
        bool hidden = (cp >= 0x80 && cp < 0xA0) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                      (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
        if (hidden)
            escapeCode(cp);
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// How a state reads without its colour, for those who cannot tell the
// colours apart: a symbol before the text ("" for the plain states).
inline const char *stateSymbol(int state, bool unicode) {
    switch (state) {
    case QUORN_STATE_NOTICE:
        return unicode ? "\u2139" : "i";
    case QUORN_STATE_WARNING:
        return unicode ? "\u25B2" : "!";
    case QUORN_STATE_ALARM:
        return unicode ? "\u2716" : "X";
    default:
        return "";
    }
}
// The colour of a state's text, "#rrggbb", or "" for the view's own.
inline const char *stateColour(int state) {
    switch (state) {
    case QUORN_STATE_MUTED:
        return "#757575";
    case QUORN_STATE_NOTICE:
        return "#1565c0";
    case QUORN_STATE_WARNING:
        return "#b35c00";
    case QUORN_STATE_ALARM:
        return "#c62828";
    default:
        return "";
    }
}
// A table row as one line: its cells joined by " | " (scripts expect it so).
inline std::string rowText(const TableRow &row) {
    std::string out;
    for (size_t i = 0; i < row.cells.size(); ++i) out += (i ? " | " : "") + plainText(row.cells[i]);
    return out;
}

}  // namespace quornrte
