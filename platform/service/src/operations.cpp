// Helpers shared by the service's operations.
#include <algorithm>
#include <cstring>

#include "operations.h"
#include "status.h"

namespace velsyscfg {

// Hands a text to the caller, who gives it back with VelSysCfgFreeDetailedString.
void giveString(char **out, std::string_view text) {
    // With a null out no string is created, so a caller who wants no text has nothing to give
    // back.
    if (out) *out = registry().newString(text);
}

VelSysCfgStatus nullArgument(const char *name) {
    return fail(VelSysCfg_InvalidArgument, std::string(name) + " is a null pointer");
}

// A text argument the service keeps: present, not too long, no control
// characters.
VelSysCfgStatus checkText(const char *text, const char *name, bool mayBeEmpty) {
    if (!text) return nullArgument(name);
    // The scan stops one character past the limit. That is enough to tell a text that is too long
    // from one that just fits, without reading the rest of it.
    switch (textProblem(std::string_view(text, strnlen(text, kMaxText + 1)), mayBeEmpty)) {
    case TextProblem::None:
        return VelSysCfg_OK;
    case TextProblem::TooLong:
        return fail(VelSysCfg_InvalidArgument, std::string(name) + " is longer than 255 characters");
    case TextProblem::Empty:
        return fail(VelSysCfg_InvalidArgument, std::string(name) + " is empty");
    case TextProblem::Control:
        break;
    }
    return fail(VelSysCfg_InvalidArgument, std::string(name) + " holds a control character");
}

FaultOutcome injectedFault(System &sys, const char *operation, const Device *d, std::optional<int32_t> property) {
    FaultOutcome out{sys.fault(operation, d, property)};
    // Only the detail text is set here. Whether the operation ends is up to the caller, through
    // stop() before the work and result() after it.
    if (out.fault)
        setStatusDetail(out.fault->status, std::string("the system description injects this result into ") + operation);
    return out;
}

// Counts the wanted properties the device has and those with an equal value, then lets the mode
// judge the two counts. Say two are wanted, one is equal and the other is present with another
// value: present is 2 and equal is 1. Then All fails, Any holds, None fails, and the existence
// mode in the default branch holds.
bool matchesFilter(System &sys, Device &d, VelSysCfgFilterMode mode, const std::map<int32_t, Value> &props) {
    size_t present = 0, equal = 0;
    for (const auto &[id, want] : props) {
        bool has = false, same = false;
        Value scratch;
        // A property may be answered as a single value, as a list, or not at all. The two flags
        // make a list count once, however many items it has.
        if (const Value *v = liveScalarIn(sys, d, id, scratch)) has = true, same = *v == want;
        size_t count = 0;
        const Value *item = nullptr;
        // A match is a match: its values need not be looked at (a search of
        // thousands asks this of every resource).
        for (uint32_t i = 0; !same && liveIndexedAt(sys, d, id, i, count, item, scratch) && item; ++i)
            has = true, same = *item == want;
        present += has;
        equal += same;
    }
    switch (mode) {
    case VelSysCfgFilterModeMatchValuesAll:
        return equal == props.size();
    case VelSysCfgFilterModeMatchValuesAny:
        // With no properties wanted the other modes hold because 0 equals 0; Any needs this extra
        // test to agree with them.
        return props.empty() || equal > 0;
    case VelSysCfgFilterModeMatchValuesNone:
        return equal == 0;
    default:
        return present == props.size();
    }
}

// A comma-separated list of expert names; null or empty means every expert.
VelSysCfgStatus parseExperts(const System &sys, const char *names, std::vector<std::string> &out) {
    out.clear();
    if (!names) return VelSysCfg_OK;
    // The length is bounded before the copy, so a text with no terminator in its first 4096
    // characters is refused and not read further.
    if (strnlen(names, 4096) >= 4096) return fail(VelSysCfg_InvalidArgument, "expertNames is too long");
    std::string all(names);
    size_t pos = 0;
    // The "<=" lets a trailing comma produce one last empty item, which is skipped. "a, b," is cut
    // into "a", " b" and "", and out receives "a" and "b".
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // For an item of blanks only, the search finds nothing and this erases all of it; the next
        // line then computes position 0 and erases nothing more.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            bool known = false;
            for (const auto &e : sys.spec.experts) known = known || e.name == item;
            // Names accepted before the unknown one stay in out, so out means something only when
            // the status is OK.
            if (!known) return fail(VelSysCfg_ExpertNotFound, "no expert is named \"" + item + "\"");
            out.push_back(item);
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    // A list of only commas and blanks leaves out empty, which expertWanted reads as every expert.
    return VelSysCfg_OK;
}

bool expertWanted(const std::vector<std::string> &experts, const std::string &name) {
    return experts.empty() || std::find(experts.begin(), experts.end(), name) != experts.end();
}

// Rows follow the order of the system description, not of the names asked for, and a name given
// twice still yields one row. The column order is the one VelSysCfgNextExpertInfo passes its
// buffers in.
std::shared_ptr<TextEnum> expertEnum(const System &sys, const std::vector<std::string> &wanted) {
    auto e = std::make_shared<TextEnum>(Kind::EnumExpert);
    for (const auto &x : sys.spec.experts)
        if (expertWanted(wanted, x.name)) e->rows.push_back({x.name, x.displayName, x.version});
    return e;
}

// Writable resource properties and the check each staged value must pass
// before anything is committed.
VelSysCfgStatus validateStaged(const Device &d, int32_t id, const Value &v) {
    // Any id other than FanMode is taken for FanUserRpm, so the id must have passed isWritable.
    // The value must hold the property's own type, as std::get throws otherwise.
    if (id == VelSysCfgPxiPropertyFanMode) {
        int32_t m = std::get<int32_t>(v);
        if (m != VelSysCfgPxiFanModesAuto && m != VelSysCfgPxiFanModesSafeManual)
            return fail(VelSysCfg_ValueOutOfRange,
                        "FanMode " + std::to_string(m) + " is neither 1 (Auto) nor 2 (Safe Manual); nothing was saved");
        return VelSysCfg_OK;
    }
    uint32_t rpm = std::get<uint32_t>(v);
    // Both limits are themselves allowed values.
    if (rpm < d.spec.fans().minUserRpm || rpm > d.spec.fans().maxUserRpm)
        return fail(VelSysCfg_ValueOutOfRange,
                    "FanUserRpm " + std::to_string(rpm) + " is outside " + std::to_string(d.spec.fans().minUserRpm) +
                        " to " + std::to_string(d.spec.fans().maxUserRpm) + " RPM; nothing was saved");
    return VelSysCfg_OK;
}

bool isWritable(const Device &d, int32_t id) {
    return d.spec.isChassis && (id == VelSysCfgPxiPropertyFanMode || id == VelSysCfgPxiPropertyFanUserRpm);
}

// Makes the same two-way choice as validateStaged: every id but FanMode gives the fan speed key.
const char *stateKeyOf(int32_t id) { return id == VelSysCfgPxiPropertyFanMode ? "fan_mode" : "fan_user_rpm"; }

// Next row of a text enumeration into the caller's buffers (any may be null).
VelSysCfgStatus nextRow(void *handle, Kind kind, std::initializer_list<char *> buffers, std::vector<std::string> *row) {
    auto e = lookup<TextEnum>(handle, kind);
    if (!e) return VelSysCfg_InvalidHandle;
    // Held from the end test through the advance, so two threads sharing the enumeration cannot
    // receive the same row.
    std::lock_guard lock(e->m);
    if (e->position >= e->rows.size()) {
        // At the end the buffers become empty texts while row is left untouched. The position
        // stays put, so further calls also report the end until the enumeration is reset.
        for (char *b : buffers)
            if (b) *b = '\0';
        return VelSysCfg_EndOfEnum;
    }
    const auto &r = e->rows[e->position++];
    size_t i = 0;
    for (char *b : buffers) {
        // A row with fewer columns than buffers gives empty texts for the rest. The index moves on
        // past null buffers too, which keeps columns aligned: {null, b, null} puts column 1 into
        // b.
        if (b) copyToBuffer(i < r.size() ? r[i] : "", b);
        ++i;
    }
    if (row) *row = r;
    return VelSysCfg_OK;
}

}  // namespace velsyscfg
