// The PATCH mapping on any bytes: never a crash or a hang, and never a
// change handed on together with a refusal.  The first byte chooses the
// target, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "redfish.h"

using namespace velsyscfgd;

namespace {

ChassisState fuzz_chassis() {
    ChassisState c;
    c.id = "SN-1";
    c.name = "PXIChassis1";
    c.fanMode = 1;
    c.userRpm = 2200;
    c.rpmMinimum = 1200;
    c.rpmMaximum = 4800;
    c.fans = {{"Fan 1", 2000}};
    c.temperatures = {{"Intake", 27, 0, 50}};
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const json chassisDoc = *chassis_document("/redfish/v1/Chassis/SN-1", {fuzz_chassis()});
    static const json controlDoc = *chassis_document("/redfish/v1/Chassis/SN-1/Controls/FanSpeed", {fuzz_chassis()});
    if (size == 0) return 0;
    PatchTarget target = (data[0] & 1) ? PatchTarget::FanControl : PatchTarget::Chassis;
    std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    PatchRequest r = map_patch(target, body, target == PatchTarget::Chassis ? chassisDoc : controlDoc);
    if (r.refused) {
        if (!r.change.empty() || r.refused->messages.empty()) abort();
        // Every refusal must make a well-formed error body.
        error_body(*r.refused).dump(-1, ' ', false, json::error_handler_t::replace);
    } else if (r.change.empty()) {
        abort();
    }
    return 0;
}
