// The properties the service knows: number, name, value type and where the
// number may be used.  A filter number and a resource or indexed number that
// are equal name the same property, so they share a row.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "status.h"
#include "value.h"

namespace velsyscfg {
namespace {

// Keeps one constant table of properties and converts values between callers' memory and the
// variant type Value. The look-ups return a pointer into that table, or null when no row fits both
// the key and the intended use. On the way in, readVaValue turns one variadic argument into a
// Value according to a Type such as a row carries; on the way out, storeValue writes the bytes of
// whichever alternative the Value holds. Text is limited to kMaxText bytes in both directions. The
// table never changes after it is built, so look-ups need no lock.
constexpr unsigned R = kResource, I = kIndexed, F = kFilter, S = kSystem;
constexpr Type Int = Type::Int, UInt = Type::UInt, Dbl = Type::Double, Str = Type::String, Time = Type::Timestamp,
               Hnd = Type::Handle;

// The name is pasted onto the prefix to form the enumerator and also turned into text, so the
// number and the name in a row cannot drift apart, and a name with no such enumerator does not
// compile. RES(VendorId, UInt, R | F) becomes {VelSysCfgResourcePropertyVendorId, "VendorId",
// UInt, R | F} with its comma included, which is why the rows below stand side by side without
// separators.
#define RES(name, type, uses) {VelSysCfgResourceProperty##name, #name, type, uses},
#define IDX(name, type, uses) {VelSysCfgIndexedProperty##name, #name, type, uses},
#define FLT(name, type)       {VelSysCfgFilterProperty##name, #name, type, F},
#define SYS(name, type)       {VelSysCfgSystemProperty##name, #name, type, S},
// These rows carry R, so a look-up for resource use finds them although their enumerators have a
// prefix of their own.
#define PXI(name, type)       {VelSysCfgPxiProperty##name, #name, type, R},

// clang-format off
const PropertyInfo kProperties[] = {
    // Resource properties; those that a filter can name carry F.
    RES(IsDevice, Int, R | F) RES(ConnectsToBusType, Int, R | F) RES(VendorId, UInt, R | F)
    RES(VendorName, Str, R) RES(ProductId, UInt, R | F) RES(ProductName, Str, R)
    RES(SerialNumber, Str, R | F) RES(IsVelProduct, Int, R | F) RES(IsSimulated, Int, R | F)
    RES(ConnectsToLinkName, Str, R | F) RES(SlotNumber, Int, R | F) RES(NumberOfSlots, Int, R)
    RES(SupportsInternalCalibration, Int, R) RES(InternalCalibrationLastTime, Time, R)
    RES(InternalCalibrationLastTemp, Dbl, R) RES(SupportsExternalCalibration, Int, R)
    RES(ExternalCalibrationLastTime, Time, R) RES(ExternalCalibrationLastTemp, Dbl, R)
    RES(RecommendedNextCalibrationTime, Time, R) RES(PxiPciBusNumber, UInt, R)
    RES(PxiPciDeviceNumber, UInt, R) RES(PxiPciFunctionNumber, UInt, R) RES(UsbInterface, UInt, R)
    RES(NumberOfExperts, Int, R) RES(HasDriver, Int, R | F) RES(IsPresent, Int, R | F)
    RES(TcpHostName, Str, R) RES(ProvidesBusType, Int, R | F) RES(ProvidesLinkName, Str, R | F)
    RES(IsChassis, Int, R | F) RES(TcpIpAddress, Str, R) RES(CalibrationComments, Str, R)
    RES(FirmwareRevision, Str, R) RES(PxiPciLinkWidth, Int, R) RES(PxiPciMaxLinkWidth, Int, R)
    RES(TcpMacAddress, Str, R) RES(GpibPrimaryAddress, Int, R) RES(GpibSecondaryAddress, Int, R)
    RES(NumberOfServices, Int, R) RES(TcpDeviceClass, Str, R) RES(SupportsFirmwareUpdate, Int, R | F)
    RES(FirmwareFilePattern, Str, R) RES(NumberOfAvailableFirmwareVersions, Int, R)
    RES(SystemStartTime, Time, R) RES(NumberOfCpus, Int, R) RES(NumberOfVoltageSensors, Int, R)
    RES(NumberOfFans, Int, R) RES(NumberOfTemperatureSensors, Int, R)
    RES(RecommendedCalibrationInterval, Int, R) RES(SupportsCalibrationWrite, Int, R)
    RES(CalibrationCurrentPassword, Str, R) RES(CalibrationNewPassword, Str, R)
    RES(HardwareRevision, Str, R) RES(NumberOfUserLedIndicators, Int, R) RES(NumberOfUserSwitches, Int, R)
    RES(CpuModelName, Str, R) RES(CpuSteppingRevision, Int, R) RES(FirmwareUpdateMode, UInt, R)
    RES(InternalCalibrationLastLimited, Int, R) RES(ExternalCalibrationLastLimited, Int, R)
    RES(ExternalCalibrationChecksum, Str, R) RES(ModelNameNumber, UInt, R) RES(ModuleProgramMode, UInt, R)
    RES(AdapterMode, Int, R) RES(MacAddress, Str, R) RES(TcpIpRequestMode, Int, R)
    RES(TcpIpv4Address, Str, R) RES(TcpIpv4Subnet, Str, R) RES(TcpIpv4Gateway, Str, R)
    RES(TcpIpv4DnsServer, Str, R) RES(TcpPreferredLinkSpeed, Int, R) RES(TcpCurrentLinkSpeed, Int, R)
    RES(EtherCatMasterId, UInt, R) RES(TcpPacketDetection, Int, R) RES(TcpPollingInterval, UInt, R)
    RES(CurrentTime, Time, R) RES(IsPrimaryAdapter, Int, R) RES(AdapterType, Int, R)
    RES(NumberOfDiscoveredAccessPoints, UInt, R) RES(WlanCurrentSsid, Str, R)
    RES(WlanCurrentConnectionType, UInt, R) RES(WlanCurrentSecurityType, UInt, R)
    RES(WlanCurrentEapType, UInt, R) RES(WlanCurrentLinkQuality, UInt, R) RES(WlanBssid, Str, R)
    RES(WlanCountryCode, Int, R) RES(WlanChannelNumber, UInt, R) RES(WlanSecurityIdentity, Str, R)
    RES(WlanSecurityKey, Str, R) RES(WlanClientCertificate, Str, R) RES(TimeZone, Str, R)
    RES(EtherCatMasterRedundancy, Int, R) RES(SysCfgAccess, UInt, R)
    RES(UserDirectedSafeModeSwitch, Int, R) RES(ConsoleOutSwitch, Int, R) RES(IpResetSwitch, Int, R)

    // Indexed properties; the expert columns double as filter properties.
    IDX(ExpertResourceName, Str, I | F) IDX(ExpertName, Str, I | F) IDX(ExpertUserAlias, Str, I | F)
    IDX(TemperatureReading, Dbl, I) IDX(ServiceType, UInt, I | F) IDX(AvailableFirmwareVersion, Str, I)
    IDX(CpuTotalLoad, UInt, I) IDX(CpuInterruptLoad, UInt, I) IDX(VoltageName, Str, I)
    IDX(VoltageReading, Dbl, I) IDX(VoltageNominal, Dbl, I) IDX(VoltageLowerCritical, Dbl, I)
    IDX(VoltageUpperCritical, Dbl, I) IDX(FanName, Str, I) IDX(FanReading, UInt, I)
    IDX(TemperatureName, Str, I) IDX(TemperatureLowerCritical, Dbl, I)
    IDX(TemperatureUpperCritical, Dbl, I) IDX(UserLedName, Str, I) IDX(UserLedState, UInt, I)
    IDX(UserSwitchName, Str, I) IDX(UserSwitchState, UInt, I) IDX(CpuSpeed, UInt, I)
    IDX(WlanAvailableSsid, Str, I) IDX(WlanAvailableConnectionType, UInt, I)
    IDX(WlanAvailableSecurityType, UInt, I) IDX(WlanAvailableLinkQuality, UInt, I)
    IDX(WlanAvailableChannelNumber, UInt, I) IDX(WlanAvailableLinkSpeed, UInt, I)
    IDX(WlanAvailableBssid, Str, I)

    // A filter-only property: true when either kind of calibration is supported.
    FLT(SupportsCalibration, Int)

    // Properties of the PXI expert.
    PXI(PxiChassisNumber, UInt) PXI(FanMode, Int) PXI(FanUserRpm, UInt) PXI(FanUserRpmMinimum, UInt)
    PXI(FanUserRpmMaximum, UInt) PXI(FanFullSpeedActive, Int)

    // System properties.
    SYS(DnsServer, Str) SYS(Gateway, Str) SYS(Hostname, Str) SYS(IpAddress, Str) SYS(IpAddressMode, Int)
    SYS(IsDst, Int) SYS(IsRestartProtected, Int) SYS(HaltOnError, Int) SYS(SystemComment, Str)
    SYS(SubnetMask, Str) SYS(RepositoryLocation, Str) SYS(AutoRestartTimeout, UInt)
    SYS(SystemResourceHandle, Hnd) SYS(InstalledApiVersion, Str) SYS(OperatingSystemVersion, Str)
    SYS(OperatingSystemDescription, Str) SYS(PrimaryDiskTotal, Dbl) SYS(PrimaryDiskFree, Dbl)
    SYS(MemoryPhysTotal, Dbl) SYS(MemoryPhysFree, Dbl) SYS(MemoryLargestBlock, Dbl) SYS(MemoryVirtTotal, Dbl)
    SYS(MemoryVirtFree, Dbl) SYS(ImageDescription, Str) SYS(ImageId, Str) SYS(ImageTitle, Str)
    SYS(ImageVersion, Str)};
// clang-format on

#undef RES
#undef IDX
#undef FLT
#undef SYS
#undef PXI

}  // namespace

// Scans the table in order and takes the first row with this number that shares at least one bit
// with `use`. ExpertName, marked I | F, is found for kIndexed or for kFilter but not for
// kResource, and a `use` of 0 finds nothing. Null therefore means either an unknown number or a
// known one that may not be used this way. The row lives as long as the program, so the caller
// must not free it.
const PropertyInfo *findProperty(int32_t id, unsigned use) {
    for (const auto &p : kProperties)
        if (p.id == id && (p.uses & use)) return &p;
    return nullptr;
}

std::span<const PropertyInfo> allProperties() { return kProperties; }

// The same scan by name. The whole name must match, including case: "VendorId" is found and
// "vendorid" is not. `name` needs no terminating zero.
const PropertyInfo *findPropertyByName(std::string_view name, unsigned use) {
    for (const auto &p : kProperties)
        if (name == p.name && (p.uses & use)) return &p;
    return nullptr;
}

// Takes exactly one argument, so `type` must agree with what the caller really passed; a mismatch
// is undefined behaviour that nothing here can detect. Since va_arg is used on the list here, the
// calling function must not read further from its own `args` afterwards. On failure `out` keeps
// its former value, because each check comes before the assignment.
VelSysCfgStatus readVaValue(Type type, va_list args, Value &out) {
    switch (type) {
    case Type::Int:
        // The cast to a fixed-width type selects the variant's alternative, which storeValue and
        // typeOf later go by.
        out = static_cast<int32_t>(va_arg(args, int));
        return VelSysCfg_OK;
    case Type::UInt:
        out = static_cast<uint32_t>(va_arg(args, unsigned));
        return VelSysCfg_OK;
    case Type::Double: {
        // A float passed through "..." arrives promoted to double, so this reads both.
        double d = va_arg(args, double);
        if (!std::isfinite(d)) return fail(VelSysCfg_InvalidArgument, "the value is not a finite number");
        out = d;
        return VelSysCfg_OK;
    }
    case Type::String: {
        const char *s = va_arg(args, const char *);
        if (!s) return fail(VelSysCfg_InvalidArgument, "the text value is a null pointer");
        // Looks at one byte more than the limit and no further, so text without a terminator is
        // not read beyond that. With a limit of 255, a text of 255 bytes gives n = 255 and passes;
        // anything longer gives 256 and is refused.
        size_t n = strnlen(s, kMaxText + 1);
        if (n > kMaxText) return fail(VelSysCfg_InvalidArgument, "the text value is longer than 255 characters");
        out = std::string(s, n);
        return VelSysCfg_OK;
    }
    case Type::Timestamp: {
        const auto *t = va_arg(args, const VelSysCfgTimestampUTC *);
        if (!t) return fail(VelSysCfg_InvalidArgument, "the time stamp is a null pointer");
        // Copies the structure, so the caller's time stamp need not outlive the call.
        out = *t;
        return VelSysCfg_OK;
    }
    // Leaves the switch for the shared refusal below, without touching `out`.
    case Type::Handle:
        (void)va_arg(args, void *);
        break;
    }
    return fail(VelSysCfg_PropertyReadOnly, "handles cannot be written");
}

// Reports the first problem in a fixed order: empty, too long, then control characters. Length
// counts bytes, so a character that takes two bytes in UTF-8 counts twice.
TextProblem textProblem(std::string_view text, bool mayBeEmpty) {
    if (text.empty() && !mayBeEmpty) return TextProblem::Empty;
    if (text.size() > kMaxText) return TextProblem::TooLong;
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass the test for less
        // than 0x20, so accented letters would be taken for control characters without this cast.
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return TextProblem::Control;
        // U+0080..U+009F in UTF-8: C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return TextProblem::Control;
    }
    return TextProblem::None;
}

