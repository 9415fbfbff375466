/*
 * velsyscfg.h: the C interface of the system-configuration service.
 *
 * Shared by the service library (libvelsyscfg.so.1), the binding layer that
 * loads it at run time, and every test fake.  All enumerations, booleans and
 * statuses are 32-bit values; handles are opaque pointers, null for none.
 */
#ifndef VELSYSCFG_H
#define VELSYSCFG_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELSYSCFG_BUILDING_SERVICE) && defined(_WIN32)
#define VELSYSCFG_API __declspec(dllexport)
#elif defined(VELSYSCFG_BUILDING_SERVICE)
#define VELSYSCFG_API __attribute__((visibility("default")))
#else
#define VELSYSCFG_API
#endif

/* ---- Statuses ---------------------------------------------------------- */

/* 0 is success, positive values are warnings, negative values are errors. */
typedef int32_t VelSysCfgStatus;

#define VelSysCfg_OK        ((VelSysCfgStatus)0)
#define VelSysCfg_EndOfEnum ((VelSysCfgStatus)1)

/* Produced by the binding layer itself. */
#define VelSysCfg_NotImplemented           ((VelSysCfgStatus)0x80004001)
#define VelSysCfg_NullPointer              ((VelSysCfgStatus)0x80004003)
#define VelSysCfg_Unexpected               ((VelSysCfgStatus)0x8000FFFF)
#define VelSysCfg_SysConfigAPINotInstalled ((VelSysCfgStatus)0x80040378)

/* The service's own statuses.  Every one of them has a description through
 * VelSysCfgGetStatusDescription. */
// clang-format off
#define VelSysCfg_InvalidHandle             ((VelSysCfgStatus)0x80040401) /* null, unknown, closed or wrong kind */
#define VelSysCfg_InvalidArgument           ((VelSysCfgStatus)0x80040402)
#define VelSysCfg_PropertyNotFound          ((VelSysCfgStatus)0x80040403) /* the resource has no such property */
#define VelSysCfg_PropertyReadOnly          ((VelSysCfgStatus)0x80040404)
#define VelSysCfg_PropertyTypeMismatch      ((VelSysCfgStatus)0x80040405)
#define VelSysCfg_ValueOutOfRange           ((VelSysCfgStatus)0x80040406)
#define VelSysCfg_RemoteNotSupported        ((VelSysCfgStatus)0x80040407) /* only the local computer */
#define VelSysCfg_NotSupported              ((VelSysCfgStatus)0x80040408) /* not possible on this system */
#define VelSysCfg_SystemDescriptionInvalid  ((VelSysCfgStatus)0x80040409)
#define VelSysCfg_FileError                 ((VelSysCfgStatus)0x8004040A)
#define VelSysCfg_StateStoreFailed          ((VelSysCfgStatus)0x8004040B)
#define VelSysCfg_ResourceNotFound          ((VelSysCfgStatus)0x8004040C)
#define VelSysCfg_NameAlreadyExists         ((VelSysCfgStatus)0x8004040D)
#define VelSysCfg_FileAlreadyExists         ((VelSysCfgStatus)0x8004040E)
#define VelSysCfg_IndexOutOfRange           ((VelSysCfgStatus)0x8004040F)
#define VelSysCfg_ExpertNotFound            ((VelSysCfgStatus)0x80040410)
#define VelSysCfg_InjectedFault             ((VelSysCfgStatus)0x80040411) /* a fault set in a system description */
#define VelSysCfg_OutOfMemory               ((VelSysCfgStatus)0x80040412)
#define VelSysCfg_InternalError             ((VelSysCfgStatus)0x80040413) /* a fault inside the service itself */
#define VelSysCfg_SelfTestFailed            ((VelSysCfgStatus)0x80040414) /* the detailed result says what failed */
#define VelSysCfg_ConfigurationFileInvalid  ((VelSysCfgStatus)0x80040415) /* an exported configuration that cannot be imported */
#define VelSysCfg_StateLocked               ((VelSysCfgStatus)0x80040420) /* another program held the settings' lock too long */
#define VelSysCfg_StateUnreadable           ((VelSysCfgStatus)0x80040421) /* saved settings exist but cannot be read */
#define VelSysCfg_StateNotDurable           ((VelSysCfgStatus)0x80040422) /* new settings in place, not yet safe on disk */
// clang-format on

