#include "library_errors.hpp"

#include "quornrte.h"
#include "symbols.hpp"

#include <cctype>
#include <deque>
#include <mutex>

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
        // A line that ends in ": <number>" reads words first, code last.
        std::string shown;
        const std::string tail = ": " + it->number;
        if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            shown = line.substr(0, line.size() - it->number.size()) + it->description + " (" + it->number + ")";
        else
            shown = line + ": " + it->description;
        g_notes.erase(std::next(it).base());
        return shown;
    }
    return line;
}

std::string libraryErrorText(int status) {
    std::lock_guard lock(g_mutex);
    const std::string number = std::to_string(status);
    for (auto it = g_notes.rbegin(); it != g_notes.rend(); ++it)
        if (it->number == number) return it->description;
    return {};
}

std::string operationWords(std::string_view symbol) {
    // The words belong to whoever knows the operations: the library that
    // made the report, linked into the program, offers them.
    auto words = reinterpret_cast<QuornOperationWordsFunction>(findProgramEntry(QUORN_OPERATION_WORDS));
    std::string name(symbol);
    char text[256] = {};
    if (words != nullptr && words(name.c_str(), text, sizeof text) == 1) {
        text[sizeof text - 1] = '\0';
        return text;
    }
    return name;
}

}  // namespace quornrte