// `buffer` must have room for kMaxText + 1 bytes. Longer text is cut without notice, and the zero
// is written here because a string_view need not end in one.
void copyToBuffer(std::string_view text, char *buffer) {
    size_t n = std::min(text.size(), kMaxText);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The alternative held decides how much is written: 4 bytes for either integer, 8 for a double,
// the whole structure for a time stamp, and up to kMaxText + 1 bytes for text. `out` must point to
// storage of that kind. As memcpy does the writing, it need not be aligned.
void storeValue(const Value &v, void *out) {
    std::visit(
        [out](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>)
                copyToBuffer(x, static_cast<char *>(out));
            else
                std::memcpy(out, &x, sizeof x);
        },
        v);
}

Type typeOf(const Value &v) {
    // Indexed by the variant's position, so the order must match the alternatives of Value, and a
    // new alternative needs an entry at the same place. Type::Handle is absent, as readVaValue
    // makes no Value for it.
    static constexpr Type kTypes[] = {Type::Int, Type::UInt, Type::Double, Type::String, Type::Timestamp};
    return kTypes[v.index()];
}

// The result is for display and cannot always be turned back into the value: quotes inside text
// are not escaped, and a time stamp shows only its seconds field.
std::string describeValue(const Value &v) {
    return std::visit(
        [](const auto &x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>)
                return '"' + x + '"';
            else if constexpr (std::is_same_v<T, VelSysCfgTimestampUTC>)
                return std::to_string(x.seconds) + " s";
            else if constexpr (std::is_same_v<T, double>) {
                char b[32];
                // %g keeps six significant digits, so 21.4567891 becomes 21.4568. The longest
                // results, such as -1.79769e+308, fit easily in 32 bytes.
                std::snprintf(b, sizeof b, "%g", x);
                return b;
            } else
                return std::to_string(x);
        },
        v);
}

}  // namespace velsyscfg
