#include "library_errors.hpp"

#include <cctype>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace quornrte {
namespace {

struct Note {
    std::string number;  // the status as the program prints it (%d)
    std::string description;
};

// A few are enough: a line follows its report within the same callback.
constexpr size_t kMaxNotes = 16;

std::mutex g_mutex;
std::deque<Note> g_notes;

// `number` stands in `line` as a whole number, not as part of a longer one.
bool namesNumber(const std::string &line, const std::string &number) {
    for (size_t at = line.find(number); at != std::string::npos; at = line.find(number, at + 1)) {
        bool before = at > 0 && (std::isdigit(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '-');
        size_t end = at + number.size();
        bool after = end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]));
        if (!before && !after) return true;
    }
    return false;
}

constexpr std::string_view kServicePrefix = "VelSysCfg";
constexpr std::string_view kProtectedPrefix = "_UP_";

// Operations whose name does not read as a verb and what it acts on.
const std::pair<std::string_view, std::string_view> kOwnWords[] = {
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

// ASCII only: <cctype> follows the locale a GUI sets, and in Turkish "I"
// has no lower case of one byte.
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

void noteLibraryError(int status, const std::string &description) {
    if (description.empty()) return;
    std::lock_guard lock(g_mutex);
    if (g_notes.size() >= kMaxNotes) g_notes.pop_front();
    g_notes.push_back({std::to_string(status), description});
}

std::string withLibraryError(const std::string &line) {
    std::lock_guard lock(g_mutex);
    for (auto it = g_notes.rbegin(); it != g_notes.rend(); ++it) {
        if (!namesNumber(line, it->number)) continue;
        std::string shown = line + ": " + it->description;
        g_notes.erase(std::next(it).base());
        return shown;
    }
    return line;
}

std::string operationWords(std::string_view symbol) {
    std::string_view name = symbol;
    if (name.substr(0, kProtectedPrefix.size()) == kProtectedPrefix) name.remove_prefix(kProtectedPrefix.size());
    if (name.substr(0, kServicePrefix.size()) != kServicePrefix || name.size() == kServicePrefix.size())
        return std::string(symbol);
    name.remove_prefix(kServicePrefix.size());
    // The va_list form of a setter is the same operation.
    if (name.size() > 1 && name.back() == 'V' && asciiLower(name[name.size() - 2]))
        name.remove_suffix(1);
    for (const auto &[operation, words] : kOwnWords)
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

}  // namespace quornrte