/* Statuses of a session with a remote station. */
// clang-format off
#define VelSysCfg_CannotConnect             ((VelSysCfgStatus)0x80040430) /* no answer at the station's address and port */
#define VelSysCfg_TlsRefused                ((VelSysCfgStatus)0x80040431) /* no TLS connection could be set up */
#define VelSysCfg_CertificateUnknown        ((VelSysCfgStatus)0x80040432) /* neither signed by a trusted authority nor trusted by the user */
#define VelSysCfg_CertificateChanged        ((VelSysCfgStatus)0x80040433) /* not the certificate the user trusted for this station */
#define VelSysCfg_LoginRefused              ((VelSysCfgStatus)0x80040434)
#define VelSysCfg_NotPermittedByRole        ((VelSysCfgStatus)0x80040435) /* the account's role does not allow the operation */
#define VelSysCfg_TimedOut                  ((VelSysCfgStatus)0x80040436)
#define VelSysCfg_ConnectionLost            ((VelSysCfgStatus)0x80040437) /* the station stopped answering in the middle of an exchange */
#define VelSysCfg_RemoteProtocolError       ((VelSysCfgStatus)0x80040438) /* the station's answer is not what the protocol allows */
// clang-format on

/* ---- Handles ----------------------------------------------------------- */

typedef void *VelSysCfgHandle;
typedef void *VelSysCfgSessionHandle;
typedef void *VelSysCfgEnumExpertHandle;
typedef void *VelSysCfgEnumResourceHandle;
typedef void *VelSysCfgEnumSystemHandle;
typedef void *VelSysCfgResourceHandle;
typedef void *VelSysCfgFilterHandle;
typedef void *VelSysCfgEnumSoftwareComponentHandle;
typedef void *VelSysCfgEnumSoftwareSetHandle;
typedef void *VelSysCfgSoftwareSetHandle;
typedef void *VelSysCfgEnumDependencyHandle;

/* ---- Plain value types -------------------------------------------------- */

typedef int32_t VelSysCfgBool;
enum { VelSysCfgBoolFalse = 0, VelSysCfgBoolTrue = 1 };

/* A point in time, UTC, 16 bytes: whole seconds since 1970-01-01 and the
 * fraction of the second in units of 2^-64 s. */
typedef struct VelSysCfgTimestampUTC {
    int64_t seconds;
    uint64_t fraction;
} VelSysCfgTimestampUTC;

typedef int32_t VelSysCfgLocale;
enum { VelSysCfgLocaleDefault = 0 };

typedef int32_t VelSysCfgFilterMode;
enum {
    VelSysCfgFilterModeMatchValuesAll = 1,    /* every property set in the filter matches */
    VelSysCfgFilterModeMatchValuesAny = 2,    /* at least one matches */
    VelSysCfgFilterModeMatchValuesNone = 3,   /* none matches */
    VelSysCfgFilterModeAllPropertiesExist = 4 /* the resource has every property, any value */
};

typedef int32_t VelSysCfgBusType;
enum {
    VelSysCfgBusTypeBuiltIn = 0,
    VelSysCfgBusTypePciPxi = 1,
    VelSysCfgBusTypeUsb = 2,
    VelSysCfgBusTypeSerial = 3,
    VelSysCfgBusTypeTcpIp = 4
};

/* The enumerations below are taken by operations that a local simulated
 * system answers with VelSysCfg_NotSupported or without using the value; the
 * service fixes only their width. */
typedef int32_t VelSysCfgIncludeCachedResults;
enum { VelSysCfgIncludeCachedResultsNone = 0, VelSysCfgIncludeCachedResultsAll = 1 };

typedef int32_t VelSysCfgSystemNameFormat;
enum { VelSysCfgSystemNameFormatHostname = 0, VelSysCfgSystemNameFormatIp = 1 };

typedef int32_t VelSysCfgDeleteValidationMode;
enum { VelSysCfgDeleteIfNoDependencies = 0, VelSysCfgDeleteWithDependencies = 1 };

typedef int32_t VelSysCfgFileSystemMode;
enum { VelSysCfgFileSystemDefault = 0 };

typedef int32_t VelSysCfgNetworkInterfaceSettings;
enum { VelSysCfgNetworkSettingsReset = 0, VelSysCfgNetworkSettingsPreserve = 1 };

typedef int32_t VelSysCfgIncludeComponentTypes;
enum { VelSysCfgIncludeComponentsVisible = 0, VelSysCfgIncludeComponentsAll = 1 };

typedef int32_t VelSysCfgImportMode;
enum { VelSysCfgImportMerge = 0, VelSysCfgImportReplace = 1 };

