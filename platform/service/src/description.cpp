// The reader of system descriptions: TOML tables into a SystemSpec, with
// the line and column of every problem.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "vantelo/toml_input.hpp"

#include "description.h"
#include "status.h"

namespace velsyscfg {

namespace {

// Turns a TOML system description into a SystemSpec. The text is parsed into a table, and
// readSystem goes through its experts, chassis, devices and faults with one TableReader per table,
// then checks names, serial numbers and fault targets across all of them. A problem found on the
// way is thrown as a DescriptionError, which parseDescription catches and turns into a message
// that starts with the source. Each TableReader notes which keys it was asked for, so
// rejectUnknownKeys has to follow the last lookup. A chassis starts on a shared model and gets its
// own only when its fans or sensors are described; ModelCache then merges equal ones.
struct DescriptionError {
    std::string message;
};

// Reads one table of a system description and says where every problem is.
class TableReader {
  public:
    // Keeps a reference to the table and pointers to its keys and values, so the table must
    // outlive the reader and stay unchanged while the reader is in use.
    TableReader(const toml::table &t, std::string where) : t_(t), where_(std::move(where)) {
        // A chassis's table holds a few keys and is asked for a dozen and
        // more: its keys, looked through in order, answer faster than a
        // search of the table, and remember which were asked for.
        large_ = t_.size() > few_.size();
        // With 16 keys or fewer they are listed here; with 17 the list stays empty and largeNode
        // answers instead.
        if (!large_)
            for (const auto &[k, v] : t_) {
                few_[fewCount_++] = {k.str().data(), k.str().size(), &v, false};
                present_ |= keyBit(k.str());
            }
    }

