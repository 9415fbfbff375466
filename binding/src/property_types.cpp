// The two property type tables.  Each row is (identifier, type code); the
// enumerator named is the first of the enumerations that give the number,
// resource (R), indexed (I) or filter (F).  A duplicate number would be a
// duplicate case label, so the compiler keeps each table unambiguous.
#include "property_types.h"

#include "quornrte.h"
#include "velsyscfg.h"

namespace velsyscfg {

// clang-format off
#define VELSYSCFG_RESOURCE_OR_FILTER_TYPES(T) \
    /* _UPLibIntType */ \
    T(VelSysCfgResourcePropertyIsDevice, _UPLibIntType)                          /* F, R */ \
    T(VelSysCfgResourcePropertyConnectsToBusType, _UPLibIntType)                 /* F, R */ \
    T(VelSysCfgResourcePropertyIsVelProduct, _UPLibIntType)                      /* F, R */ \
    T(VelSysCfgResourcePropertyIsSimulated, _UPLibIntType)                       /* F, R */ \
    T(VelSysCfgResourcePropertySlotNumber, _UPLibIntType)                        /* F, R */ \
    T(VelSysCfgResourcePropertyNumberOfSlots, _UPLibIntType) \
    T(VelSysCfgResourcePropertySupportsInternalCalibration, _UPLibIntType) \
    T(VelSysCfgResourcePropertySupportsExternalCalibration, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfExperts, _UPLibIntType) \
    T(VelSysCfgFilterPropertySupportsCalibration, _UPLibIntType) \
    T(VelSysCfgResourcePropertyHasDriver, _UPLibIntType)                         /* F, R */ \
    T(VelSysCfgResourcePropertyIsPresent, _UPLibIntType)                         /* F, R */ \
    T(VelSysCfgResourcePropertyProvidesBusType, _UPLibIntType)                   /* F, R */ \
    T(VelSysCfgResourcePropertyIsChassis, _UPLibIntType)                         /* F, R */ \
    T(VelSysCfgResourcePropertyPxiPciLinkWidth, _UPLibIntType) \
    T(VelSysCfgResourcePropertyPxiPciMaxLinkWidth, _UPLibIntType) \
    T(0x01032000, _UPLibIntType)                                                 /* no enumerator */ \
    T(VelSysCfgResourcePropertyGpibPrimaryAddress, _UPLibIntType) \
    T(VelSysCfgResourcePropertyGpibSecondaryAddress, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfServices, _UPLibIntType) \
    T(VelSysCfgResourcePropertySupportsFirmwareUpdate, _UPLibIntType)            /* F, R */ \
    T(VelSysCfgResourcePropertyNumberOfAvailableFirmwareVersions, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfCpus, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfVoltageSensors, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfFans, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfTemperatureSensors, _UPLibIntType) \
    T(VelSysCfgResourcePropertyRecommendedCalibrationInterval, _UPLibIntType) \
    T(VelSysCfgResourcePropertySupportsCalibrationWrite, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfUserLedIndicators, _UPLibIntType) \
    T(VelSysCfgResourcePropertyNumberOfUserSwitches, _UPLibIntType) \
    T(VelSysCfgResourcePropertyCpuSteppingRevision, _UPLibIntType) \
    T(VelSysCfgResourcePropertyInternalCalibrationLastLimited, _UPLibIntType) \
    T(VelSysCfgResourcePropertyExternalCalibrationLastLimited, _UPLibIntType) \
    T(VelSysCfgResourcePropertyAdapterMode, _UPLibIntType) \
    T(VelSysCfgResourcePropertyTcpIpRequestMode, _UPLibIntType) \
    T(VelSysCfgResourcePropertyTcpPreferredLinkSpeed, _UPLibIntType) \
    T(VelSysCfgResourcePropertyTcpCurrentLinkSpeed, _UPLibIntType) \
    T(VelSysCfgResourcePropertyTcpPacketDetection, _UPLibIntType) \
    T(VelSysCfgResourcePropertyIsPrimaryAdapter, _UPLibIntType) \
    T(VelSysCfgResourcePropertyAdapterType, _UPLibIntType) \
    T(VelSysCfgResourcePropertyWlanCountryCode, _UPLibIntType) \
    T(VelSysCfgResourcePropertyEtherCatMasterRedundancy, _UPLibIntType) \
    T(VelSysCfgResourcePropertyUserDirectedSafeModeSwitch, _UPLibIntType) \
    T(VelSysCfgResourcePropertyConsoleOutSwitch, _UPLibIntType) \
    T(VelSysCfgResourcePropertyIpResetSwitch, _UPLibIntType) \
    /* _UPLibUIntType */ \
    T(VelSysCfgResourcePropertyVendorId, _UPLibUIntType)                         /* F, R */ \
    T(VelSysCfgResourcePropertyProductId, _UPLibUIntType)                        /* F, R */ \
    T(VelSysCfgResourcePropertyPxiPciBusNumber, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyPxiPciDeviceNumber, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyPxiPciFunctionNumber, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyUsbInterface, _UPLibUIntType) \
    T(VelSysCfgFilterPropertyServiceType, _UPLibUIntType)                        /* F, I */ \
    T(VelSysCfgIndexedPropertyCpuTotalLoad, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyCpuInterruptLoad, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyFanReading, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyUserLedState, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyUserSwitchState, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyCpuSpeed, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyFirmwareUpdateMode, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyModelNameNumber, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyModuleProgramMode, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyEtherCatMasterId, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyTcpPollingInterval, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyWlanAvailableConnectionType, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyWlanAvailableSecurityType, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyWlanAvailableLinkQuality, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyWlanAvailableChannelNumber, _UPLibUIntType) \
    T(VelSysCfgIndexedPropertyWlanAvailableLinkSpeed, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyNumberOfDiscoveredAccessPoints, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyWlanCurrentConnectionType, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyWlanCurrentSecurityType, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyWlanCurrentEapType, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyWlanCurrentLinkQuality, _UPLibUIntType) \
    T(VelSysCfgResourcePropertyWlanChannelNumber, _UPLibUIntType) \
    T(VelSysCfgResourcePropertySysCfgAccess, _UPLibUIntType) \
    /* _UPLibDoubleType */ \
    T(VelSysCfgResourcePropertyInternalCalibrationLastTemp, _UPLibDoubleType) \
    T(VelSysCfgResourcePropertyExternalCalibrationLastTemp, _UPLibDoubleType) \
    T(VelSysCfgIndexedPropertyTemperatureReading, _UPLibDoubleType) \
    T(VelSysCfgIndexedPropertyVoltageReading, _UPLibDoubleType) \
    T(VelSysCfgIndexedPropertyVoltageNominal, _UPLibDoubleType) \
    T(VelSysCfgIndexedPropertyVoltageLowerCritical, _UPLibDoubleType) \
    T(VelSysCfgIndexedPropertyVoltageUpperCritical, _UPLibDoubleType) \
    T(VelSysCfgIndexedPropertyTemperatureLowerCritical, _UPLibDoubleType) \
    T(VelSysCfgIndexedPropertyTemperatureUpperCritical, _UPLibDoubleType) \
    /* _UPLibStringType */ \
    T(VelSysCfgResourcePropertyVendorName, _UPLibStringType) \
    T(VelSysCfgResourcePropertyProductName, _UPLibStringType) \
    T(VelSysCfgResourcePropertySerialNumber, _UPLibStringType)                   /* F, R */ \
    T(VelSysCfgResourcePropertyConnectsToLinkName, _UPLibStringType)             /* F, R */ \
    T(VelSysCfgFilterPropertyResourceName, _UPLibStringType)                     /* F; I ExpertResourceName */ \
    T(VelSysCfgFilterPropertyExpertName, _UPLibStringType)                       /* F, I */ \
    T(VelSysCfgFilterPropertyUserAlias, _UPLibStringType)                        /* F; I ExpertUserAlias */ \
    T(VelSysCfgResourcePropertyTcpHostName, _UPLibStringType) \
    T(VelSysCfgResourcePropertyProvidesLinkName, _UPLibStringType)               /* F, R */ \
    T(VelSysCfgResourcePropertyTcpIpAddress, _UPLibStringType) \
    T(VelSysCfgResourcePropertyCalibrationComments, _UPLibStringType) \
    T(VelSysCfgResourcePropertyFirmwareRevision, _UPLibStringType) \
    T(VelSysCfgResourcePropertyTcpMacAddress, _UPLibStringType) \
    T(VelSysCfgResourcePropertyTcpDeviceClass, _UPLibStringType) \
    T(VelSysCfgResourcePropertyFirmwareFilePattern, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyAvailableFirmwareVersion, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyVoltageName, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyFanName, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyTemperatureName, _UPLibStringType) \
    T(VelSysCfgResourcePropertyCalibrationCurrentPassword, _UPLibStringType) \
    T(VelSysCfgResourcePropertyCalibrationNewPassword, _UPLibStringType) \
    T(VelSysCfgResourcePropertyHardwareRevision, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyUserLedName, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyUserSwitchName, _UPLibStringType) \
    T(VelSysCfgResourcePropertyCpuModelName, _UPLibStringType) \
    T(VelSysCfgResourcePropertyExternalCalibrationChecksum, _UPLibStringType) \
    T(VelSysCfgResourcePropertyMacAddress, _UPLibStringType) \
    T(VelSysCfgResourcePropertyTcpIpv4Address, _UPLibStringType) \
    T(VelSysCfgResourcePropertyTcpIpv4Subnet, _UPLibStringType) \
    T(VelSysCfgResourcePropertyTcpIpv4Gateway, _UPLibStringType) \
    T(VelSysCfgResourcePropertyTcpIpv4DnsServer, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyWlanAvailableSsid, _UPLibStringType) \
    T(VelSysCfgResourcePropertyWlanCurrentSsid, _UPLibStringType) \
    T(VelSysCfgResourcePropertyWlanBssid, _UPLibStringType) \
    T(VelSysCfgResourcePropertyWlanSecurityIdentity, _UPLibStringType) \
    T(VelSysCfgResourcePropertyWlanSecurityKey, _UPLibStringType) \
    T(VelSysCfgResourcePropertyWlanClientCertificate, _UPLibStringType) \
    T(VelSysCfgIndexedPropertyWlanAvailableBssid, _UPLibStringType) \
    T(VelSysCfgResourcePropertyTimeZone, _UPLibStringType) \
    /* _UPLibVoidPtrType: the time stamps */ \
    T(VelSysCfgResourcePropertyInternalCalibrationLastTime, _UPLibVoidPtrType) \
    T(VelSysCfgResourcePropertyExternalCalibrationLastTime, _UPLibVoidPtrType) \
    T(VelSysCfgResourcePropertyRecommendedNextCalibrationTime, _UPLibVoidPtrType) \
    T(VelSysCfgResourcePropertySystemStartTime, _UPLibVoidPtrType) \
    T(VelSysCfgResourcePropertyCurrentTime, _UPLibVoidPtrType)
// clang-format on

// clang-format off
#define VELSYSCFG_SYSTEM_TYPES(T) \
    T(VelSysCfgSystemPropertyIpAddressMode, _UPLibIntType) \
    T(VelSysCfgSystemPropertyIsDst, _UPLibIntType) \
    T(VelSysCfgSystemPropertyIsRestartProtected, _UPLibIntType) \
    T(VelSysCfgSystemPropertyHaltOnError, _UPLibIntType) \
    T(VelSysCfgSystemPropertyAutoRestartTimeout, _UPLibUIntType) \
    T(VelSysCfgSystemPropertyPrimaryDiskTotal, _UPLibDoubleType) \
    T(VelSysCfgSystemPropertyPrimaryDiskFree, _UPLibDoubleType) \
    T(VelSysCfgSystemPropertyMemoryPhysTotal, _UPLibDoubleType) \
    T(VelSysCfgSystemPropertyMemoryPhysFree, _UPLibDoubleType) \
    T(VelSysCfgSystemPropertyMemoryLargestBlock, _UPLibDoubleType) \
    T(VelSysCfgSystemPropertyMemoryVirtTotal, _UPLibDoubleType) \
    T(VelSysCfgSystemPropertyMemoryVirtFree, _UPLibDoubleType) \
    T(VelSysCfgSystemPropertyDnsServer, _UPLibStringType) \
    T(VelSysCfgSystemPropertyGateway, _UPLibStringType) \
    T(VelSysCfgSystemPropertyHostname, _UPLibStringType) \
    T(VelSysCfgSystemPropertyIpAddress, _UPLibStringType) \
    T(VelSysCfgSystemPropertySystemComment, _UPLibStringType) \
    T(VelSysCfgSystemPropertySubnetMask, _UPLibStringType) \
    T(VelSysCfgSystemPropertyRepositoryLocation, _UPLibStringType) \
    T(VelSysCfgSystemPropertyInstalledApiVersion, _UPLibStringType) \
    T(VelSysCfgSystemPropertyOperatingSystemVersion, _UPLibStringType) \
    T(VelSysCfgSystemPropertyOperatingSystemDescription, _UPLibStringType) \
    T(VelSysCfgSystemPropertyImageDescription, _UPLibStringType) \
    T(VelSysCfgSystemPropertyImageId, _UPLibStringType) \
    T(VelSysCfgSystemPropertyImageTitle, _UPLibStringType) \
    T(VelSysCfgSystemPropertyImageVersion, _UPLibStringType) \
    T(VelSysCfgSystemPropertySystemResourceHandle, _UPLibVoidPtrType)
// clang-format on

// clang-format off
#define VELSYSCFG_TYPE_CASE(identifier, code) \
    case identifier:                          \
        return code;
// clang-format on

int GetUPTypeFromPropertyIdForResourceOrFilter(int32_t propertyID) {
    // The switch runs on a plain int32_t because its labels come from three enumerations and one
    // bare number, which no single enumeration type covers. An id is matched by number alone: the
    // IsDevice row is marked F, R, so the filter property and the resource property with that
    // number reach the same case and both get _UPLibIntType. The function reads only its argument
    // and the compiled-in table, so it needs no locking and does not depend on the service library
    // being loaded.
    switch (propertyID) {
        // Each row turns into a case label followed by its own return, so no row can fall through
        // into the next. SlotNumber, for example, becomes a case returning _UPLibIntType, which
        // set_property then hands to _UPLibChkVaArg as the type of the value. A new row needs a
        // trailing backslash unless it is the last one, and its remark must be a block comment:
        // lines are joined before comments are removed, so a // remark would swallow every row
        // after it.
        VELSYSCFG_RESOURCE_OR_FILTER_TYPES(VELSYSCFG_TYPE_CASE)
    default:
        // Not an error result: set_property runs the check only for codes of 0 and above, so -1
        // makes it skip the check and forward the argument list untouched. A property that the
        // service knows but the table lacks can therefore still be set. The scheme relies on no
        // type code in the table being negative, because a row with such a code would silently
        // lose its check. Returning one of the real codes here would have unknown values checked
        // against a type nobody has established.
        return unknownPropertyType;
    }
}

// Same lookup for the system properties, kept as a second function with the same signature so that
// either one fits the Lookup pointer of set_property. The setter's row in
// VELSYSCFG_PROPERTY_SETTERS names the function to use, and nothing here can tell that an id
// belongs to another enumeration: such an id gets whatever row happens to carry its number, or the
// default. A setter for system properties must therefore be paired with this function and not with
// the resource and filter one.
int GetUPTypeFromPropertyIdForSystem(int32_t propertyID) {
    // The parameter is an int32_t and not the system enumeration, so values outside that
    // enumeration are ordinary input and simply reach the default. The labels must be constants
    // that fit the switched type, and two rows with the same number stop the build. That
    // uniqueness holds within this switch only: the same number may also stand in the resource and
    // filter table without any complaint from the compiler, since the two tables never meet in one
    // switch.
    switch (propertyID) {
        // The code must name the type as it arrives through the variadic call, after the default
        // argument promotions: a float argument arrives as a double, and a bool or short as an
        // int. The disk and memory sizes are listed as _UPLibDoubleType, so a caller who writes
        // the literal 0 passes an int where a double is expected, and has to write 0.0 instead.
        // SystemResourceHandle is the one row here with the pointer code, and AutoRestartTimeout
        // the one with the unsigned code.
        VELSYSCFG_SYSTEM_TYPES(VELSYSCFG_TYPE_CASE)
    default:
        // Has to be the same negative value as in the resource and filter lookup, because
        // set_property tests the result of both in one place and does not know which lookup it was
        // given. With -1 the test code >= 0 fails, no copy of the argument list is made, and the
        // original list goes straight to the forwarding setter. A system property added to the
        // service later thus works before it has a row, and gains its check once a row is added.
        return unknownPropertyType;
    }
}

}  // namespace velsyscfg