typedef int32_t VelSysCfgReportType;
enum { VelSysCfgReportText = 0, VelSysCfgReportToml = 1 };

typedef int32_t VelSysCfgVersionSelectionMode;
enum { VelSysCfgVersionSelectionHighest = 0, VelSysCfgVersionSelectionExact = 1 };

typedef int32_t VelSysCfgComponentType;
enum { VelSysCfgComponentTypeStandard = 0, VelSysCfgComponentTypeHidden = 1 };

typedef int32_t VelSysCfgFirmwareStatus;
enum { VelSysCfgFirmwareStatusFailed = -1, VelSysCfgFirmwareStatusReady = 0, VelSysCfgFirmwareStatusInProgress = 1 };

/* ---- Properties --------------------------------------------------------- */

/* A filter property and a resource or indexed property with the same number
 * name the same property. */
typedef int32_t VelSysCfgResourceProperty;
enum {
    VelSysCfgResourcePropertyIsDevice = 0x01001000,
    VelSysCfgResourcePropertyConnectsToBusType = 0x01002000,
    VelSysCfgResourcePropertyVendorId = 0x01003000,
    VelSysCfgResourcePropertyVendorName = 0x01004000,
    VelSysCfgResourcePropertyProductId = 0x01005000,
    VelSysCfgResourcePropertyProductName = 0x01006000,
    VelSysCfgResourcePropertySerialNumber = 0x01007000,
    VelSysCfgResourcePropertyIsVelProduct = 0x01008000,
    VelSysCfgResourcePropertyIsSimulated = 0x01009000,
    VelSysCfgResourcePropertyConnectsToLinkName = 0x0100A000,
    VelSysCfgResourcePropertySlotNumber = 0x0100B000,
    VelSysCfgResourcePropertyNumberOfSlots = 0x0100C000,
    VelSysCfgResourcePropertySupportsInternalCalibration = 0x01010000,
    VelSysCfgResourcePropertyInternalCalibrationLastTime = 0x01011000,
    VelSysCfgResourcePropertyInternalCalibrationLastTemp = 0x01012000,
    VelSysCfgResourcePropertySupportsExternalCalibration = 0x01014000,
    VelSysCfgResourcePropertyExternalCalibrationLastTime = 0x01015000,
    VelSysCfgResourcePropertyExternalCalibrationLastTemp = 0x01016000,
    VelSysCfgResourcePropertyRecommendedNextCalibrationTime = 0x01017000,
    VelSysCfgResourcePropertyPxiPciBusNumber = 0x01018000,
    VelSysCfgResourcePropertyPxiPciDeviceNumber = 0x01019000,
    VelSysCfgResourcePropertyPxiPciFunctionNumber = 0x0101A000,
    VelSysCfgResourcePropertyUsbInterface = 0x0101B000,
    VelSysCfgResourcePropertyNumberOfExperts = 0x0101C000,
    VelSysCfgResourcePropertyHasDriver = 0x01023000,
    VelSysCfgResourcePropertyIsPresent = 0x01024000,
    VelSysCfgResourcePropertyTcpHostName = 0x01025000,
    VelSysCfgResourcePropertyProvidesBusType = 0x01026000,
    VelSysCfgResourcePropertyProvidesLinkName = 0x01027000,
    VelSysCfgResourcePropertyIsChassis = 0x01028000,
    VelSysCfgResourcePropertyTcpIpAddress = 0x0102C000,
    VelSysCfgResourcePropertyCalibrationComments = 0x0102D000,
    VelSysCfgResourcePropertyFirmwareRevision = 0x0102F000,
    VelSysCfgResourcePropertyPxiPciLinkWidth = 0x01030000,
    VelSysCfgResourcePropertyPxiPciMaxLinkWidth = 0x01031000,
    VelSysCfgResourcePropertyTcpMacAddress = 0x01033000,
    VelSysCfgResourcePropertyGpibPrimaryAddress = 0x01035000,
    VelSysCfgResourcePropertyGpibSecondaryAddress = 0x01036000,
    VelSysCfgResourcePropertyNumberOfServices = 0x01039000,
    VelSysCfgResourcePropertyTcpDeviceClass = 0x0103C000,
    VelSysCfgResourcePropertySupportsFirmwareUpdate = 0x0104A000,
    VelSysCfgResourcePropertyFirmwareFilePattern = 0x0104B000,
    VelSysCfgResourcePropertyNumberOfAvailableFirmwareVersions = 0x0104C000,
    VelSysCfgResourcePropertySystemStartTime = 0x01051000,
    VelSysCfgResourcePropertyNumberOfCpus = 0x01058000,
    VelSysCfgResourcePropertyNumberOfVoltageSensors = 0x0105B000,
    VelSysCfgResourcePropertyNumberOfFans = 0x01061000,
    VelSysCfgResourcePropertyNumberOfTemperatureSensors = 0x01064000,
    VelSysCfgResourcePropertyRecommendedCalibrationInterval = 0x01069000,
    VelSysCfgResourcePropertySupportsCalibrationWrite = 0x0106B000,
    VelSysCfgResourcePropertyCalibrationCurrentPassword = 0x0106D000,
    VelSysCfgResourcePropertyCalibrationNewPassword = 0x0106E000,
    VelSysCfgResourcePropertyHardwareRevision = 0x01075000,
    VelSysCfgResourcePropertyNumberOfUserLedIndicators = 0x0107B000,
    VelSysCfgResourcePropertyNumberOfUserSwitches = 0x0107E000,
    VelSysCfgResourcePropertyCpuModelName = 0x01083000,
    VelSysCfgResourcePropertyCpuSteppingRevision = 0x01084000,
    VelSysCfgResourcePropertyFirmwareUpdateMode = 0x0108D000,
    VelSysCfgResourcePropertyInternalCalibrationLastLimited = 0x0109D000,
    VelSysCfgResourcePropertyExternalCalibrationLastLimited = 0x0109F000,
    VelSysCfgResourcePropertyExternalCalibrationChecksum = 0x010A0000,
    VelSysCfgResourcePropertyModelNameNumber = 0x010A1000,
    VelSysCfgResourcePropertyModuleProgramMode = 0x010A2000,
    VelSysCfgResourcePropertyAdapterMode = 0x0D102000,
    VelSysCfgResourcePropertyMacAddress = 0x0D104000,
    VelSysCfgResourcePropertyTcpIpRequestMode = 0x0D105000,
    VelSysCfgResourcePropertyTcpIpv4Address = 0x0D107000,
    VelSysCfgResourcePropertyTcpIpv4Subnet = 0x0D109000,
    VelSysCfgResourcePropertyTcpIpv4Gateway = 0x0D10A000,
    VelSysCfgResourcePropertyTcpIpv4DnsServer = 0x0D10B000,
    VelSysCfgResourcePropertyTcpPreferredLinkSpeed = 0x0D10F000,
    VelSysCfgResourcePropertyTcpCurrentLinkSpeed = 0x0D111000,
    VelSysCfgResourcePropertyEtherCatMasterId = 0x0D118000,
    VelSysCfgResourcePropertyTcpPacketDetection = 0x0D11A000,
    VelSysCfgResourcePropertyTcpPollingInterval = 0x0D11B000,
    VelSysCfgResourcePropertyCurrentTime = 0x0D11F000,
    VelSysCfgResourcePropertyIsPrimaryAdapter = 0x0D126000,
    VelSysCfgResourcePropertyAdapterType = 0x0D12C000,
    VelSysCfgResourcePropertyNumberOfDiscoveredAccessPoints = 0x0D134000,
    VelSysCfgResourcePropertyWlanCurrentSsid = 0x0D137000,
    VelSysCfgResourcePropertyWlanCurrentConnectionType = 0x0D138000,
    VelSysCfgResourcePropertyWlanCurrentSecurityType = 0x0D139000,
    VelSysCfgResourcePropertyWlanCurrentEapType = 0x0D13A000,
    VelSysCfgResourcePropertyWlanCurrentLinkQuality = 0x0D13B000,
    VelSysCfgResourcePropertyWlanBssid = 0x0D13C000,
    VelSysCfgResourcePropertyWlanCountryCode = 0x0D13E000,
    VelSysCfgResourcePropertyWlanChannelNumber = 0x0D13F000,
    VelSysCfgResourcePropertyWlanSecurityIdentity = 0x0D140000,
    VelSysCfgResourcePropertyWlanSecurityKey = 0x0D141000,
    VelSysCfgResourcePropertyWlanClientCertificate = 0x0D142000,
    VelSysCfgResourcePropertyTimeZone = 0x0D14E000,
    VelSysCfgResourcePropertyEtherCatMasterRedundancy = 0x0D155000,
    VelSysCfgResourcePropertySysCfgAccess = 0x0D156000,
    VelSysCfgResourcePropertyUserDirectedSafeModeSwitch = 0x0D15E000,
    VelSysCfgResourcePropertyConsoleOutSwitch = 0x0D15F000,
    VelSysCfgResourcePropertyIpResetSwitch = 0x0D160000
};

