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

enum class Kind { Numeric, Indicator, Text, Switch, Ring, Button, Timer };
enum class ValueType { None, Int32, UInt32, String };

struct Item {
    std::string label;
    int64_t value = 0;
};

// A control's value: `number` for the integer types, `text` for strings.
struct Value {
    int64_t number = 0;
    std::string text;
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
    size_t maxLength = 255;  // string controls
    std::vector<Item> items; // switch and ring
    int intervalMs = 0;      // timer
    std::string callbackName;
    CtrlCallbackPtr callback = nullptr;

    // Where the operator can change the value or press the control.
    bool operable() const { return kind == Kind::Numeric || kind == Kind::Switch || kind == Kind::Ring || kind == Kind::Button; }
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

// A text from outside (a chassis's name, a fan's, a service's message) as
// one plain line: control characters (a line break would start a fake
// line) and the bidirectional marks, embeddings, overrides and isolates
// (which would turn "2685 RPM" into "MPR 5862") are shown escaped, \n or
// \u202e, so that what is odd stays visible.  Bytes that are not UTF-8
// pass as they are.  (Inline: the window module uses it too.)
inline std::string plainText(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += {'\\', 'x', hex[c >> 4], hex[c & 15]}; break;
            }
            continue;
        }
        // U+0080..U+009F (C1 controls): C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            auto d = static_cast<unsigned char>(text[++i]);
            out += {'\\', 'u', '0', '0', hex[d >> 4], hex[d & 15]};
            continue;
        }
        // U+061C (D8 9C); U+200E, U+200F, U+202A..U+202E, U+2066..U+2069 (E2 80/81 xx).
        unsigned code = 0;
        if (c == 0xd8 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9c) code = 0x061c;
        if (c == 0xe2 && i + 2 < text.size()) {
            auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
            unsigned cp = 0x2000u | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
            if ((b1 == 0x80 || b1 == 0x81) && (b2 & 0xc0) == 0x80 &&
                (cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)))
                code = cp;
        }
        if (code) {
            out += {'\\', 'u', hex[(code >> 12) & 15], hex[(code >> 8) & 15], hex[(code >> 4) & 15], hex[code & 15]};
            i += code == 0x061c ? 1 : 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Cuts a string to the control's longest value without splitting a UTF-8
// sequence.
std::string clipToLength(std::string_view text, size_t maxLength);

}  // namespace quornrte
