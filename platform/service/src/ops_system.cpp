// System properties and time stamps.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "host.h"
#include "operations.h"
#include "status.h"

namespace velsyscfg::impl {

// ---- System properties ---------------------------------------------------------------------

VelSysCfgStatus VelSysCfgGetSystemProperty(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                           void *value) {
    // The value comes from one of three places: the comment from the state store, anything else
    // from the remote station when there is one, or else from the host.
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    if (!value) return nullArgument("value");
    const PropertyInfo *info = findProperty(propertyID, kSystem);
    if (!info)
        return fail(VelSysCfg_PropertyNotFound, "no system property has the number " + std::to_string(propertyID));
    std::optional<Value> v;
    // Tested before the remote branch, so the comment goes through the store for remote sessions
    // too.
    if (propertyID == VelSysCfgSystemPropertySystemComment) {
        StateMap values;
        bool changed;
        if (VelSysCfgStatus st = s->system->store.read(kSystemKey, values, changed); st < 0) return st;
        auto it = values.find("comment");
        // A comment that was never saved, or is stored as something other than text, reads as an
        // empty string and not as an error.
        auto *text = it == values.end() ? nullptr : std::get_if<std::string>(&it->second);
        v = text ? *text : std::string();
    } else if (auto &remote = s->system->store.backend) {
        v = remote->systemProperty(propertyID);
        if (!v) return fail(VelSysCfg_PropertyNotFound, remote->where() + " does not report " + info->name);
    } else {
        v = hostProperty(propertyID);
    }
    // Only the host's answer can still be empty here: the comment always has a value, and the
    // remote branch has returned already.
    if (!v) return fail(VelSysCfg_PropertyNotFound, std::string("the local system does not report ") + info->name);
    storeValue(*v, value);
    return VelSysCfg_OK;
}

// Stages the comment on the session; other handles see it only after VelSysCfgSaveSystemChanges
// has written it to the store.
VelSysCfgStatus VelSysCfgSetSystemPropertyV(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                            va_list args) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    const PropertyInfo *info = findProperty(propertyID, kSystem);
    if (!info)
        return fail(VelSysCfg_PropertyNotFound, "no system property has the number " + std::to_string(propertyID));
    // The comment is the service's own; everything else belongs to the
    // machine, which the service does not reconfigure.
    if (propertyID != VelSysCfgSystemPropertySystemComment)
        return fail(VelSysCfg_PropertyReadOnly, std::string(info->name) + " is read-only");
    Value v;
    if (VelSysCfgStatus st = readVaValue(info->type, args, v); st < 0) return st;
    std::lock_guard lock(s->m);
    s->staged[propertyID] = std::move(v);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgSaveSystemChanges(VelSysCfgSessionHandle sessionHandle, VelSysCfgBool *changesRequireRestart,
                                           char **detailedResult) {
    setOut<VelSysCfgBool>(changesRequireRestart, VelSysCfgBoolFalse);
    setOut<char *>(detailedResult, nullptr);
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    std::map<int32_t, Value> staged;
    {
        std::lock_guard lock(s->m);
        // The swap empties the session's staged values before the store is written, so they are
        // used up even when the save fails, and the lock is not held during the write.
        staged.swap(s->staged);
    }
    if (staged.empty()) return VelSysCfg_OK;
    VelSysCfgStatus st = s->system->store.update(kSystemKey, [&](StateMap &values) {
        // The setter stages no property but the comment, so a map that is not empty must contain
        // it. Making a second property writable means changing this line too, since it would look
        // for a comment that may not be there.
        values["comment"] = std::get<std::string>(staged[VelSysCfgSystemPropertySystemComment]);
    });
    if (st < 0) giveString(detailedResult, describeStatus(st));
    return st;
}

// ---- Time stamps ------------------------------------------------------------------------------

VelSysCfgStatus VelSysCfgTimestampFromValues(uint64_t secondsSinceEpoch1970, double fractionalSeconds,
                                             VelSysCfgTimestampUTC *timestamp) {
    if (!timestamp) return nullArgument("timestamp");
    // The parameter is unsigned but the time stamp's seconds are signed, so the upper half of the
    // range would turn negative in the cast below.
    if (secondsSinceEpoch1970 > uint64_t{INT64_MAX})
        return fail(VelSysCfg_InvalidArgument, "secondsSinceEpoch1970 is past the last time a time stamp can hold");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(fractionalSeconds >= 0.0 && fractionalSeconds < 1.0))
        return fail(VelSysCfg_InvalidArgument, "fractionalSeconds must lie in [0, 1)");
    // The fraction counts units of 2^-64 second: 0.5 becomes 2^63, which is 9223372036854775808.
    long double scaled = std::ldexp(static_cast<long double>(fractionalSeconds), 64);
    timestamp->seconds = static_cast<int64_t>(secondsSinceEpoch1970);
    // Converting 2^64 or more to uint64_t is undefined, hence the cap. The largest double below 1
    // scales to 2^64 - 2048 and still fits.
    timestamp->fraction = scaled >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(scaled);
    return VelSysCfg_OK;
}

// Reverses VelSysCfgTimestampFromValues: a fraction of 2^63 gives 0.5. A double holds 53
// significant bits, so the lowest bits of a long fraction are rounded away.
VelSysCfgStatus VelSysCfgValuesFromTimestamp(const VelSysCfgTimestampUTC *timestamp, uint64_t *secondsSinceEpoch1970,
                                             double *fractionalSeconds) {
    if (!timestamp) return nullArgument("timestamp");
    if (!secondsSinceEpoch1970) return nullArgument("secondsSinceEpoch1970");
    if (!fractionalSeconds) return nullArgument("fractionalSeconds");
    // The last check before anything is written, so a refused call leaves both outputs untouched.
    if (timestamp->seconds < 0)
        return fail(VelSysCfg_InvalidArgument, "the time stamp lies before 1970, which the seconds cannot hold");
    *secondsSinceEpoch1970 = static_cast<uint64_t>(timestamp->seconds);
    *fractionalSeconds = std::ldexp(static_cast<double>(timestamp->fraction), -64);
    // A fraction close to 2^64 rounds up when it becomes a double: UINT64_MAX gives exactly 1.0.
    // Stepping down to the largest double below 1 keeps the result in [0, 1), the range that the
    // reverse conversion accepts.
    if (*fractionalSeconds >= 1.0) *fractionalSeconds = std::nextafter(1.0, 0.0);
    return VelSysCfg_OK;
}

}  // namespace velsyscfg::impl