typedef int32_t VelSysCfgIndexedProperty;
enum {
    VelSysCfgIndexedPropertyExpertResourceName = 0x0101D000,
    VelSysCfgIndexedPropertyExpertName = 0x0101E000,
    VelSysCfgIndexedPropertyExpertUserAlias = 0x0101F000,
    VelSysCfgIndexedPropertyTemperatureReading = 0x0102E000,
    VelSysCfgIndexedPropertyServiceType = 0x0103A000,
    VelSysCfgIndexedPropertyAvailableFirmwareVersion = 0x0104D000,
    VelSysCfgIndexedPropertyCpuTotalLoad = 0x01059000,
    VelSysCfgIndexedPropertyCpuInterruptLoad = 0x0105A000,
    VelSysCfgIndexedPropertyVoltageName = 0x0105C000,
    VelSysCfgIndexedPropertyVoltageReading = 0x0105D000,
    VelSysCfgIndexedPropertyVoltageNominal = 0x0105E000,
    VelSysCfgIndexedPropertyVoltageLowerCritical = 0x0105F000,
    VelSysCfgIndexedPropertyVoltageUpperCritical = 0x01060000,
    VelSysCfgIndexedPropertyFanName = 0x01062000,
    VelSysCfgIndexedPropertyFanReading = 0x01063000,
    VelSysCfgIndexedPropertyTemperatureName = 0x01065000,
    VelSysCfgIndexedPropertyTemperatureLowerCritical = 0x01066000,
    VelSysCfgIndexedPropertyTemperatureUpperCritical = 0x01067000,
    VelSysCfgIndexedPropertyUserLedName = 0x0107C000,
    VelSysCfgIndexedPropertyUserLedState = 0x0107D000,
    VelSysCfgIndexedPropertyUserSwitchName = 0x0107F000,
    VelSysCfgIndexedPropertyUserSwitchState = 0x01080000,
    VelSysCfgIndexedPropertyCpuSpeed = 0x01082000,
    VelSysCfgIndexedPropertyWlanAvailableSsid = 0x0D12D000,
    VelSysCfgIndexedPropertyWlanAvailableConnectionType = 0x0D12E000,
    VelSysCfgIndexedPropertyWlanAvailableSecurityType = 0x0D12F000,
    VelSysCfgIndexedPropertyWlanAvailableLinkQuality = 0x0D131000,
    VelSysCfgIndexedPropertyWlanAvailableChannelNumber = 0x0D132000,
    VelSysCfgIndexedPropertyWlanAvailableLinkSpeed = 0x0D133000,
    VelSysCfgIndexedPropertyWlanAvailableBssid = 0x0D147000
};

