// Configuration files and hardware reports.
#include <algorithm>
#include <cstring>

#include "files.h"
#include "operations.h"
#include "status.h"

namespace velsyscfg::impl {

// ---- Configuration files and reports --------------------------------------------------------

VelSysCfgStatus VelSysCfgExportConfiguration(VelSysCfgSessionHandle sessionHandle, const char *destinationFile,
                                             const char *expertNames, VelSysCfgBool overwriteIfExists) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    // An empty path is refused together with a null one, before any export work starts.
    if (!destinationFile || !*destinationFile) return nullArgument("destinationFile");
    std::vector<std::string> experts;
    // Only negative statuses are errors and end the operation; a positive one lets it carry on.
    if (VelSysCfgStatus st = parseExperts(*s->system, expertNames, experts); st < 0) return st;
    std::string text;
    // The whole text is built in memory before the destination is touched, so a failed export
    // leaves an existing file as it was.
    if (VelSysCfgStatus st = exportConfiguration(*s->system, experts, text); st < 0) return st;
    return writeFileAtomically(destinationFile, text, overwriteIfExists != VelSysCfgBoolFalse);
}

VelSysCfgStatus VelSysCfgImportConfiguration(VelSysCfgSessionHandle sessionHandle, const char *sourceFile,
                                             const char *expertNames, VelSysCfgImportMode importMode,
                                             char **detailedResult) {
    // Cleared before the first check, so an early return hands the caller null and not a stale
    // pointer. The template argument is spelled out because nullptr alone would deduce a type
    // other than char*.
    setOut<char *>(detailedResult, nullptr);
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    if (!sourceFile || !*sourceFile) return nullArgument("sourceFile");
    // Checked here because the call below only compares with Replace: any other number would pass
    // silently as a merge.
    if (importMode != VelSysCfgImportMerge && importMode != VelSysCfgImportReplace)
        return fail(VelSysCfg_InvalidArgument, "importMode " + std::to_string(importMode) + " is not an import mode");
    std::vector<std::string> experts;
    if (VelSysCfgStatus st = parseExperts(*s->system, expertNames, experts); st < 0) return st;
    std::string summary;
    VelSysCfgStatus st =
        importConfiguration(*s->system, sourceFile, experts, importMode == VelSysCfgImportReplace, summary);
    // The caller gets a text either way: the description of the status on failure, the summary
    // otherwise. Returns before this point leave the pointer null.
    giveString(detailedResult, st < 0 ? describeStatus(st) : summary);
    return st;
}

VelSysCfgStatus VelSysCfgGenerateOrbReport(VelSysCfgSessionHandle sessionHandle, const char *outputFilename,
                                           VelSysCfgReportType reportType, VelSysCfgBool overwrite) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    if (!outputFilename || !*outputFilename) return nullArgument("outputFilename");
    // As with the import mode, an unknown number would otherwise pass for the text format, since
    // only Toml is compared below.
    if (reportType != VelSysCfgReportText && reportType != VelSysCfgReportToml)
        return fail(VelSysCfg_InvalidArgument, "reportType " + std::to_string(reportType) + " is not a report type");
    std::string text;
    // Takes no list of experts, unlike the export. The report too is complete in memory before the
    // file is written.
    if (VelSysCfgStatus st = hardwareReport(*s->system, reportType == VelSysCfgReportToml, text); st < 0) return st;
    return writeFileAtomically(outputFilename, text, overwrite != VelSysCfgBoolFalse);
}

}  // namespace velsyscfg::impl
