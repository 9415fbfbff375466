/*
 * Finds, reads and checks a panel file, and binds its callbacks to functions. readPanelFile picks
 * the file and loads its text; parsePanelFile parses that text, checks all its panels through
 * Reader and fills in the one with the id asked for. Reader's checks throw a Failure, which
 * parsePanelFile turns into its return code and message, so the checks themselves read as straight
 * lines. Callbacks are resolved last, for the chosen panel alone. Both functions return 0 for
 * success.
 */
#include "panel_file.hpp"

#include <climits>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vantelo/toml_input.hpp"

#include "vantelo/bounded_input.hpp"
#include "vantelo/utf8_path.hpp"

#include "symbols.hpp"

namespace quornrte {
namespace {

// The highest row or column, counted from 0, so a grid has 256 of each; panel() sizes its map of
// taken cells from this.
constexpr int kMaxGridCell = 255;
// In bytes: 1048576, the most that max_length may ask for.
constexpr int64_t kMaxStringLength = 1 << 20;
constexpr std::size_t kMaxFileSize = vantelo::kMaxInputFileBytes;
constexpr int64_t kMinTimerIntervalMs = 10;
// A day is 86400000 ms, which fits the int that control() casts it to.
constexpr int64_t kMaxTimerIntervalMs = 24 * 60 * 60 * 1000;

// What Reader throws: the code becomes parsePanelFile's return value.
struct Failure {
    int code;
    std::string message;
};

// Both ends belong to the range. 64 bits hold INT32_MIN and UINT32_MAX alike.
struct Range {
    int64_t min, max;
};

// Every type but UInt32 gets the signed range, String too.
Range typeRange(ValueType type) {
    if (type == ValueType::UInt32) return {0, UINT32_MAX};
    return {INT32_MIN, INT32_MAX};
}

struct KindRow {
    const char *name;
    Kind kind;
    // An empty list means the kind takes no "type" key: whichever type is named, control() refuses
    // it.
    std::initializer_list<ValueType> types;  // the first is the default when a type is required
};

// What each kind of control may hold.
const KindRow kKinds[] = {
    {"numeric", Kind::Numeric, {ValueType::Int32, ValueType::UInt32}},
    {"indicator", Kind::Indicator, {ValueType::Int32, ValueType::UInt32}},
    {"text", Kind::Text, {ValueType::String}},
    {"switch", Kind::Switch, {ValueType::Int32, ValueType::UInt32}},
    {"ring", Kind::Ring, {ValueType::Int32, ValueType::UInt32}},
    {"button", Kind::Button, {}},
    {"timer", Kind::Timer, {}},
    {"table", Kind::Table, {}},
    {"plot", Kind::Plot, {}},
};

const std::pair<const char *, ValueType> kTypes[] = {
    {"int32", ValueType::Int32}, {"uint32", ValueType::UInt32}, {"string", ValueType::String}};

// The owner of one control's checks, "panel P: control C".
struct Owner {
    // Replaced in control() once the name is known, so later messages can say which control they
    // are about.
    std::string text;
};

// What a check is about: a head and a tail (`owner + ": id"`), joined only
// when a message is made.  Reading one control names a dozen of these, and
// joining each one at once was a tenth of the time to read a big panel.
// Only ever a parameter, so what it points at outlives it.
struct What {
    std::string_view head;
    const char *tail = "";
    // These constructors are implicit so that a check can be handed a literal, a string or an
    // Owner as it is.
    What(const char *text) : head(text) {}
    What(const std::string &text) : head(text) {}
    What(const Owner &owner) : head(owner.text) {}
    What(std::string_view h, const char *t) : head(h), tail(t) {}
};

// Copies no characters. The tail has to outlive the check, as a string literal does.
What operator+(const Owner &owner, const char *tail) { return What(owner.text, tail); }

// This is where the text is really built, with its full size reserved beforehand.
std::string operator+(const What &what, std::string_view more) {
    std::string s;
    s.reserve(what.head.size() + std::strlen(what.tail) + more.size());
    return s.append(what.head).append(what.tail).append(more);
}

// Checks on TOML nodes. Each one returns a value that has passed or throws, so callers use results
// without testing them; only optional() and arrayOfTables() may return null, for a key that is
// absent.
class Reader {
  public:
    Reader(const std::string &source) : source_(source) {}

