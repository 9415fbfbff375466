// Exported configurations and hardware reports.
#include <algorithm>
#include <cctype>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>

#include "vantelo/toml_input.hpp"

#include "files.h"
#include "host.h"
#include "status.h"
#include "toml_text.h"

namespace velsyscfg {
namespace {

// Carries resource settings between a System and TOML files, and writes hardware reports. An
// export refreshes each chosen device under its lock and turns its settings into text. An import
// runs the other way: the file is parsed into one StateMap per entry, the maps are checked against
// the devices and gathered into a plan, the plan goes to the store in one update, and the stored
// result is then applied to the devices. Failures come back as a status with a message, and output
// texts are assigned only on success.
constexpr int64_t kConfigFormat = 1;

// The wording for reports. Any mode other than safe manual reads as "Auto" here, whereas
// fanModeKey gives null for a mode it has no key for.
const char *fanModeName(int32_t m) { return m == VelSysCfgPxiFanModesSafeManual ? "Safe Manual" : "Auto"; }

// The fan modes as a configuration file names them.  Files written before
// the names were used hold the numbers, which are still read.
struct FanModeKey {
    int32_t mode;
    const char *key;
};
// Keys here must be in lower case with hyphens, because fanModeFromKey brings its input to that
// form before comparing; a key such as "Safe_Manual" would never match.
constexpr FanModeKey kFanModeKeys[] = {{VelSysCfgPxiFanModesAuto, "auto"},
                                       {VelSysCfgPxiFanModesSafeManual, "safe-manual"}};

const char *fanModeKey(int32_t m) {
    for (const FanModeKey &k : kFanModeKeys)
        if (k.mode == m) return k.key;
    // Null tells the export to write the mode as its number instead.
    return nullptr;
}

// "Safe Manual", "SAFE-MANUAL" and "safe_manual" are one mode: people copy
// the panel's words into a file as often as the tool's.
std::optional<int32_t> fanModeFromKey(std::string text) {
    // Works on its own copy of the text. "SAFE_Manual" becomes "safe-manual" and matches, but
    // blanks at the ends are not trimmed: " auto" becomes "-auto" and gives no mode.
    for (char &c : text) {
        // The cast to unsigned char matters: std::tolower is undefined for negative values, which
        // a plain char can hold for bytes outside ASCII.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == ' ' || c == '_') c = '-';
    }
    for (const FanModeKey &k : kFanModeKeys)
        if (text == k.key) return k.mode;
    return std::nullopt;
}

}  // namespace

VelSysCfgStatus writeFileAtomically(const std::string &path, const std::string &text, bool overwrite) {
    std::string error;
    switch (os::writeFileAtomically(path, text, overwrite, error)) {
    case os::PlaceStatus::Ok:
        return VelSysCfg_OK;
    case os::PlaceStatus::Exists:
        return fail(VelSysCfg_FileAlreadyExists, error);
    case os::PlaceStatus::NotRegular:
    case os::PlaceStatus::Failed:
        // Both cases end in the same VelSysCfg_FileError, so only the message tells a caller which
        // one occurred.
        break;
    }
    return fail(VelSysCfg_FileError, error);
}

VelSysCfgStatus exportConfiguration(System &sys, const std::vector<std::string> &experts, std::string &text) {
    toml::array resources;
    for (const auto &d : sys.devices) {
        // An empty list selects every device. The filter runs before the lock and the refresh, so
        // a device left out cannot fail the export.
        if (!experts.empty() && std::find(experts.begin(), experts.end(), d->spec.expert()) == experts.end()) continue;
        std::lock_guard lock(d->m);
        // The refresh must come before the name and fan settings are read, under the same lock, so
        // that they belong to one state. One failed refresh ends the whole export and leaves the
        // caller's text as it was.
        if (VelSysCfgStatus st = sys.refresh(*d); st < 0) return st;
        toml::table t;
        // Each key written here must also be in kKeys in parseConfiguration, or the service would
        // refuse its own export as holding an unknown key.
        t.insert("name", d->name);
        t.insert("serial", d->spec.textProp(VelSysCfgResourcePropertySerialNumber));
        t.insert("expert", d->spec.expert());
        // The model lets a reader apply one chassis's settings to others of
        // its kind; import does not hold it against the resource.
        t.insert("model", d->spec.textProp(VelSysCfgResourcePropertyProductName));
        // This is the same condition importConfiguration sets for fan keys: it rejects them on a
        // resource that is no chassis or whose fan settings are unsupported, so they are left out
        // here.
        if (d->spec.isChassis && d->spec.fanSettingsUnsupported().empty()) {
            if (const char *key = fanModeKey(d->fanMode))
                t.insert("fan_mode", key);
            else
                t.insert("fan_mode", int64_t{d->fanMode});
            t.insert("fan_user_rpm", int64_t{d->userRpm});
        }
        resources.push_back(std::move(t));
    }
    toml::table root;
    root.insert("format", kConfigFormat);
    root.insert("resource", std::move(resources));
    std::ostringstream os;
    os << "# Configuration exported by the system-configuration service.\n";
    writeToml(os, root) << '\n';
    text = os.str();
    return VelSysCfg_OK;
}

bool parseConfiguration(std::string_view text, const std::string &source, std::vector<StateMap> &entries,
                        std::string &error) {
    // Entries from an earlier call are dropped. After a false return the list may still hold the
    // entries read before the bad one, so use it only after true.
    entries.clear();
    try {
        toml::table root;
        if (!vantelo::parseOutsideToml(text, source, root, error)) {
            error = source + ", " + error;
            return false;
        }
        auto at = [&](const toml::node &n) {
            return source + ", line " + std::to_string(n.source().begin.line) + ": ";
        };
        for (const auto &[k, v] : root) {
            if (k.str() == "format") {
                // The type is tested before the value is dereferenced, so a text or 1.0 is refused
                // here. The comma form used throughout sets the error first and then returns
                // false.
                if (!v.is_integer() || *v.value<int64_t>() != kConfigFormat)
                    return error = at(v) + "format must be 1", false;
            } else if (k.str() != "resource") {
                return error = at(v) + "unknown key " + std::string(k.str()), false;
            }
        }
        if (!root.contains("format")) return error = source + ": the format line is missing", false;
        const toml::array *list = root["resource"].as_array();
        if (root.contains("resource") && !list)
            return error = at(*root.get("resource")) + "resource must be an array of tables", false;
        // The list can only be null here because the key is absent. Such a file is valid and gives
        // no entries.
        if (!list) return true;
        static const std::set<std::string> kKeys = {"name", "serial", "expert", "model", "fan_mode", "fan_user_rpm"};
        for (const auto &e : *list) {
            const toml::table *t = e.as_table();
            if (!t) return error = at(e) + "every resource entry must be a table", false;
            StateMap m;
            for (const auto &[k, v] : *t) {
                std::string key(k.str());
                if (!kKeys.count(key)) return error = at(v) + "unknown key " + key, false;
                // A mode given by name is stored as its number, so importConfiguration finds an
                // integer under this key either way. A mode given as a number goes on to the
                // checks below, and its range is tested only during the import.
                if (key == "fan_mode" && v.is_string()) {
                    std::optional<int32_t> mode = fanModeFromKey(*v.value<std::string>());
                    if (!mode) return error = at(v) + "fan_mode must be \"auto\" or \"safe-manual\"", false;
                    m[key] = int64_t{*mode};
                    continue;
                }
                bool isText = key == "name" || key == "serial" || key == "expert" || key == "model";
                // A value that is not a string counts as Empty, so that serial = 5 gets the "must
                // be a text" message. For the numeric keys the result is not used.
                TextProblem problem = v.is_string() ? textProblem(*v.value<std::string>()) : TextProblem::Empty;
                if (isText && problem == TextProblem::Control)
                    return error = at(v) + key + " holds a control character", false;
                if (isText && problem != TextProblem::None)
                    return error = at(v) + key + " must be a text of 1 to 255 characters", false;
                if (!isText && !v.is_integer()) return error = at(v) + key + " must be a whole number", false;
                if (isText)
                    m[key] = *v.value<std::string>();
                else
                    m[key] = *v.value<int64_t>();
            }
            // importConfiguration reads the serial of each entry without testing for it, so an
            // entry lacking one must not get past this point.
            if (!m.count("serial")) return error = at(e) + "every resource entry needs its serial", false;
            entries.push_back(std::move(m));
        }
        return true;
    } catch (const toml::parse_error &e) {
        error = source + ", line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
}

VelSysCfgStatus importConfiguration(System &sys, const std::string &path, const std::vector<std::string> &experts,
                                    bool replace, std::string &summary) {
    std::string text, error;
    // A file that cannot be read, or exceeds the size limit, is a file error; one that is read but
    // has bad content is reported as an invalid configuration.
    if (vantelo::readBoundedFile(path, kMaxDescriptionBytes, text, error) != vantelo::ReadStatus::Ok)
        return fail(VelSysCfg_FileError, error);
    std::vector<StateMap> entries;
    if (!parseConfiguration(text, path, entries, error)) return fail(VelSysCfg_ConfigurationFileInvalid, error);

    // First every entry is matched and checked, so that a bad one changes nothing.
    std::vector<std::pair<std::shared_ptr<Device>, StateMap>> plan;
    std::set<std::string> newNames;
    std::map<std::string, std::string> nameOwner;  // new name -> serial of the resource that gets it
    for (auto &e : entries) {
        const std::string &serial = std::get<std::string>(e["serial"]);
        std::shared_ptr<Device> dev;
        for (const auto &d : sys.devices)
            if (d->spec.textProp(VelSysCfgResourcePropertySerialNumber) == serial) dev = d;
        if (!dev) return fail(VelSysCfg_ConfigurationFileInvalid, path + ": no resource has the serial " + serial);
        if (auto x = e.find("expert"); x != e.end() && std::get<std::string>(x->second) != dev->spec.expert())
            return fail(VelSysCfg_ConfigurationFileInvalid,
                        path + ": " + serial + " is not served by " + std::get<std::string>(x->second));
        // This comes after the serial and expert checks, so an unknown serial fails the import
        // even under a filter. The name and fan values of a skipped entry are not checked against
        // the devices.
        if (!experts.empty() && std::find(experts.begin(), experts.end(), dev->spec.expert()) == experts.end())
            continue;
        StateMap values;
        if (auto n = e.find("name"); n != e.end()) {
            const std::string &name = std::get<std::string>(n->second);
            // emplace keeps the first owner. If serial 11 asks for "A" and serial 22 does too, the
            // second call returns owner 11 and the import fails; a second entry for serial 11 with
            // "A" passes.
            auto [owner, fresh] = nameOwner.emplace(name, serial);
            if (!fresh && owner->second != serial)
                return fail(VelSysCfg_ConfigurationFileInvalid, path + ": two resources would be named " + name + " (" +
                                                                    owner->second + " and " + serial +
                                                                    "); nothing was changed");
            values["name"] = n->second;
            newNames.insert(name);
        }
        for (const char *key : {"fan_mode", "fan_user_rpm"}) {
            auto it = e.find(key);
            if (it == e.end()) continue;
            if (!dev->spec.isChassis)
                return fail(VelSysCfg_ConfigurationFileInvalid, path + ": " + serial + " has no fans");
            if (!dev->spec.fanSettingsUnsupported().empty())
                return fail(VelSysCfg_ConfigurationFileInvalid, path + ": " + dev->spec.fanSettingsUnsupported());
            int64_t v = std::get<int64_t>(it->second);
            // Both speed limits are allowed values: with limits of 1000 and 3000, 3000 passes and
            // 3001 refuses the whole import.
            bool ok = std::string(key) == "fan_mode"
                          ? (v == VelSysCfgPxiFanModesAuto || v == VelSysCfgPxiFanModesSafeManual)
                          : (v >= dev->spec.fans().minUserRpm && v <= dev->spec.fans().maxUserRpm);
            if (!ok)
                return fail(VelSysCfg_ConfigurationFileInvalid,
                            path + ": " + key + " " + std::to_string(v) + " cannot be set on " + serial);
            values[key] = v;
        }
        // Two entries for one resource: the later one's values win.
        auto same = std::find_if(plan.begin(), plan.end(), [&](const auto &p) { return p.first == dev; });
        if (same == plan.end()) {
            plan.emplace_back(dev, std::move(values));
        } else {
            // Values merge key by key. If the first entry gives name "A" and 2000 RPM and the
            // second only 2500 RPM, the plan holds "A" and 2500.
            for (auto &[k, v] : values) same->second[k] = std::move(v);
        }
    }
    for (const auto &d : sys.devices) {
        bool renamedHere = false;
        // A resource that gets a name from this import gives up its present one, so two resources
        // can swap: "A" to "B" and "B" to "A" passes. It may also restate its own name.
        for (const auto &[dev, values] : plan) renamedHere = renamedHere || (dev == d && values.count("name"));
        std::lock_guard lock(d->m);
        if (VelSysCfgStatus st = sys.refresh(*d); st < 0) return st;
        if (!renamedHere && newNames.count(d->name))
            return fail(VelSysCfg_ConfigurationFileInvalid, path + ": another resource is already named " + d->name);
    }

    // Every resource's settings are stored together or not at all, under the
    // locks of all of them, taken in the system's order.
    std::vector<std::unique_lock<std::mutex>> held;
    // Following sys.devices rather than the file prevents a deadlock between two imports that list
    // the same resources in opposite orders. The locks stay held until the function returns, so
    // they also cover the apply step.
    for (const auto &d : sys.devices)
        if (std::any_of(plan.begin(), plan.end(), [&](const auto &p) { return p.first == d; })) held.emplace_back(d->m);
    // Sized in full beforehand, since each change writes its result to its own index.
    std::vector<StateMap> committed(plan.size());
    std::vector<StateChange> changes;
    for (size_t i = 0; i < plan.size(); ++i) {
        // The index is captured by value because it changes with each pass of the loop. The rest
        // is captured by reference, so plan and committed must outlive the update call.
        changes.push_back({plan[i].first->spec.stateKey, [&, i](StateMap &current) {
                               // With "A" and 2000 RPM stored and an entry that gives only a fan
                               // mode, replace leaves just the fan mode, while a plain import
                               // keeps all three. Other stored keys stay in both cases.
                               if (replace)
                                   for (const char *key : {"name", "fan_mode", "fan_user_rpm"}) current.erase(key);
                               for (const auto &[k, v] : plan[i].second) current[k] = v;
                               committed[i] = current;
                           }});
    }
    // An empty plan skips the store and still succeeds. If the update fails, the return comes
    // before any device is touched by apply.
    if (!changes.empty())
        if (VelSysCfgStatus st = sys.store.update(std::move(changes)); st < 0) return st;
    std::string names;
    for (size_t i = 0; i < plan.size(); ++i) {
        Device &dev = *plan[i].first;
        // The devices take the state the store's change produced, not the bare plan, so settings
        // kept from before are included.
        sys.apply(dev, committed[i]);
        names += (names.empty() ? "" : ", ") + dev.name;
    }
    // One resource gives "Imported the settings of 1 resource: A." and an empty plan gives
    // "Imported the settings of 0 resources."
    summary = "Imported the settings of " + std::to_string(plan.size()) + " resource" + (plan.size() == 1 ? "" : "s") +
              (names.empty() ? "." : ": " + names + ".");
    return VelSysCfg_OK;
}

VelSysCfgStatus hardwareReport(System &sys, bool asToml, std::string &text) {
    std::tm tm = os::utcNow();
    char when[32];
    // The time is UTC, as the closing Z says. A four-digit year makes 20 characters plus the
    // terminator, which fits the buffer.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);

    // The plain text and the TOML tables are filled in the same pass over the devices, so both
    // forms show the same fields; asToml only picks one at the end.
    std::ostringstream plain;
    toml::array resources;
    plain << "Hardware report of " << hostName() << ", " << when << "\nSystem: " << sys.spec.source << "\n";
    for (const auto &d : sys.devices) {
        std::lock_guard lock(d->m);
        if (VelSysCfgStatus st = sys.refresh(*d); st < 0) return st;
        // A property with no value, or one that is not text, comes out as an empty string, so the
        // report keeps its line. The lambda must be used while the device's lock is held.
        auto textOf = [&](int32_t id) {
            auto v = liveScalar(sys, *d, id);
            auto *s = v ? std::get_if<std::string>(&*v) : nullptr;
            return s ? *s : std::string();
        };
        toml::table t;
        t.insert("name", d->name);
        t.insert("expert", d->spec.expert());
        t.insert("vendor", textOf(VelSysCfgResourcePropertyVendorName));
        t.insert("product", textOf(VelSysCfgResourcePropertyProductName));
        t.insert("serial", textOf(VelSysCfgResourcePropertySerialNumber));
        plain << "\nResource " << d->name << " (" << d->spec.expert() << ")\n"
              << "  Vendor: " << textOf(VelSysCfgResourcePropertyVendorName) << "\n"
              << "  Product: " << textOf(VelSysCfgResourcePropertyProductName) << "\n"
              << "  Serial number: " << textOf(VelSysCfgResourcePropertySerialNumber) << "\n";
        if (d->spec.isChassis) {
            t.insert("fan_mode", fanModeName(d->fanMode));
            t.insert("fan_user_rpm", int64_t{d->userRpm});
            plain << "  Fan mode: " << fanModeName(d->fanMode) << "\n"
                  << "  User fan speed: " << d->userRpm << " RPM (" << d->spec.fans().minUserRpm << " to "
                  << d->spec.fans().maxUserRpm << ")\n";
            toml::table fans, temps;
            for (uint32_t i = 0; i < d->spec.fans().count; ++i) {
                // Relies on the fan name property holding a text for each index below the fan
                // count.
                const auto &name = std::get<std::string>((*d->spec.indexedProp(VelSysCfgIndexedPropertyFanName))[i]);
                uint32_t rpm = fanRpmNow(sys, *d, i);
                fans.insert(name, int64_t{rpm});
                plain << "  " << name << ": " << rpm << " RPM\n";
            }
            for (const auto &s : d->spec.sensors()) {
                double c = temperatureNow(sys, s);
                // Rounded to a tenth to agree with the plain form: 23.456 becomes 234.56, then
                // 235, then 23.5.
                temps.insert(s.name, std::round(c * 10) / 10);
                char line[300];
                std::snprintf(line, sizeof line, "  %s: %.1f C\n", s.name.c_str(), c);
                plain << line;
            }
            t.insert("fan_rpm", std::move(fans));
            t.insert("temperature_celsius", std::move(temps));
        }
        resources.push_back(std::move(t));
    }
    if (!asToml) {
        text = plain.str();
        return VelSysCfg_OK;
    }
    toml::table root;
    root.insert("host", hostName());
    root.insert("generated", std::string(when));
    root.insert("system", sys.spec.source);
    root.insert("resource", std::move(resources));
    std::ostringstream os;
    writeToml(os, root) << '\n';
    text = os.str();
    return VelSysCfg_OK;
}

}  // namespace velsyscfg
