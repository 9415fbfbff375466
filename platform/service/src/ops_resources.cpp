// Resources: their properties, staged changes and saves, self-test, reset
// and rename.
#include <algorithm>
#include <cstring>

#include "operations.h"
#include "status.h"

namespace velsyscfg::impl {

// ---- Resource properties --------------------------------------------------------------

// The shared path of the two getters: a valid handle and value address, the
// fault check and up-to-date settings, then `get` under the device's lock.
// When the saved settings cannot be read, what the system description fixes
// (serial number, model, ...) still can be: the resource stays known, and
// only what depends on its settings fails.
template <class Get>
VelSysCfgStatus readResource(void *handle, const char *operation, int32_t propertyID, void *value, Get &&get,
                             bool fixed = false) {
    // A caller with several mistakes hears of the bad handle first, then of the null value
    // address, and only then of a fault.
    auto r = lookup<Resource>(handle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    if (!value) return nullArgument("value");
    Device &d = *r->device;
    auto f = faultFor(*r->system, operation, &d, propertyID);
    // A fault that stops the call returns its own status before the device is locked or refreshed;
    // otherwise the final status still passes through `f.result`.
    if (f.stop()) return f.fault->status;
    std::lock_guard lock(d.m);
    // Answered by the description means held by it: only a failed refresh
    // asks the description again.
    if (!fixed || !r->system->answeredByDescription(d, propertyID))
        if (VelSysCfgStatus st = r->system->refresh(d); st < 0 && !(fixed && d.spec.prop(propertyID))) return st;
    // `get` runs with `d.m` still held, so the values it looks up and copies out belong to one
    // state of the device.
    return f.result(get(*r->system, d));
}

// The trailing `true` lets a property that the description holds be read even after a failed
// refresh. The indexed getter leaves it out, so there a failed refresh ends the call.
VelSysCfgStatus VelSysCfgGetResourceProperty(VelSysCfgResourceHandle resourceHandle,
                                             VelSysCfgResourceProperty propertyID, void *value) {
    return readResource(
        resourceHandle, __func__, propertyID, value,
        [&](System &sys, Device &d) {
            // The pointer from `liveScalarIn` may refer to `scratch`, which therefore has to live
            // until `storeValue` has run.
            Value scratch;
            const Value *v = liveScalarIn(sys, d, propertyID, scratch);
            if (!v && findProperty(propertyID, kIndexed))
                return fail(VelSysCfg_PropertyNotFound,
                            "property " + std::to_string(propertyID) +
                                " is indexed: read it with VelSysCfgGetResourceIndexedProperty");
            if (!v) return fail(VelSysCfg_PropertyNotFound, d.name + " has no property " + std::to_string(propertyID));
            // No size is passed along: the caller's buffer must already fit the type of this
            // property.
            storeValue(*v, value);
            return VelSysCfg_OK;
        },
        true);
}

VelSysCfgStatus VelSysCfgGetResourceIndexedProperty(VelSysCfgResourceHandle resourceHandle,
                                                    VelSysCfgIndexedProperty propertyID, uint32_t index, void *value) {
    return readResource(resourceHandle, __func__, propertyID, value, [&](System &sys, Device &d) {
        size_t count = 0;
        const Value *item = nullptr;
        Value scratch;
        // Two failures are told apart: false means the device has no such indexed property, while
        // true with a null `item` means the index is too high. With 3 values the indexes 0 to 2
        // are good, and index 3 is reported as past the last of 3.
        if (!liveIndexedAt(sys, d, propertyID, index, count, item, scratch))
            return fail(VelSysCfg_PropertyNotFound, d.name + " has no indexed property " + std::to_string(propertyID));
        if (!item)
            return fail(VelSysCfg_IndexOutOfRange,
                        "index " + std::to_string(index) + " is past the last of " + std::to_string(count) + " values");
        storeValue(*item, value);
        return VelSysCfg_OK;
    });
}

// Only stages the value on this handle; VelSysCfgSaveResourceChanges checks it against the device
// and writes it to the store.
VelSysCfgStatus VelSysCfgSetResourcePropertyV(VelSysCfgResourceHandle resourceHandle,
                                              VelSysCfgResourceProperty propertyID, va_list args) {
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    Device &d = *r->device;
    const PropertyInfo *info = findProperty(propertyID, kResource);
    if (!info)
        return fail(VelSysCfg_PropertyNotFound, "no resource property has the number " + std::to_string(propertyID));
    // The text doubles as the flag: when it is not empty it is the reason given to the caller.
    // Testing it before `isWritable` makes the answer "not supported" with that reason, not
    // "read-only" or "not found".
    if (!d.spec.fanSettingsUnsupported().empty() &&
        (propertyID == VelSysCfgPxiPropertyFanMode || propertyID == VelSysCfgPxiPropertyFanUserRpm))
        return fail(VelSysCfg_NotSupported, d.spec.fanSettingsUnsupported());
    if (!isWritable(d, propertyID)) {
        std::lock_guard lock(d.m);
        // A property that cannot be written is looked up once more to pick the status: read-only
        // if the device has it, not found if it does not.
        if (liveScalar(*r->system, d, propertyID))
            return fail(VelSysCfg_PropertyReadOnly, std::string(info->name) + " is read-only");
        return fail(VelSysCfg_PropertyNotFound, d.name + " has no property " + info->name);
    }
    Value v;
    // The type to take from `args` comes from the property table alone. A variable argument
    // carries no type, so a caller who passes another one cannot be detected here.
    if (VelSysCfgStatus st = readVaValue(info->type, args, v); st < 0) return st;
    auto f = faultFor(*r->system, __func__, &d, propertyID);
    if (f.stop()) return f.fault->status;
    // Staged values are guarded by the handle's own lock, not by the device's. They are keyed by
    // property, so setting one twice before a save keeps the last value.
    std::lock_guard lock(r->m);
    if (!r->staged) r->staged = std::make_unique<Resource::Staged>();
    (*r->staged)[propertyID] = std::move(v);
    return f.result(VelSysCfg_OK);
}

// Takes the staged values off the handle, validates them all, writes them in a single store update
// and then applies the result to the device.
VelSysCfgStatus VelSysCfgSaveResourceChanges(VelSysCfgResourceHandle resourceHandle,
                                             VelSysCfgBool *changesRequireRestart, char **detailedResult) {
    // Fan settings take effect at once, so no save ever needs a restart.
    setOut<VelSysCfgBool>(changesRequireRestart, VelSysCfgBoolFalse);
    setOut<char *>(detailedResult, nullptr);
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    Device &d = *r->device;
    System &sys = *r->system;

    // Whatever happens below, the staged values are used up: a refused value
    // must not make every later save fail too.
    std::unique_ptr<Resource::Staged> taken;
    {
        // The lock covers only the swap, so it is never held together with `d.m` below. A value
        // set from another thread after this point waits for the next save.
        std::lock_guard lock(r->m);
        taken.swap(r->staged);
    }
    auto f = faultFor(sys, __func__, &d);
    if (f.stop()) return f.fault->status;
    if (!taken || taken->empty()) return f.result(VelSysCfg_OK);
    const Resource::Staged &staged = *taken;
    // Everything is validated before the store is touched, so one bad value refuses the whole save
    // and none of the others is written.
    for (const auto &[id, v] : staged) {
        if (VelSysCfgStatus st = validateStaged(d, id, v); st < 0) {
            giveString(detailedResult, describeStatus(st));
            return st;
        }
    }
    // Held across both the store update and `apply`, so a getter, which takes the same lock,
    // cannot read the device between the two.
    std::lock_guard lock(d.m);
    StateMap committed;
    VelSysCfgStatus st = sys.store.update(d.spec.stateKey, [&](StateMap &values) {
        // The store keeps these settings as int64_t, but `std::get` needs the exact staged type:
        // int32_t for the fan mode, uint32_t for anything else. A new writable property of another
        // type needs its own case here, or `std::get` throws.
        for (const auto &[id, v] : staged)
            values[stateKeyOf(id)] =
                id == VelSysCfgPxiPropertyFanMode ? int64_t{std::get<int32_t>(v)} : int64_t{std::get<uint32_t>(v)};
        // Copies the whole map, not just the keys changed above, because `apply` is given the
        // device's complete state.
        committed = values;
    });
    // The device keeps its old settings when the store refuses the update. The staged values are
    // gone by now, so the caller has to set them again before another save.
    if (st < 0) {
        giveString(detailedResult, describeStatus(st));
        return st;
    }
    sys.apply(d, committed);
    return f.result(VelSysCfg_OK);
}

// ---- Resource operations ----------------------------------------------------------------

VelSysCfgStatus VelSysCfgSelfTestHardware(VelSysCfgResourceHandle resourceHandle, uint32_t, char **detailedResult) {
    setOut<char *>(detailedResult, nullptr);
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    Device &d = *r->device;
    auto f = faultFor(*r->system, __func__, &d);
    if (f.stop()) return f.fault->status;
    std::lock_guard lock(d.m);
    if (VelSysCfgStatus st = r->system->refresh(d); st < 0) return st;
    std::string report;
    bool passed = true;
    // A resource that is not a chassis has nothing to measure: it passes, and its report is the
    // heading line alone.
    if (d.spec.isChassis) {
        for (uint32_t i = 0; i < d.spec.fans().count; ++i) {
            uint32_t rpm = fanRpmNow(*r->system, d, i);
            // The description must hold a name, as a string, for each of the fans it counts.
            report += std::get<std::string>((*d.spec.indexedProp(VelSysCfgIndexedPropertyFanName))[i]) + ": " +
                      std::to_string(rpm) + " RPM" + (rpm == 0 ? " (stopped)" : "") + "\n";
            // A failure is only noted and both loops run on, so the report lists every fan and
            // sensor and not just the first bad one.
            passed = passed && rpm > 0;
        }
        for (const auto &s : d.spec.sensors()) {
            double t = temperatureNow(*r->system, s);
            // Both limits belong to the good range: with an upper limit of 70, a reading of 70.0
            // passes and 70.1 fails. A NaN reading fails as well, since it compares false.
            bool ok = t >= s.lowerCritical && t <= s.upperCritical;
            char line[320];
            std::snprintf(line, sizeof line, "%s: %.1f C (limits %.1f to %.1f C)%s\n", s.name.c_str(), t,
                          s.lowerCritical, s.upperCritical, ok ? "" : " (out of limits)");
            report += line;
            passed = passed && ok;
        }
    }
    // The heading is put in front last, because the verdict is known only after all the readings.
    report = d.name + (passed ? ": self-test passed\n" : ": self-test FAILED\n") + report;
    giveString(detailedResult, report);
    return f.result(passed ? VelSysCfg_OK : VelSysCfg_SelfTestFailed);
}

VelSysCfgStatus VelSysCfgResetHardware(VelSysCfgResourceHandle resourceHandle, uint32_t) {
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    // A fault that stops the reset leaves the staged values in place, whereas a stopped save has
    // already used them up.
    auto f = faultFor(*r->system, __func__, r->device);
    if (f.stop()) return f.fault->status;
    // A reset drops what this handle staged; committed settings survive it,
    // as they survive a power cycle of a real chassis.
    std::lock_guard lock(r->m);
    r->staged.reset();
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgRenameResource(VelSysCfgResourceHandle resourceHandle, const char *newName, VelSysCfgBool,
                                        VelSysCfgBool, VelSysCfgBool *nameAlreadyExisted,
                                        VelSysCfgResourceHandle *overwrittenResourceHandle) {
    setOut<VelSysCfgBool>(nameAlreadyExisted, VelSysCfgBoolFalse);
    // Stays null on every path, since a rename never takes a name from another resource.
    setOut<void *>(overwrittenResourceHandle, nullptr);
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    if (VelSysCfgStatus st = checkText(newName, "newName"); st < 0) return st;
    System &sys = *r->system;
    Device &d = *r->device;
    // Taking a name away from another resource would leave that one without
    // a name, so an existing name is refused even when overwriting is asked.
    for (const auto &other : sys.devices) {
        // The device itself is skipped, so renaming it to the name it already has is accepted.
        if (other.get() == &d) continue;
        // Each lock ends with its turn of the loop, so no two devices are locked at once and two
        // renames cannot block each other. The refresh makes the comparison use the saved name,
        // and if it fails the rename is given up.
        std::lock_guard lock(other->m);
        if (VelSysCfgStatus st = sys.refresh(*other); st < 0) return st;
        if (other->name == newName) {
            setOut<VelSysCfgBool>(nameAlreadyExisted, VelSysCfgBoolTrue);
            return fail(VelSysCfg_NameAlreadyExists,
                        "another resource is already named \"" + std::string(newName) + "\"");
        }
    }
    auto f = faultFor(sys, __func__, &d);
    if (f.stop()) return f.fault->status;
    std::lock_guard lock(d.m);
    StateMap committed;
    // A rename is written at once and is not staged. The name shares the device's record with the
    // fan settings, so only this key is changed and the rest is passed on to `apply` as it stands.
    VelSysCfgStatus st = sys.store.update(d.spec.stateKey, [&](StateMap &values) {
        values["name"] = std::string(newName);
        committed = values;
    });
    if (st < 0) return st;
    sys.apply(d, committed);
    return f.result(VelSysCfg_OK);
}

}  // namespace velsyscfg::impl
