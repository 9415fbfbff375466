// The text of a library-error report, and the service's operations in the
// operator's words for the run-time's status line: this layer knows the
// names (the VelSysCfg prefix, the _UP_ prefix of its protected entry
// points, the va_list forms of the setters), so the words live here and the
// run-time asks for them by name.  Both sit in the one file that every
// program with protected entry points links.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library_names.h"
#include "loader.h"
#include "reporting.h"
#include "velsyscfg_library.h"

namespace velsyscfg {

// Looked up afresh every time, so a run-time loaded later is used from then
// on; find_loaded_module never loads it, and its reference is given back.
char *GetQuornThreadLocalErrorStringBufferIfAvailable() {
    // Per thread: entry points may be called from several threads, and one
    // shared unguarded buffer would let two descriptions overwrite each other.
    static thread_local char buffer[errorStringBufferSize];
    char *chosen = nullptr;
    if (!RuntimeWanted.load(std::memory_order_acquire)) return buffer;
    if (os::Module runtime = os::find_loaded_module(names::runtime)) {
        using BufferFunction = char *(*)();
        auto runtimeBuffer = reinterpret_cast<BufferFunction>(os::find_export(runtime, names::error_string_buffer));
        if (runtimeBuffer != nullptr) chosen = runtimeBuffer();
        os::release_loaded_module(runtime);
    }
    // A run-time that offers the entry but no buffer gets ours instead.
    return chosen != nullptr ? chosen : buffer;
}

namespace {

// What this layer says of the statuses it answers by itself, for when no
// service library is there to describe them.
struct StatusWords {
    VelSysCfgStatus status;
    const char *format;  // %s: the service library's file name
};
constexpr StatusWords statusWords[] = {
    {VelSysCfg_SysConfigAPINotInstalled,
     "the system-configuration service library %s is not installed (" VELSYSCFG_SIMULATOR_HINT ")"},
    {VelSysCfg_NotImplemented, "the system-configuration service library %s lacks an operation this program needs"},
    {VelSysCfg_Unexpected, "the system-configuration service library %s could not be loaded: an unexpected failure"},
    {VelSysCfg_NullPointer, "a required handle or pointer argument is null"},
};

}  // namespace

std::string status_text(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status) {
    std::string text;
    char *detailedDescription = nullptr;
    if (VelSysCfgGetStatusDescription(sessionHandle, status, &detailedDescription) >= 0 &&
        detailedDescription != nullptr) {
        text = detailedDescription;
        (void)VelSysCfgFreeDetailedString(detailedDescription);
        return text;
    }
    if (detailedDescription != nullptr) (void)VelSysCfgFreeDetailedString(detailedDescription);
    for (const StatusWords &own : statusWords)
        if (own.status == status) {
            std::string words = own.format;
            if (size_t at = words.find("%s"); at != std::string::npos) words.replace(at, 2, names::service);
            return words;
        }
    return text;
}

char *VelSysCfgGetStatusDescription_Quorn(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status) {
    char *buffer = GetQuornThreadLocalErrorStringBufferIfAvailable();
    // A failed lookup must not let the last report's description pass for
    // this one's: the buffer then holds this layer's words or nothing.
    std::string text;
    try {
        text = status_text(sessionHandle, status);
    } catch (...) {
    }
    std::strncpy(buffer, text.c_str(), errorStringBufferSize - 1);
    buffer[errorStringBufferSize - 1] = '\0';
    return buffer;
}

}  // namespace velsyscfg

namespace velsyscfg {
namespace {

constexpr std::string_view servicePrefix = "VelSysCfg";
constexpr std::string_view protectedPrefix = "_UP_";

// Operations whose name does not read as a verb and what it acts on.
const std::pair<std::string_view, std::string_view> operationOwnWords[] = {
    {"NextResource", "Getting the next resource"},
    {"NextSystemInfo", "Getting the next system"},
    {"NextExpertInfo", "Getting the next expert"},
    {"NextComponentInfo", "Getting the next software component"},
    {"NextSoftwareSet", "Getting the next software set"},
    {"NextDependencyInfo", "Getting the next dependency"},
    {"SelfTestHardware", "Self-testing hardware"},
    {"SelfCalibrateHardware", "Self-calibrating hardware"},
    {"TimestampFromValues", "Making a time stamp from values"},
    {"ValuesFromTimestamp", "Reading the values of a time stamp"},
    {"InstallUninstallComponents", "Installing and uninstalling components"},
    {"ResetEnumeratorGetCount", "Resetting an enumeration"},
};

bool vowel(char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; }

// ASCII only: <cctype> follows the locale a program sets, and in Turkish
// "I" has no lower case of one byte.
bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool asciiLower(char c) { return c >= 'a' && c <= 'z'; }
char toAsciiLower(char c) { return asciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// "Save" -> "Saving", "Get" -> "Getting", "Find" -> "Finding".
std::string gerund(std::string verb) {
    size_t n = verb.size();
    if (n >= 2 && verb[n - 1] == 'e' && verb[n - 2] != 'e') return verb.substr(0, n - 1) + "ing";
    if (n >= 3 && !vowel(verb[n - 1]) && std::string_view("wxy").find(verb[n - 1]) == std::string_view::npos &&
        vowel(verb[n - 2]) && !vowel(toAsciiLower(verb[n - 3])))
        return verb + verb[n - 1] + "ing";
    return verb + "ing";
}

}  // namespace

// "VelSysCfgSaveResourceChanges" or "_UP_VelSysCfgSaveResourceChanges" as
// "Saving resource changes"; empty for a name that is not an operation.
std::string operation_words(std::string_view name) {
    if (name.substr(0, protectedPrefix.size()) == protectedPrefix) name.remove_prefix(protectedPrefix.size());
    if (name.substr(0, servicePrefix.size()) != servicePrefix || name.size() == servicePrefix.size()) return {};
    name.remove_prefix(servicePrefix.size());
    // The va_list form of a setter is the same operation.
    if (name.size() > 1 && name.back() == 'V' && asciiLower(name[name.size() - 2])) name.remove_suffix(1);
    for (const auto &[operation, words] : operationOwnWords)
        if (name == operation) return std::string(words);
    std::vector<std::string> words;
    for (char c : name) {
        if (asciiUpper(c) || words.empty()) words.emplace_back();
        words.back() += c;
    }
    std::string out = gerund(words.front());
    for (size_t i = 1; i < words.size(); ++i) {
        std::string w = words[i];
        w[0] = toAsciiLower(w[0]);
        out += " " + w;
    }
    return out;
}

}  // namespace velsyscfg

extern "C" int QuornOperationWords(const char *function, char *words, int size) {
    if (function == nullptr || words == nullptr || size <= 0) return 0;
    try {
        std::string text = velsyscfg::operation_words(function);
        if (text.empty()) return 0;
        size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(words, text.data(), n);
        words[n] = '\0';
        return 1;
    } catch (...) {
        return 0;
    }
}
