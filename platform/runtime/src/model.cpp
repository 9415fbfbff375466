/*
 * Turns control values into the text shown to the operator, and text typed by the operator back
 * into values. shownText is the forward path; shownMatches builds on it to compare a shown value
 * with an expected text, and operatorInput is the way back, for the kinds an operator can set.
 * Both readers of text trim it first and share one strict integer parser, so blanks around an
 * entry never matter. The functions keep no state and work on the definition and value passed in.
 */
#include "model.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

namespace quornrte {

const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::Numeric:
        return "numeric";
    case Kind::Indicator:
        return "indicator";
    case Kind::Text:
        return "text";
    case Kind::Switch:
        return "switch";
    case Kind::Ring:
        return "ring";
    case Kind::Button:
        return "button";
    case Kind::Timer:
        return "timer";
    case Kind::Table:
        return "table";
    case Kind::Plot:
        return "plot";
    }
    return "?";
}

const char *typeName(ValueType type) {
    switch (type) {
    case ValueType::None:
        return "none";
    case ValueType::Int32:
        return "int32";
    case ValueType::UInt32:
        return "uint32";
    case ValueType::String:
        return "string";
    }
    return "?";
}

namespace {

// The result is a view into the caller's text, so it must not outlive it. Line ends are dropped at
// the back only.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A decimal integer, with an optional sign, and nothing else.
bool parseInteger(std::string_view s, int64_t &out) {
    s = trim(s);
    // from_chars accepts a minus sign but no plus, so the plus is taken off here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Both tests are needed: "12a" parses as 12 but stops before the end, and a number too big for
    // 64 bits sets ec.
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string clipToLength(std::string_view text, size_t maxLength) {
    if (text.size() <= maxLength) return std::string(text);
    // text[cut] is the first byte left out; if it continues a sequence, the cut moves back to that
    // sequence's start. With "aé" (3 bytes) and a limit of 2, cut goes from 2 to 1 and "a" is
    // returned.
    size_t cut = maxLength;
    // Step back over continuation bytes so that no sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::string shownText(const ControlDef &control, const Value &value) {
    if (value.unset) return {};
    if (control.kind == Kind::Table) {
        std::string out;
        for (const TableRow &row : value.rows) out += (out.empty() ? "" : "\n") + rowText(row);
        return out;
    }
    if (control.kind == Kind::Plot) {
        std::string out;
        for (const PlotSeries &s : value.series) {
            // An empty ring means the series was never set up, so it gets no line; one set up but
            // without points shows "-" as its number.
            if (s.ring.empty()) continue;
            const PlotPoint *p = s.last();
            char number[32] = "-";
            // snprintf bounds the text to the buffer, so a huge value is cut short rather than
            // overrunning it.
            if (p) std::snprintf(number, sizeof number, "%.1f", p->value);
            out += (out.empty() ? "" : "\n") + plainText(s.name) + " | " + number + " " + plainText(s.unit) + " | " +
                   std::to_string(s.size()) + " points";
        }
        return out;
    }
    switch (control.type) {
    case ValueType::None:
        return control.label;
    case ValueType::String:
        return plainText(value.text);
    case ValueType::Int32:
    case ValueType::UInt32:
        break;
    }
    if (control.kind == Kind::Switch || control.kind == Kind::Ring)
        if (const Item *item = control.itemWithValue(value.number)) return item->label;
    return std::to_string(value.number);
}

bool shownMatches(const ControlDef &control, const Value &value, std::string_view expected) {
    expected = trim(expected);
    if (shownText(control, value) == expected) return true;
    // A table matches any one of its rows.
    if (control.kind == Kind::Table) {
        // The whole table, rows joined by line breaks, was already compared above.
        for (const TableRow &row : value.rows)
            if (rowText(row) == expected) return true;
        return false;
    }
    int64_t n = 0;
    return (control.kind == Kind::Switch || control.kind == Kind::Ring) && parseInteger(expected, n) &&
           n == value.number;
}

// Success writes only out.number; the unset flag, state and text stay as the caller passed them.
bool operatorInput(const ControlDef &control, std::string_view text, Value &out, std::string &error) {
    text = trim(text);
    switch (control.kind) {
    case Kind::Indicator:
    case Kind::Text:
        error = std::string(kindName(control.kind)) + " controls are read-only";
        return false;
    case Kind::Button:
        error = "a button holds no value";
        return false;
    case Kind::Timer:
        error = "a timer holds no value";
        return false;
    case Kind::Table:
    case Kind::Plot:
        error = std::string(kindName(control.kind)) + " controls are read-only";
        return false;
    case Kind::Switch:
    case Kind::Ring: {
        // Labels win over numbers: if one item is labelled "2" with value 5 and another has value
        // 2, typing "2" selects 5.
        for (const auto &item : control.items)
            if (item.label == text) return out.number = item.value, true;
        int64_t n = 0;
        if (parseInteger(text, n) && control.itemWithValue(n)) return out.number = n, true;
        error = "\"" + std::string(text) + "\" is none of the items";
        return false;
    }
    case Kind::Numeric:
        break;
    }
    int64_t n = 0;
    if (!parseInteger(text, n)) {
        error = "\"" + std::string(text) + "\" is not a whole number";
        return false;
    }
    // Both limits are allowed values: with 0..10, 10 passes and 11 is refused.
    if (n < control.min || n > control.max) {
        error = std::to_string(n) + " is outside " + std::to_string(control.min) + ".." + std::to_string(control.max);
        return false;
    }
    out.number = n;
    return true;
}

}  // namespace quornrte