typedef int32_t VelSysCfgFilterProperty;
enum {
    VelSysCfgFilterPropertyIsDevice = 0x01001000,
    VelSysCfgFilterPropertyConnectsToBusType = 0x01002000,
    VelSysCfgFilterPropertyVendorId = 0x01003000,
    VelSysCfgFilterPropertyProductId = 0x01005000,
    VelSysCfgFilterPropertySerialNumber = 0x01007000,
    VelSysCfgFilterPropertyIsVelProduct = 0x01008000,
    VelSysCfgFilterPropertyIsSimulated = 0x01009000,
    VelSysCfgFilterPropertyConnectsToLinkName = 0x0100A000,
    VelSysCfgFilterPropertySlotNumber = 0x0100B000,
    VelSysCfgFilterPropertyResourceName = 0x0101D000,
    VelSysCfgFilterPropertyExpertName = 0x0101E000,
    VelSysCfgFilterPropertyUserAlias = 0x0101F000,
    VelSysCfgFilterPropertySupportsCalibration = 0x01020000,
    VelSysCfgFilterPropertyHasDriver = 0x01023000,
    VelSysCfgFilterPropertyIsPresent = 0x01024000,
    VelSysCfgFilterPropertyProvidesBusType = 0x01026000,
    VelSysCfgFilterPropertyProvidesLinkName = 0x01027000,
    VelSysCfgFilterPropertyIsChassis = 0x01028000,
    VelSysCfgFilterPropertyServiceType = 0x0103A000,
    VelSysCfgFilterPropertySupportsFirmwareUpdate = 0x0104A000
};