    // Puts the place in front of the message, as in "p.toml:12:5: ...". Being noreturn, it lets
    // the code after a failed test count on that test.
    [[noreturn]] void fail(int code, const toml::source_region &where, const std::string &what) const {
        throw Failure{code, source_ + ":" + std::to_string(where.begin.line) + ":" +
                                std::to_string(where.begin.column) + ": " + what};
    }
    [[noreturn]] void fail(int code, const toml::source_region &where, const What &what) const {
        fail(code, where, what + "");
    }
    [[noreturn]] void fail(int code, const toml::source_region &where, const char *what) const {
        fail(code, where, std::string(what));
    }

    void onlyKeys(const toml::table &table, std::initializer_list<const char *> allowed, int code,
                  const What &owner) const {
        for (auto &&[key, node] : table) {
            bool known = false;
            for (const char *name : allowed) known = known || key.str() == name;
            // The position is the key's own, not its value's: the key is what has to be changed.
            if (!known) fail(code, key.source(), owner + ": unknown key \"" + std::string(key.str()) + "\"");
        }
    }

    const toml::node *optional(const toml::table &table, const char *key) const { return table.get(key); }

    const toml::node &required(const toml::table &table, const char *key, int code, const What &owner) const {
        const toml::node *node = table.get(key);
        // A key that is absent has no position, so the message points at its table.
        if (!node) fail(code, table.source(), owner + ": missing key \"" + key + "\"");
        return *node;
    }

    std::string string(const toml::node &node, int code, const What &what) const {
        if (!node.is_string()) fail(code, node.source(), what + " must be a string");
        return std::string(node.as_string()->get());
    }