    // Without a node the position is that of the table itself, which suits a missing key or a rule
    // broken by several keys together.
    [[noreturn]] void fail(const toml::node *n, const std::string &problem) const {
        const auto &src = (n ? n->source() : t_.source());
        std::ostringstream os;
        os << "line " << src.begin.line << ", column " << src.begin.column << ": " << problem;
        throw DescriptionError{os.str()};
    }
    // The problem of one key, named as where.key; out of line, so that
    // the readers of values stay small.
    [[noreturn, gnu::noinline, gnu::cold]] void failKey(const toml::node *n, std::string_view key,
                                                        const std::string &problem) const {
        fail(n, where_ + "." + std::string(key) + problem);
    }
    // Finding a key also marks it as asked, even if its value is refused later. A null result
    // means only that the key is absent; the typed readers below pass that on as null or nullopt,
    // so that callers keep their defaults.
    const toml::node *node(std::string_view key) {
        if (large_) return largeNode(key);
        // A clear bit proves that the key is absent. A set bit may belong to another key, so the
        // names are still compared below.
        if (!(present_ & keyBit(key))) return nullptr;
        for (size_t i = 0; i < fewCount_; ++i)
            if (few_[i].key() == key) {
                few_[i].asked = true;
                return few_[i].node;
            }
        return nullptr;
    }
    // The text in the table itself, which outlives the reader.
    const std::string *text(std::string_view key) {
        auto *n = node(key);
        if (!n) return nullptr;
        if (!n->is_string()) failKey(n, key, " must be a text");
        const std::string *v = &n->as_string()->get();
        // A text that is returned has passed this check, so callers need not look for an empty or
        // overlong one. failKey does not return, which is why the failing cases have no break.
        switch (textProblem(*v)) {
        case TextProblem::None:
            break;
        case TextProblem::Empty:
        case TextProblem::TooLong:
            failKey(n, key, " must hold 1 to 255 characters");
        case TextProblem::Control:
            failKey(n, key, " holds a control character");
        }
        return v;
    }
    template <class T>
    std::optional<T> integer(std::string_view key, int64_t lo, int64_t hi) {
        auto *n = node(key);
        if (!n) return std::nullopt;
        // The type is asked first because value<int64_t>() also converts: without this test 2.0
        // would be taken as 2.
        if (!n->is_integer()) failKey(n, key, " must be a whole number");
        int64_t v = *n->value<int64_t>();
        // The range is checked on the 64-bit value, before the cast, so 4294967296 asked for as a
        // uint32_t is refused instead of becoming 0. The bounds a caller gives must themselves fit
        // T.
        if (v < lo || v > hi) failKey(n, key, " must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
        return static_cast<T>(v);
    }
    std::optional<double> number(std::string_view key, double lo, double hi) {
        auto *n = node(key);
        if (!n) return std::nullopt;
        // Whole numbers pass as well, so celsius = 25 is as good as 25.0.
        if (!n->is_number()) failKey(n, key, " must be a number");
        double v = *n->value<double>();
        // Written as the negation of "inside" so that nan, which TOML can express and which
        // compares false with everything, is refused too.
        if (!(v >= lo && v <= hi))
            failKey(n, key, " must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
        return v;
    }
    std::optional<bool> boolean(std::string_view key) {
        auto *n = node(key);
        if (!n) return std::nullopt;
        if (!n->is_boolean()) failKey(n, key, " must be true or false");
        return *n->value<bool>();
    }
    const toml::table *table(std::string_view key) {
        auto *n = node(key);
        if (!n) return nullptr;
        if (!n->is_table()) failKey(n, key, " must be a table");
        return n->as_table();
    }
    // An array of tables, [[key]] or key = [ {...}, ... ].
    std::vector<const toml::table *> tables(std::string_view key) {
        // An absent key and an empty array both give an empty list; a caller that must tell them
        // apart asks node() first, as readSensors does.
        std::vector<const toml::table *> out;
        auto *n = node(key);
        if (!n) return out;
        if (!n->is_array()) failKey(n, key, " must be an array of tables");
        for (const auto &e : *n->as_array()) {
            // The position is that of the offending entry, not of the whole array.
            if (!e.is_table()) fail(&e, "every entry of " + where_ + "." + std::string(key) + " must be a table");
            out.push_back(e.as_table());
        }
        return out;
    }
    // Any key this table has that no one asked for is a typing mistake.
    void rejectUnknownKeys() const {
        // For a larger table fewCount_ is 0, so this loop does nothing and the set of asked names
        // decides below.
        for (size_t i = 0; i < fewCount_; ++i)
            if (!few_[i].asked) fail(few_[i].node, "unknown key " + where_ + "." + std::string(few_[i].key()));
        if (large_)
            for (const auto &[k, v] : t_)
                if (!seenSlow_.count(std::string(k.str())))
                    fail(&v, "unknown key " + where_ + "." + std::string(k.str()));
    }
    // A lookup made through this does not count as asking for the key; it still has to be read
    // through the reader, or rejectUnknownKeys will refuse it.
    const toml::table &raw() const { return t_; }
    const std::string &where() const { return where_; }

  private:
    // Most keys asked of a chassis's table are not in it: one of 64 bits
    // for each key it has, by the key's length and first letter, answers
    // most of those at once.
    static uint64_t keyBit(std::string_view key) {
        unsigned first = key.empty() ? 0 : static_cast<unsigned char>(key[0]);
        // For example, "name" gives 4 * 7 + 110 = 138, which is bit 10 after the mask.
        // "min_user_rpm" and "max_user_rpm" have equal length and first letter, so both give 84 +
        // 109 = 193, bit 1: keys can share a bit.
        return uint64_t{1} << ((key.size() * 7 + first) & 63);
    }

    [[gnu::noinline]] const toml::node *largeNode(std::string_view key) {
        // Names the table lacks are noted too, which changes nothing, since rejectUnknownKeys goes
        // through the table's keys and not through this set.
        seenSlow_.insert(std::string(key));
        return t_.get(key);
    }

    const toml::table &t_;
    std::string where_;
    bool large_;  // more keys than few_ holds
    struct Key {  // left uninitialised until used: most tables fill two
        const char *keyData;
        size_t keySize;
        const toml::node *node;
        bool asked;
        std::string_view key() const { return {keyData, keySize}; }
    };
    std::array<Key, 16> few_;  // the table's keys, when it has no more
    // Entries of few_ from this position on are uninitialised, so loops over few_ must stop here.
    size_t fewCount_ = 0;
    uint64_t present_ = 0;            // keyBit of each of few_
    std::set<std::string> seenSlow_;  // the keys asked of a larger table
};

// The distinct chassis models of the description read last: a chassis
// whose fans or sensors make its model its own takes an equal one of these
// instead, so that a system of alike chassis holds their model once.
class ModelCache {
  public:
    // Compares whole models by value, not by address. The model must be complete when it comes
    // here, because from now on other chassis may share it.
    void share(DeviceSpec &d) {
        for (const auto &m : recent_)
            if (*m == *d.model()) return d.useModel(m);
        // The model added longest ago goes first, and a match does not renew its place. Devices
        // that use the dropped model keep it alive; only later chassis can no longer find it here.
        if (recent_.size() == kKept) recent_.erase(recent_.begin());
        recent_.push_back(d.model());
    }

  private:
    static constexpr size_t kKept = 8;  // bounds the comparisons per chassis
    std::vector<std::shared_ptr<const DeviceModel>> recent_;
};

// Whether an item's text came before, among thousands: the items' places
// in one open-addressed table, four bytes a slot and no allocation per
// text.  `TextOf` gives an item's text, which must stay put.
template <class TextOf>
class DistinctTexts {
  public:
    // Sized so that a free slot remains even after `most` items, which is what ends a search for
    // an absent text: 3 items get bit_ceil(8) = 8 slots, and 0 items get 2. The table never grows,
    // so no more than `most` items may be inserted.
    DistinctTexts(size_t most, TextOf textOf) : slots_(std::bit_ceil(2 * most + 2)), textOf_(textOf) {}
    // False when an earlier item had the same text.
    bool insert(uint32_t item) {
        uint32_t &slot = find(textOf_(item));
        if (slot != 0) return false;
        // The slot refers into the table, so this write takes the place. One is added because 0
        // marks a free slot: item 0 is stored as 1.
        slot = item + 1;
        return true;
    }
    bool contains(std::string_view text) { return find(text) != 0; }

  private:
    uint32_t &find(std::string_view text) {
        const size_t mask = slots_.size() - 1, hash = std::hash<std::string_view>()(text);
        // Starts at the hash and steps forward, wrapping at the end, until it meets a free slot or
        // an equal text. The texts themselves are compared, so two that merely share a hash stay
        // distinct.
        for (size_t i = hash & mask;; i = (i + 1) & mask)
            if (slots_[i] == 0 || textOf_(slots_[i] - 1) == text) return slots_[i];
    }
    std::vector<uint32_t> slots_;  // an item's place plus one; 0 is a free slot, at most half are taken
    TextOf textOf_;
};

// A status given as a number (a negative 32-bit value, or its unsigned
// hexadecimal form such as 0x80040411) or by its name.
VelSysCfgStatus readStatus(TableReader &r, std::string_view key, VelSysCfgStatus fallback) {
    auto *n = r.node(key);
    if (!n) return fallback;
    if (n->is_string()) {
        if (auto s = statusByName(*n->value<std::string>())) return *s;
        r.fail(n, "unknown status name " + *n->value<std::string>());
    }
    if (!n->is_integer()) r.failKey(n, key, " must be a status number or name");
    int64_t v = *n->value<int64_t>();
    // Accepts both the signed and the unsigned reading of 32 bits: 0x80040411, which is
    // 2147746833, and -2147220463 have the same bits and give the same status.
    if (v < INT32_MIN || v > int64_t{UINT32_MAX}) r.failKey(n, key, " is not a 32-bit status");
    return static_cast<VelSysCfgStatus>(static_cast<uint32_t>(v));
}

int32_t readBusType(TableReader &r, std::string_view key, int32_t fallback) {
    static const std::pair<const char *, int32_t> kBuses[] = {{"built-in", VelSysCfgBusTypeBuiltIn},
                                                              {"pci-pxi", VelSysCfgBusTypePciPxi},
                                                              {"usb", VelSysCfgBusTypeUsb},
                                                              {"serial", VelSysCfgBusTypeSerial},
                                                              {"tcp-ip", VelSysCfgBusTypeTcpIp}};
    auto *n = r.node(key);
    if (!n) return fallback;
    if (n->is_string())
        for (const auto &[name, value] : kBuses)
            if (*n->value<std::string>() == name) return value;
    // Reached both by an unlisted name and by a value that is not a text. It does not return, so
    // the function needs no value here.
    r.failKey(n, key, " must be one of built-in, pci-pxi, usb, serial, tcp-ip");
}

// properties = { Name = value, ... }: any resource property, by its name.
void readProperties(TableReader &r, DeviceSpec &d) {
    const auto *t = r.table("properties");
    if (!t) return;
    for (const auto &[k, v] : *t) {
        std::string name(k.str());
        // The search is limited to resource properties, so a name known only in another scope
        // counts as unknown.
        const auto *info = findPropertyByName(name, kResource);
        if (!info) r.fail(&v, "unknown resource property " + name);
        Value value;
        switch (info->type) {
        case Type::Int:
        case Type::UInt: {
            if (!v.is_integer() && !v.is_boolean()) r.fail(&v, name + " must be a whole number");
            // A boolean is taken as 0 or 1, so flags kept as integers can be written as true or
            // false.
            int64_t x = v.is_boolean() ? int64_t{*v.value<bool>()} : *v.value<int64_t>();
            // Compared in 64 bits before narrowing: -1 fits Int but not UInt, and 3000000000 fits
            // UInt but not Int.
            bool fits = info->type == Type::Int ? (x >= INT32_MIN && x <= INT32_MAX) : (x >= 0 && x <= UINT32_MAX);
            if (!fits) r.fail(&v, name + " does not fit its 32-bit type");
            // The casts pick the type that the Value holds, which has to be the property's own
            // type.
            value = info->type == Type::Int ? Value(static_cast<int32_t>(x)) : Value(static_cast<uint32_t>(x));
            break;
        }
        case Type::Double:
            if (!v.is_number()) r.fail(&v, name + " must be a number");
            value = *v.value<double>();
            break;
        case Type::String: {
            if (!v.is_string()) r.fail(&v, name + " must be a text");
            auto s = *v.value<std::string>();
            if (s.size() > kMaxText) r.fail(&v, name + " is longer than 255 characters");
            value = s;
            break;
        }
        case Type::Timestamp:
            // The integer test comes first, so the value is only dereferenced when there is one.
            if (!v.is_integer() || *v.value<int64_t>() < 0) r.fail(&v, name + " must be seconds since 1970");
            value = VelSysCfgTimestampUTC{*v.value<int64_t>(), 0};
            break;
        case Type::Handle:
            r.fail(&v, name + " cannot be set in a system description");
        }
        // Fan settings live in the model's FanSpec. A value set here would be the resource's own
        // and hide its model's, so the two could disagree.
        if (info->id == VelSysCfgPxiPropertyFanMode || info->id == VelSysCfgPxiPropertyFanUserRpm ||
            info->id == VelSysCfgPxiPropertyFanUserRpmMinimum || info->id == VelSysCfgPxiPropertyFanUserRpmMaximum ||
            info->id == VelSysCfgPxiPropertyFanFullSpeedActive)
            r.fail(&v, name + " is set in the chassis's fans table");
        d.setProp(info->id, std::move(value));
    }
}

// Keys that chassis and other devices share.
void readIdentity(TableReader &r, DeviceSpec &d) {
    // An absent key sets nothing, which leaves the model's value, or one set earlier, in force.
    auto setText = [&](std::string_view key, int32_t id) {
        if (const std::string *v = r.text(key)) d.setProp(id, *v);
    };
    auto setUInt = [&](std::string_view key, int32_t id) {
        if (auto v = r.integer<uint32_t>(key, 0, UINT32_MAX)) d.setProp(id, *v);
    };
    setText("vendor", VelSysCfgResourcePropertyVendorName);
    setText("product", VelSysCfgResourcePropertyProductName);
    setText("firmware_revision", VelSysCfgResourcePropertyFirmwareRevision);
    setText("hardware_revision", VelSysCfgResourcePropertyHardwareRevision);
    setUInt("vendor_id", VelSysCfgResourcePropertyVendorId);
    setUInt("product_id", VelSysCfgResourcePropertyProductId);
    // Flags are stored as the integers 0 and 1. For a device other than a chassis this replaces
    // the 1 that readDevice sets beforehand.
    if (auto v = r.boolean("present")) d.setProp(VelSysCfgResourcePropertyIsPresent, int32_t{*v});
    if (auto v = r.boolean("simulated")) d.setProp(VelSysCfgResourcePropertyIsSimulated, int32_t{*v});
    // Comes after the named keys, so a property given both ways is set again from the properties
    // table.
    readProperties(r, d);
}

void readFans(TableReader &chassis, DeviceSpec &d) {
    const auto *t = chassis.table("fans");
    if (!t) return;
    TableReader r(*t, chassis.where() + ".fans");
    // The first edit gives this chassis its own copy of the shared model, so it must come only
    // once a fans table is known to exist. The copy starts with the default fans, and keys left
    // out keep those values.
    FanSpec &f = d.editModel().fans;
    // Read before names and stalled, because both are checked against it.
    if (auto v = r.integer<uint32_t>("count", 0, 16)) f.count = *v;
    if (auto *n = r.node("names")) {
        if (!n->is_array()) r.fail(n, "fans.names must be an array of texts");
        f.names.clear();
        for (const auto &e : *n->as_array()) {
            if (!e.is_string() || e.value<std::string>()->size() > kMaxText)
                r.fail(&e, "fans.names must hold texts of at most 255 characters");
            f.names.push_back(*e.value<std::string>());
        }
        // The count may be the inherited one: names given without a count must match the default
        // number of fans.
        if (f.names.size() != f.count) r.fail(n, "fans.names must name every fan, as many as fans.count");
    } else if (f.names.size() != f.count) {
        // A changed count without names drops the inherited names, which would no longer match the
        // fans.
        f.names.clear();
    }
    if (auto v = r.integer<uint32_t>("idle_rpm", 0, 100000)) f.idleRpm = *v;
    if (auto v = r.integer<uint32_t>("min_user_rpm", 0, 100000)) f.minUserRpm = *v;
    if (auto v = r.integer<uint32_t>("max_user_rpm", 0, 100000)) f.maxUserRpm = *v;
    if (auto v = r.integer<uint32_t>("full_rpm", 0, 100000)) f.fullRpm = *v;
    if (auto v = r.integer<uint32_t>("user_rpm", 0, 100000)) f.defaultUserRpm = *v;
    if (auto *n = r.node("mode")) {
        // A mode that is not a text gives nullopt, which equals neither name and so ends in the
        // failure below.
        auto s = n->value<std::string>();
        if (s == "auto")
            f.defaultMode = VelSysCfgPxiFanModesAuto;
        else if (s == "safe-manual")
            f.defaultMode = VelSysCfgPxiFanModesSafeManual;
        else
            r.fail(n, "fans.mode must be \"auto\" or \"safe-manual\"");
    }
    if (auto v = r.number("auto_low_celsius", -50, 200)) f.autoLowCelsius = *v;
    if (auto *n = r.node("stalled")) {
        // Fan numbers from 1, as the names count them.
        if (!n->is_array()) r.fail(n, "fans.stalled must be an array of fan numbers");
        // Clears any inherited flags and makes one per fan, so the list given here is the complete
        // set of stalled fans.
        f.stalled.assign(f.count, false);
        for (const auto &e : *n->as_array()) {
            auto number = e.value<int64_t>();
            if (!e.is_integer() || !number || *number < 1 || *number > static_cast<int64_t>(f.count))
                r.fail(&e, "fans.stalled must hold fan numbers from 1 to fans.count");
            // The flags count from 0: fan 1 is at position 0, and the last fan at count - 1.
            f.stalled[static_cast<size_t>(*number - 1)] = true;
        }
    }
    if (auto v = r.number("auto_high_celsius", -50, 200)) f.autoHighCelsius = *v;
    // Done before the speeds are compared, so a misspelt max_user_rpm is reported as an unknown
    // key and not as a broken order of speeds.
    r.rejectUnknownKeys();
    // Checked on the final values, given and inherited together: a max_user_rpm given alone must
    // still be no less than the default min_user_rpm. No single key is at fault, so the position
    // is that of the fans table.
    if (!(f.minUserRpm <= f.maxUserRpm && f.maxUserRpm <= f.fullRpm && f.idleRpm <= f.fullRpm))
        r.fail(nullptr,
               "the fan speeds must satisfy min_user_rpm <= max_user_rpm <= full_rpm and idle_rpm <= full_rpm");
    if (f.defaultUserRpm < f.minUserRpm || f.defaultUserRpm > f.maxUserRpm)
        r.fail(nullptr, "fans.user_rpm must lie between min_user_rpm and max_user_rpm");
    // Equal temperatures are refused as well.
    if (!(f.autoLowCelsius < f.autoHighCelsius))
        r.fail(nullptr, "fans.auto_low_celsius must be below auto_high_celsius");
}

void readSensors(TableReader &chassis, DeviceSpec &d) {
    // Without the key the chassis keeps the default sensors and the shared model. An empty array
    // gets past this and leaves the chassis with no sensors.
    if (!chassis.node("temperature_sensors")) return;
    std::vector<SensorSpec> &sensors = d.editModel().sensors;
    // The described sensors replace the default ones instead of adding to them.
    sensors.clear();
    for (const auto *t : chassis.tables("temperature_sensors")) {
        TableReader r(*t, chassis.where() + ".temperature_sensors");
        SensorSpec s;
        const std::string *name = r.text("name");
        if (!name) r.fail(nullptr, "every temperature sensor needs a name");
        s.name = *name;
        if (auto v = r.number("celsius", -100, 300)) s.celsius = *v;
        if (auto v = r.number("swing", 0, 100)) s.swing = *v;
        if (auto v = r.number("period_seconds", 1, 1e9)) s.periodSeconds = *v;
        if (auto v = r.number("lower_critical", -100, 300)) s.lowerCritical = *v;
        if (auto v = r.number("upper_critical", -100, 300)) s.upperCritical = *v;
        r.rejectUnknownKeys();
        if (!(s.lowerCritical < s.upperCritical)) r.fail(nullptr, "lower_critical must be below upper_critical");
        sensors.push_back(s);
        // Tested after the addition, so 16 sensors pass and the 17th fails, with the position of
        // its own table.
        if (sensors.size() > 16) r.fail(nullptr, "a chassis has at most 16 temperature sensors");
    }
}

// Reads a device into `d`, a new entry of the system's devices.
void readDevice(TableReader &r, bool chassis, ModelCache &models, DeviceSpec &d) {
    const std::string *name = r.text("name");
    if (!name) r.fail(nullptr, "every " + r.where() + " entry needs a name");
    const std::string *serialText = r.text("serial");
    // A resource without a serial is known by its name, so that name must also differ from the
    // other resources' serials; readSystem compares the resulting state keys.
    const std::string &serial = serialText ? *serialText : *name;
    if (chassis) {
        makeChassis(d, *name, serial);
        if (auto v = r.integer<int32_t>("slots", 1, 64)) d.setProp(VelSysCfgResourcePropertyNumberOfSlots, *v);
        if (auto v = r.integer<uint32_t>("chassis_number", 0, UINT32_MAX))
            d.setProp(VelSysCfgPxiPropertyPxiChassisNumber, *v);
        // Remembered by address: an edit of a shared model gives the chassis a copy elsewhere, so
        // a different address below means that fans or sensors were described.
        const DeviceModel *shared = d.model().get();
        readFans(r, d);
        readSensors(r, d);
        if (d.model().get() != shared) {
            // Must come before share(), so that the models compared there already carry the
            // properties derived from fans and sensors. Once the cache holds the model too,
            // another edit would copy it again.
            refreshDerivedProperties(d.editModel());
            models.share(d);
        }
    } else {
        d.name = *name;
        d.setStateKeys(serial);
        const std::string *expert = r.text("expert");
        d.setExpert(expert ? std::string_view(*expert) : std::string_view("vel-sim"));
        // These are defaults and must be set before readIdentity, which may replace them: present
        // = false turns IsPresent into 0.
        d.setProp(VelSysCfgResourcePropertyIsDevice, int32_t{1});
        d.setProp(VelSysCfgResourcePropertyIsChassis, int32_t{0});
        d.setProp(VelSysCfgResourcePropertyIsPresent, int32_t{1});
        d.setProp(VelSysCfgResourcePropertyIsSimulated, int32_t{1});
        d.setProp(VelSysCfgResourcePropertySerialNumber, serial);
        d.setProp(VelSysCfgResourcePropertyNumberOfExperts, int32_t{1});
        d.setProp(VelSysCfgResourcePropertyConnectsToBusType,
                  readBusType(r, "connects_to_bus_type", VelSysCfgBusTypePciPxi));
        // The property is set only when the key is there, so the fallback of 0 is never used. The
        // test does not mark the key as asked; readBusType does.
        if (r.raw().contains("provides_bus_type"))
            d.setProp(VelSysCfgResourcePropertyProvidesBusType, readBusType(r, "provides_bus_type", 0));
        if (const std::string *v = r.text("connects_to")) d.setProp(VelSysCfgResourcePropertyConnectsToLinkName, *v);
        if (auto v = r.integer<int32_t>("slot", 0, 64)) d.setProp(VelSysCfgResourcePropertySlotNumber, *v);
    }
    // Called after both branches, so what the description names wins over their defaults.
    readIdentity(r, d);
    r.rejectUnknownKeys();
}

FaultSpec readFault(TableReader &r) {
    FaultSpec f;
    // Kept for its position, so that an unknown operation is reported at its value and not at the
    // start of the table.
    auto *opNode = r.node("operation");
    const std::string *op = r.text("operation");
    if (!op) r.fail(nullptr, "every fault needs an operation");
    // The operations that look for injected faults; a fault on any other
    // would never fire, which a test writer must hear about.
    static const char *const kFaultable[] = {
        "VelSysCfgInitializeSession",    "VelSysCfgCreateFilter",        "VelSysCfgFindHardware",
        "VelSysCfgNextResource",         "VelSysCfgGetResourceProperty", "VelSysCfgGetResourceIndexedProperty",
        "VelSysCfgSetResourcePropertyV", "VelSysCfgSaveResourceChanges", "VelSysCfgSelfTestHardware",
        "VelSysCfgResetHardware",        "VelSysCfgRenameResource"};
    if (std::find_if(std::begin(kFaultable), std::end(kFaultable), [&](const char *n) { return *op == n; }) ==
        std::end(kFaultable))
        r.fail(opNode, "unknown operation " + *op +
                           " (faults can be injected into VelSysCfgInitializeSession, VelSysCfgCreateFilter, "
                           "VelSysCfgFindHardware, VelSysCfgNextResource, VelSysCfgGetResourceProperty, "
                           "VelSysCfgGetResourceIndexedProperty, VelSysCfgSetResourcePropertyV, "
                           "VelSysCfgSaveResourceChanges, VelSysCfgSelfTestHardware, VelSysCfgResetHardware and "
                           "VelSysCfgRenameResource)");
    f.operation = *op;
    // Left empty when absent, which means any resource. Whether a named one exists can only be
    // checked at the end of readSystem.
    if (const std::string *resource = r.text("resource")) f.resource = *resource;
    if (auto *n = r.node("property")) {
        const PropertyInfo *info = nullptr;
        if (n->is_string())
            info = findPropertyByName(*n->value<std::string>(), kResource | kIndexed | kFilter | kSystem);
        if (n->is_integer()) info = findProperty(static_cast<int32_t>(*n->value<int64_t>()), ~0u);
        // Also catches a value that is neither a text nor a whole number, since no lookup was made
        // for it.
        if (!info) r.fail(n, "unknown property in fault");
        if (*op != "VelSysCfgGetResourceProperty" && *op != "VelSysCfgGetResourceIndexedProperty" &&
            *op != "VelSysCfgSetResourcePropertyV")
            r.fail(n, "only faults on property reads and writes can name a property");
        f.property = info->id;
    }
    f.status = readStatus(r, "status", VelSysCfg_InjectedFault);
    f.performs = r.boolean("performs").value_or(false);
    // Absent means no limit. Zero is refused, because such a fault would never fire.
    f.times = r.integer<uint32_t>("times", 1, UINT32_MAX);
    r.rejectUnknownKeys();
    return f;
}

// Takes the resources' tables apart as it reads them: what a device keeps
// is its own copy, and the parsed tables shrink while the devices grow.
void readSystem(toml::table &root, SystemSpec &out) {
    TableReader top(root, "system");
    // The PXI expert is listed first even when the description names no experts.
    out.experts = {{VelSysCfgExpertPxi, "PXI Platform Services", "1.0.0"}};
    for (const auto *t : top.tables("experts")) {
        TableReader r(*t, "experts");
        ExpertSpec e;
        const std::string *name = r.text("name");
        if (!name) r.fail(nullptr, "every expert needs a name");
        e.name = *name;
        const std::string *displayName = r.text("display_name"), *version = r.text("version");
        e.displayName = displayName ? *displayName : e.name;
        e.version = version ? *version : std::string("1.0.0");
        r.rejectUnknownKeys();
        out.experts.push_back(e);
    }
    ModelCache models;
    auto chassisTables = top.tables("chassis");
    // Only the size is wanted here, so null stands for an absent key and for one that is no array;
    // tables("devices") reports the latter further down.
    const toml::array *deviceArray = root["devices"].as_array();
    // Room for all entries is made at once, so the vector does not move its devices while they are
    // being added.
    out.devices.reserve(chassisTables.size() + (deviceArray ? deviceArray->size() : 0));
    // `root` is the caller's own, so its tables may be changed.
    auto readAndLetGo = [&](const toml::table *t, const char *where, bool chassis) {
        {
            // The inner block ends the reader before the table is cleared, as the reader points at
            // the table's keys and values.
            TableReader r(*t, where);
            readDevice(r, chassis, models, out.devices.emplace_back());
        }
        // Empties this one table but leaves it in its array, so the pointers in chassisTables to
        // the entries still to be read stay valid.
        const_cast<toml::table *>(t)->clear();
    };
    for (const auto *t : chassisTables) readAndLetGo(t, "chassis", true);
    for (const auto *t : top.tables("devices")) readAndLetGo(t, "devices", false);
    for (const auto *t : top.tables("faults")) {
        TableReader r(*t, "faults");
        out.faults.push_back(readFault(r));
    }
    // Has to follow the last top.tables() call; a section asked for later would be refused as
    // unknown.
    top.rejectUnknownKeys();

    // The devices' own texts stay put from here on.
    const auto &devices = out.devices;
    // Only positions are stored, and the texts are read from `devices` at each comparison, so
    // out.devices must not grow or be reordered while these tables are in use.
    DistinctTexts names(devices.size(), [&](uint32_t i) -> std::string_view { return devices[i].name; });
    DistinctTexts keys(devices.size(), [&](uint32_t i) -> std::string_view { return devices[i].stateKey; });
    std::set<std::string> experts;
    for (const auto &e : out.experts) experts.insert(e.name);
    const std::string *knownExpert = nullptr;  // the last device's: most share it
    for (uint32_t i = 0; i < devices.size(); ++i) {
        const DeviceSpec &d = devices[i];
        // Checked before the state keys: two resources with one name and no serials clash in both,
        // and the name is the clearer thing to report.
        if (!names.insert(i)) top.fail(nullptr, "two resources are named " + d.name);
        if (!keys.insert(i)) top.fail(nullptr, "two resources have the same serial number (" + d.name + ")");
        if (knownExpert && *knownExpert == d.expert()) continue;
        // An expert that a device uses but the description does not list is added under its own
        // name, so the default "vel-sim" needs no entry in experts.
        if (!experts.count(d.expert()))
            out.experts.push_back({d.expert(), d.expert(), "1.0.0"}), experts.insert(d.expert());
        knownExpert = &d.expert();
    }
    // Runs after the loop above, when names holds every resource. Faults for any resource are
    // passed over.
    for (const auto &f : out.faults)
        if (!f.resource.empty() && !names.contains(f.resource))
            top.fail(nullptr, "a fault names the resource " + f.resource + ", which the system does not have");
}

}  // namespace

namespace {

// `held`, when given, is where the text is kept: it is let go once parsed,
// since the parsed table holds all that is read from then on.
bool parseDescription(std::string_view text, std::string *held, const std::string &source, SystemSpec &out,
                      std::string &error) {
    // Earlier contents are dropped even if parsing then fails. After a failure `out` may hold part
    // of a system, so it is to be used only when the result is true.
    out = SystemSpec{};
    out.source = source;
    try {
        toml::table root;
        if (!vantelo::parseOutsideToml(text, source, root, error)) {
            error = source + ", " + error;
            return false;
        }
        // A swap with an empty string gives up the memory, which clear() need not do. `text` may
        // view this very string, so it must not be read from here on; later messages take their
        // positions from the parsed nodes.
        if (held) std::string().swap(*held);
        readSystem(root, out);
        return true;
    } catch (const toml::parse_error &e) {
        std::ostringstream os;
        os << source << ", line " << e.source().begin.line << ", column " << e.source().begin.column << ": "
           << e.description();
        error = os.str();
    } catch (const DescriptionError &e) {
        error = source + ", " + e.message;
    }
    return false;
}

}  // namespace

bool parseSystemDescription(std::string_view text, const std::string &source, SystemSpec &out, std::string &error) {
    // The text belongs to the caller here, so there is no string to let go.
    return parseDescription(text, nullptr, source, out, error);
}

VelSysCfgStatus loadSystemDescription(const std::string &path, SystemSpec &out) {
    std::string text, error;
    // Reads at most kMaxDescriptionBytes. A missing file gets its message here, while other
    // failures use the one the reader left in `error`.
    switch (vantelo::readBoundedFile(path, kMaxDescriptionBytes, text, error)) {
    case vantelo::ReadStatus::Ok:
        break;
    case vantelo::ReadStatus::NotFound:
        return fail(VelSysCfg_SystemDescriptionInvalid,
                    path + ": the file cannot be opened (" + std::strerror(ENOENT) + ")");
    default:
        return fail(VelSysCfg_SystemDescriptionInvalid, error);
    }
    // The same string is passed as the view to parse and as the storage to release, so `text` must
    // not be used after this call.
    if (!parseDescription(text, &text, path, out, error)) return fail(VelSysCfg_SystemDescriptionInvalid, error);
    return VelSysCfg_OK;
}

}  // namespace velsyscfg