typedef int32_t VelSysCfgSystemProperty;
enum {
    VelSysCfgSystemPropertyDnsServer = 0x01028003,
    VelSysCfgSystemPropertyGateway = 0x01028006,
    VelSysCfgSystemPropertyHostname = 0x01028007,
    VelSysCfgSystemPropertyIpAddress = 0x01028008,
    VelSysCfgSystemPropertyIpAddressMode = 0x01028009,
    VelSysCfgSystemPropertyIsDst = 0x0102800A,
    VelSysCfgSystemPropertyIsRestartProtected = 0x01028011,
    VelSysCfgSystemPropertyHaltOnError = 0x01028012,
    VelSysCfgSystemPropertySystemComment = 0x01028019,
    VelSysCfgSystemPropertySubnetMask = 0x0102801B,
    VelSysCfgSystemPropertyRepositoryLocation = 0x0102801C,
    VelSysCfgSystemPropertyAutoRestartTimeout = 0x0102801D,
    VelSysCfgSystemPropertySystemResourceHandle = 0x0102801E,
    VelSysCfgSystemPropertyInstalledApiVersion = 0x0102801F,
    VelSysCfgSystemPropertyOperatingSystemVersion = 0x0104F000,
    VelSysCfgSystemPropertyOperatingSystemDescription = 0x01050000,
    VelSysCfgSystemPropertyPrimaryDiskTotal = 0x0D122000,
    VelSysCfgSystemPropertyPrimaryDiskFree = 0x0D123000,
    VelSysCfgSystemPropertyMemoryPhysTotal = 0x0D150000,
    VelSysCfgSystemPropertyMemoryPhysFree = 0x0D151000,
    VelSysCfgSystemPropertyMemoryLargestBlock = 0x0D152000,
    VelSysCfgSystemPropertyMemoryVirtTotal = 0x0D153000,
    VelSysCfgSystemPropertyMemoryVirtFree = 0x0D154000,
    VelSysCfgSystemPropertyImageDescription = 0x0D159000,
    VelSysCfgSystemPropertyImageId = 0x0D15A000,
    VelSysCfgSystemPropertyImageTitle = 0x0D15B000,
    VelSysCfgSystemPropertyImageVersion = 0x0D15C000
};

/* The expert that serves PXI chassis, by the name FindHardware takes. */
#define VelSysCfgExpertPxi "vel-pxi"

/* Properties of the PXI expert (VelSysCfgExpertPxi). */
typedef int32_t VelSysCfgPxiProperty;
enum {
    VelSysCfgPxiPropertyPxiChassisNumber = 0x0B004000,
    VelSysCfgPxiPropertyFanMode = 0x0B100000,    /* VelSysCfgPxiFanModes */
    VelSysCfgPxiPropertyFanUserRpm = 0x0B101000, /* 32-bit, revolutions per minute */
    /* Read-only, unsigned 32-bit: the range that the user fan speed must lie in. */
    VelSysCfgPxiPropertyFanUserRpmMinimum = 0x0B102000,
    VelSysCfgPxiPropertyFanUserRpmMaximum = 0x0B103000,
    /* Read-only, 32-bit boolean: in Safe Manual mode a temperature sensor is past
     * its upper limit and the chassis runs its fans at full speed. */
    VelSysCfgPxiPropertyFanFullSpeedActive = 0x0B104000
};

typedef int32_t VelSysCfgPxiFanModes;
enum { VelSysCfgPxiFanModesAuto = 1, VelSysCfgPxiFanModesSafeManual = 2 };

/* ---- Exports ------------------------------------------------------------ */

#include "velsyscfg_exports.h"

#define VELSYSCFG_DECLARE_EXPORT(name, need, form, params, args) VELSYSCFG_API VelSysCfgStatus name params;
VELSYSCFG_EXPORTS(VELSYSCFG_DECLARE_EXPORT)
#undef VELSYSCFG_DECLARE_EXPORT

/* The variadic property setters: one value of the property's type follows
 * propertyID.  They belong to the binding layer, which forwards them to the
 * exports of the same name ending in V; the service does not export them. */
VelSysCfgStatus VelSysCfgSetResourceProperty(VelSysCfgResourceHandle resourceHandle,
                                             VelSysCfgResourceProperty propertyID, ...);
VelSysCfgStatus VelSysCfgSetSystemProperty(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                           ...);
VelSysCfgStatus VelSysCfgSetFilterProperty(VelSysCfgFilterHandle filterHandle, VelSysCfgFilterProperty propertyID, ...);

#ifdef __cplusplus
}
#endif

#endif