    // A float is refused even when it is whole, such as 3.0. The range is tested in 64 bits,
    // before callers cast to int: an id of 4294967296 is reported here, where a cast would have
    // made it 0.
    int64_t integer(const toml::node &node, int code, const What &what, int64_t min, int64_t max) const {
        if (!node.is_integer()) fail(code, node.source(), what + " must be a whole number");
        int64_t v = node.as_integer()->get();
        if (v < min || v > max)
            fail(code, node.source(),
                 what + " " + std::to_string(v) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
        return v;
    }

    std::string identifier(const toml::node &node, int code, const What &what) const {
        std::string s = string(node, code, what);
        if (!isCIdentifier(s)) fail(code, node.source(), what + " \"" + s + "\" is not a C identifier");
        return s;
    }

    const toml::table &table(const toml::node &node, int code, const What &what) const {
        if (!node.is_table()) fail(code, node.source(), what + " must be a table");
        return *node.as_table();
    }

    const toml::array *arrayOfTables(const toml::table &owner, const char *key, int code, const What &what) const {
        const toml::node *node = owner.get(key);
        if (!node) return nullptr;
        // This also promises that each element is a table, and callers use as_table() on them
        // without a test.
        if (!node->is_array_of_tables()) fail(code, node->source(), what + " must be an array of tables ([[...]])");
        return node->as_array();
    }

    // The order of the checks matters. The name comes first because the messages quote it, the
    // kind before the type and the other keys because it decides which are allowed, and the
    // default last because it is held against the limits and items read before it.
    ControlDef control(const toml::table &t, const std::string &panelName) const {
        constexpr int E = QUORN_ERR_BAD_CONTROL;
        ControlDef c;
        Owner owner{"panel " + panelName + ": control"};
        c.name = identifier(required(t, "name", E, owner), E, owner + " name");
        owner.text = "panel " + panelName + ": control " + c.name;
        c.id = static_cast<int>(integer(required(t, "id", E, owner), E, owner + ": id", 1, INT_MAX));

        const toml::node &kindNode = required(t, "kind", E, owner);
        std::string kind = string(kindNode, E, owner + ": kind");
        const KindRow *row = nullptr;
        for (const auto &k : kKinds)
            if (kind == k.name) row = &k;
        if (!row)
            fail(E, kindNode.source(),
                 owner + ": unknown kind \"" + kind +
                     "\" (numeric, indicator, text, switch, ring, button, timer, table or plot)");
        c.kind = row->kind;
        const bool selector = c.kind == Kind::Switch || c.kind == Kind::Ring;

        // A type is needed for the kinds that hold a value and refused for the rest, whose rows
        // list none.
        if (const toml::node *typeNode = optional(t, "type")) {
            std::string type = string(*typeNode, E, owner + ": type");
            bool found = false;
            for (const auto &[name, value] : kTypes)
                if (type == name) c.type = value, found = true;
            if (!found)
                fail(E, typeNode->source(), owner + ": unknown type \"" + type + "\" (int32, uint32 or string)");
            bool allowed = false;
            for (ValueType v : row->types) allowed = allowed || v == c.type;
            if (!allowed)
                fail(E, typeNode->source(),
                     owner + ": a " + kind + " control cannot hold " + type +
                         (c.kind == Kind::Button ? " (a button has no type)" : "") +
                         (c.kind == Kind::Timer ? " (a timer has no type)" : "") +
                         (c.kind == Kind::Table || c.kind == Kind::Plot ? " (it has no type)" : ""));
        } else if (c.kind != Kind::Button && c.kind != Kind::Timer && c.kind != Kind::Table && c.kind != Kind::Plot) {
            fail(E, t.source(), owner + ": missing key \"type\"");
        }

        // Keys that only some kinds take.
        std::vector<const char *> keys = {"name", "id", "kind", "type", "label", "row", "column", "callback"};
        // True for the kinds that hold a value, and so may have a default: numeric, indicator,
        // text, switch and ring.
        const bool valued =
            c.kind != Kind::Button && c.kind != Kind::Timer && c.kind != Kind::Table && c.kind != Kind::Plot;
        if (valued) keys.push_back("default");
        if (c.kind == Kind::Timer) keys.push_back("interval_ms");
        if (c.kind == Kind::Table) keys.push_back("columns");
        if (c.kind == Kind::Plot) keys.push_back("span_s");
        if (c.kind == Kind::Numeric) keys.push_back("min"), keys.push_back("max");
        // Depends on the type rather than the kind, so the type has to be settled before this list
        // is made.
        if (c.type == ValueType::String) keys.push_back("max_length");
        if (selector) keys.push_back("items");
        // A misspelt key and a key of another kind end in the same message: "interval_ms" on a
        // ring is said not to apply to ring controls.
        for (auto &&[key, node] : t) {
            bool known = false;
            for (const char *name : keys) known = known || key.str() == name;
            if (!known)
                fail(E, key.source(),
                     owner + ": key \"" + std::string(key.str()) + "\" does not apply to " + kind + " controls");
        }

        if (const toml::node *n = optional(t, "label")) c.label = string(*n, E, owner + ": label");
        // A timer is not shown, so it needs no place on the grid.
        if (c.kind == Kind::Timer) {
            c.intervalMs = static_cast<int>(integer(required(t, "interval_ms", E, owner), E, owner + ": interval_ms",
                                                    kMinTimerIntervalMs, kMaxTimerIntervalMs));
            if (const toml::node *n = optional(t, "row"))
                c.row = static_cast<int>(integer(*n, E, owner + ": row", 0, kMaxGridCell));
        } else {
            c.row = static_cast<int>(integer(required(t, "row", E, owner), E, owner + ": row", 0, kMaxGridCell));
        }
        if (const toml::node *n = optional(t, "column"))
            c.column = static_cast<int>(integer(*n, E, owner + ": column", 0, kMaxGridCell));
        if (const toml::node *n = optional(t, "callback")) c.callbackName = identifier(*n, E, owner + ": callback");

        // The type's range stands unless a numeric control narrows it below; item values are held
        // to it as well.
        Range range = typeRange(c.type);
        c.min = range.min;
        c.max = range.max;
        if (c.kind == Kind::Numeric) {
            // Each limit is first checked against the type, then the two against each other.
            // Either may be left out: min = 5 alone gives 5 up to the type's maximum. Equal limits
            // are allowed and leave a single value.
            if (const toml::node *n = optional(t, "min")) c.min = integer(*n, E, owner + ": min", range.min, range.max);
            if (const toml::node *n = optional(t, "max")) c.max = integer(*n, E, owner + ": max", range.min, range.max);
            if (c.min > c.max) fail(E, t.source(), owner + ": min is greater than max");
        }
        if (c.kind == Kind::Table) {
            const toml::node &columnsNode = required(t, "columns", E, owner);
            const toml::array *columns = columnsNode.as_array();
            // as_array() gives null for anything but an array, so that is tested before the size.
            if (!columns || columns->empty() || columns->size() > 8)
                fail(E, columnsNode.source(), owner + ": columns must be an array of 1 to 8 headings");
            for (const toml::node &heading : *columns)
                c.columns.push_back(string(heading, E, owner + ": a column heading"));
        }
        if (c.kind == Kind::Plot) {
            // Without the key the plot keeps the span that ControlDef starts with.
            if (const toml::node *n = optional(t, "span_s"))
                c.spanSeconds = static_cast<int>(integer(*n, E, owner + ": span_s", 10, 3600));
        }
        // No test of the kind is needed: the key check above has refused max_length on controls
        // that are not strings.
        if (const toml::node *n = optional(t, "max_length"))
            c.maxLength = static_cast<size_t>(integer(*n, E, owner + ": max_length", 1, kMaxStringLength));

        if (selector) {
            const toml::node &itemsNode = required(t, "items", E, owner);
            const toml::array *items = itemsNode.as_array();
            if (!items) fail(E, itemsNode.source(), owner + ": items must be an array of { label, value } tables");
            // Items by label and by value: a long ring reads in linear time too.
            std::unordered_map<std::string, size_t> labels;
            std::unordered_map<int64_t, size_t> values;
            for (const toml::node &itemNode : *items) {
                const toml::table &it = table(itemNode, E, owner + ": an item");
                onlyKeys(it, {"label", "value"}, E, owner + ": item");
                Item item;
                item.label = string(required(it, "label", E, owner + ": item"), E, owner + ": item label");
                item.value = integer(required(it, "value", E, owner + ": item"), E, owner + ": item value", range.min,
                                     range.max);
                // Each map holds the index of the item that first had the label or value. emplace
                // leaves an existing entry alone, so on a clash `second` is the earlier item's
                // index.
                auto [label, newLabel] = labels.emplace(item.label, c.items.size());
                auto [value, newValue] = values.emplace(item.value, c.items.size());
                // Reports the clash with the earlier item, and the label when both are with the
                // same one. After {A, 1} and {B, 2}, the item {B, 1} clashes by label with index 1
                // and by value with index 0, so the value is reported.
                if (!newLabel && (newValue || label->second <= value->second))
                    fail(E, itemNode.source(), owner + ": two items are labelled \"" + item.label + "\"");
                if (!newValue)
                    fail(E, itemNode.source(), owner + ": two items have the value " + std::to_string(item.value));
                // Moved last, because the messages above still use the label.
                c.items.push_back(std::move(item));
            }
            if (c.kind == Kind::Switch && c.items.size() != 2)
                fail(E, itemsNode.source(), owner + ": a switch needs exactly 2 items");
            // Together with the check for switches this leaves a selector with at least one item,
            // which items.front() below depends on.
            if (c.kind == Kind::Ring && c.items.empty())
                fail(E, itemsNode.source(), owner + ": a ring needs at least 1 item");
        }

        const toml::node *def = optional(t, "default");
        if (c.type == ValueType::String) {
            if (def) {
                c.initial.text = string(*def, E, owner + ": default");
                // size() counts bytes, so an accented letter in UTF-8 uses up two or more of
                // max_length.
                if (c.initial.text.size() > c.maxLength)
                    fail(E, def->source(), owner + ": default is longer than max_length");
            }
        } else if (selector) {
            // Without a default a selector starts at its first item.
            c.initial.number = c.items.front().value;
            if (def) {
                const Item *item = nullptr;
                // A string is looked up among the labels and a whole number among the values: with
                // items {Off, 0} and {On, 1}, both "On" and 1 give 1. Neither can match twice,
                // since duplicates were refused above. A default of another type finds no item and
                // is refused.
                if (def->is_string()) {
                    for (const Item &i : c.items)
                        if (i.label == def->as_string()->get()) item = &i;
                } else if (def->is_integer()) {
                    item = c.itemWithValue(def->as_integer()->get());
                }
                if (!item) fail(E, def->source(), owner + ": default must be one of the items' values or labels");
                c.initial.number = item->value;
            }
        } else if (valued) {
            if (def) {
                // Checked against the control's own limits, not just the type's.
                c.initial.number = integer(*def, E, owner + ": default", c.min, c.max);
            } else {
                // The value nearest to 0 that the limits allow: 5 for 5..9, -3 for -9..-3, and 0
                // for -10..10.
                c.initial.number = 0 < c.min ? c.min : (0 > c.max ? c.max : 0);
                // An indicator nobody has set shows nothing, not a 0 that
                // nobody read.
                c.initial.unset = c.kind == Kind::Indicator;
            }
        }
        return c;
    }

    // Reads one panel with its controls but binds nothing: callbacks stay names until
    // parsePanelFile has chosen a panel. The name is read before the unknown keys are looked for,
    // so that those messages can quote it.
    PanelDef panel(const toml::table &t) const {
        constexpr int E = QUORN_ERR_BAD_PANEL;
        PanelDef p;
        p.name = identifier(required(t, "name", E, "panel"), E, "panel name");
        const std::string owner = "panel " + p.name;
        onlyKeys(t, {"name", "id", "title", "callback", "control"}, E, owner);
        p.id = static_cast<int>(integer(required(t, "id", E, owner), E, owner + ": id", 1, INT_MAX));
        // The name stands in for a title that is not given; an empty title in the file is kept as
        // empty.
        p.title = p.name;
        if (const toml::node *n = optional(t, "title")) p.title = string(*n, E, owner + ": title");
        if (const toml::node *n = optional(t, "callback")) p.callbackName = identifier(*n, E, owner + ": callback");
        if (const toml::array *controls = arrayOfTables(t, "control", E, owner + ": control")) {
            // Each control is checked against the panel's index and one bit
            // per grid cell, so a file of n controls reads in time linear in n.
            std::vector<bool> taken((kMaxGridCell + 1) * (kMaxGridCell + 1));
            p.controls.reserve(controls->size());
            for (const toml::node &node : *controls) {
                // Looked up before it is added, so a control cannot clash with itself.
                ControlDef c = control(*node.as_table(), p.name);
                // The earliest control that clashes is named, its name before its id.
                const int sameName = p.indexOfName(c.name), sameId = p.indexOfId(c.id);
                // A negative index means no clash. If the name is that of control 2 and the id
                // that of control 0, the id is reported, because control 0 comes first.
                if (sameName >= 0 && (sameId < 0 || sameName <= sameId))
                    fail(QUORN_ERR_BAD_CONTROL, node.source(), owner + ": two controls are named " + c.name);
                if (sameId >= 0)
                    fail(QUORN_ERR_BAD_CONTROL, node.source(),
                         owner + ": controls " + p.controls[sameId].name + " and " + c.name + " share the id " +
                             std::to_string(c.id));
                // A timer is never drawn, so it takes no cell.
                if (c.kind != Kind::Timer) {
                    // Cells are numbered row by row, 256 to a row: row 2, column 5 is 2 * 256 + 5
                    // = 517. `auto` holds a reference to the bit here, so the assignment below
                    // marks the map; a bool would only change a copy.
                    auto cell = taken[static_cast<size_t>(c.row * (kMaxGridCell + 1) + c.column)];
                    if (cell)
                        fail(QUORN_ERR_BAD_CONTROL, node.source(),
                             owner + ": control " + c.name + " takes a grid cell that another control has");
                    cell = true;
                }
                // Moves the control away, so everything that reads `c` comes before this.
                p.addControl(std::move(c));
            }
        }
        return p;
    }

    // The resolver gives a bare address without a type, so Fn has to be the function's real
    // signature: calling it through another is undefined.
    template <typename Fn>
    Fn bind(const std::string &name, const toml::source_region &where, const std::string &owner,
            const CallbackResolver &resolve) const {
        std::string why;
        void *fn = resolve(name, why);
        // The position is that of the "callback" key's value, and the resolver's own reason ends
        // the message.
        if (!fn) fail(QUORN_ERR_UNKNOWN_CALLBACK, where, owner + ": callback " + name + " cannot be bound: " + why);
        return reinterpret_cast<Fn>(fn);
    }

  private:
    // A reference, so the string has to outlive the Reader.
    const std::string &source_;
};

}  // namespace

// On failure `out` is left untouched and `message` says why. A file that does not parse gives a
// syntax error, a panel or control that breaks a rule gives the code of its check, and only then
// can the id turn out to be absent.
int parsePanelFile(std::string_view text, const std::string &source, int resourceId, const CallbackResolver &resolve,
                   PanelDef &out, std::string &message) {
    try {
        toml::table doc;
        // The TOML parser recurses once per level: a deep file must be
        // refused before it can exhaust the stack.
        try {
            // A refusal comes back as false with its reason in `nesting`, while a syntax error is
            // thrown. Both end in the same code, but only the second has a line and column.
            if (std::string nesting; !vantelo::parseOutsideToml(text, source, doc, nesting)) {
                message = source + ": " + nesting;
                return QUORN_ERR_SYNTAX;
            }
        } catch (const toml::parse_error &e) {
            message = source + ":" + std::to_string(e.source().begin.line) + ":" +
                      std::to_string(e.source().begin.column) + ": " + std::string(e.description());
            return QUORN_ERR_SYNTAX;
        }
        Reader reader(source);
        reader.onlyKeys(doc, {"panel"}, QUORN_ERR_BAD_PANEL, "file");
        const toml::array *panels = reader.arrayOfTables(doc, "panel", QUORN_ERR_BAD_PANEL, "panel");
        if (!panels || panels->empty())
            reader.fail(QUORN_ERR_BAD_PANEL, doc.source(), "the file holds no [[panel]] table");

        std::vector<PanelDef> defs;
        std::unordered_map<std::string, size_t> names;
        std::unordered_map<int, size_t> ids;
        const toml::table *chosen = nullptr;
        // All panels are checked, not just the one asked for, so a mistake in any of them refuses
        // the whole file.
        for (const toml::node &node : *panels) {
            PanelDef p = reader.panel(*node.as_table());
            // As for controls: the earliest clash, its name before its id.
            auto [name, newName] = names.emplace(p.name, defs.size());
            auto [id, newId] = ids.emplace(p.id, defs.size());
            // The rule used for items: with both a name and an id taken, the panel that came
            // earlier decides which is reported.
            if (!newName && (newId || name->second <= id->second))
                reader.fail(QUORN_ERR_BAD_PANEL, node.source(), "two panels are named " + p.name);
            if (!newId)
                reader.fail(QUORN_ERR_BAD_PANEL, node.source(),
                            "panels " + defs[id->second].name + " and " + p.name + " share the id " +
                                std::to_string(p.id));
            // This may be kept at once because it points into the document, which does not change.
            // A pointer into `defs` could not: push_back may move the elements.
            if (p.id == resourceId) chosen = node.as_table();
            defs.push_back(std::move(p));
        }
        if (!chosen) {
            message = source + ": no panel has the id " + std::to_string(resourceId);
            return QUORN_ERR_NO_SUCH_PANEL;
        }
        // Found now that `defs` has stopped growing. It cannot stay null, since `chosen` was set
        // by a panel with this id.
        PanelDef *def = nullptr;
        for (PanelDef &p : defs)
            if (p.id == resourceId) def = &p;

        const std::string owner = "panel " + def->name;
        // The name was read from the "callback" key, so that key is there when its position is
        // asked for.
        if (!def->callbackName.empty())
            def->callback =
                reader.bind<PanelCallbackPtr>(def->callbackName, chosen->get("callback")->source(), owner, resolve);
        const toml::array *controls = chosen->get("control") ? chosen->get("control")->as_array() : nullptr;
        // Index i has to mean the same control in the array and in the definition: panel() adds
        // one for each table, in file order. Without a "control" key there are none, and the null
        // array is not touched.
        for (size_t i = 0; i < def->controls.size(); ++i) {
            ControlDef &c = def->controls[i];
            if (c.callbackName.empty()) continue;
            const toml::table &ct = *controls->get(i)->as_table();
            c.callback = reader.bind<CtrlCallbackPtr>(c.callbackName, ct.get("callback")->source(),
                                                      owner + ": control " + c.name, resolve);
        }
        // Reached only when every callback is bound, so the caller gets no half-bound panel.
        out = std::move(*def);
        return 0;
    } catch (const Failure &f) {
        // Only Failure is caught; another exception, such as one for lack of memory, goes on to
        // the caller.
        message = f.message;
        return f.code;
    }
}

namespace {

int readWhole(const std::filesystem::path &path, std::string &text, std::string &message) {
    // Never blocks on a FIFO or a device, and never reads past the limit.
    const std::string name = vantelo::utf8Path(path);
    switch (vantelo::readBoundedFile(name, kMaxFileSize, text, message)) {
    case vantelo::ReadStatus::Ok:
        return 0;
    case vantelo::ReadStatus::NotFound:
        // A missing file gets a message of its own; for other failures `message` stays as
        // readBoundedFile left it.
        message = name + ": no such file";
        return QUORN_ERR_FILE_NOT_FOUND;
    default:
        return QUORN_ERR_FILE_UNREADABLE;
    }
}

}  // namespace

// `path` receives the place chosen before the file is read, so it is set even when reading then
// fails. It is left alone when no file was found.
int readPanelFile(const char *name, std::string &path, std::string &text, std::string &message) {
    if (!name || !*name) {
        message = "LoadPanel: no file name given";
        return QUORN_ERR_NULL_ARGUMENT;
    }
    std::string_view n(name);
    // A name with a directory in it (a slash, or on Windows a backslash or
    // a drive) is used as it is.
    if (vantelo::pathFromUtf8(n).has_parent_path()) {
        path = n;
        return readWhole(vantelo::pathFromUtf8(n), text, message);
    }
    // A bare name never means the current directory: the file binds
    // functions of the program, so it must come from where the program is.
    std::filesystem::path exe = programPath();
    if (exe.empty()) {
        message = std::string(name) + ": the program's own directory cannot be found";
        return QUORN_ERR_FILE_NOT_FOUND;
    }
    // The program's own directory comes first, then a "share" directory beside it: for
    // /opt/x/bin/app, /opt/x/bin and then a directory in /opt/x/share.
    const std::filesystem::path places[] = {exe.parent_path(),
                                            exe.parent_path().parent_path() / "share" / programDataName(exe)};
    for (const auto &dir : places) {
        std::error_code ec;
        const std::filesystem::path file = dir / vantelo::pathFromUtf8(n);
        // With an error code exists() does not throw, and a place that cannot be examined counts
        // as one without the file. The first place that has the file decides: if it cannot be read
        // there, the second is not tried.
        if (!std::filesystem::exists(file, ec)) continue;
        path = vantelo::utf8Path(file);
        return readWhole(file, text, message);
    }
    message = std::string(name) + ": not found in " + vantelo::utf8Path(places[0]) + " nor in " +
              vantelo::utf8Path(places[1]);
    return QUORN_ERR_FILE_NOT_FOUND;
}

}  // namespace quornrte
