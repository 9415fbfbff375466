#include "configuration.h"

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "os.h"
#include "vantelo/utf8_path.hpp"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr char standardInput[] = "standard input";

// A directory only this user can enter, for the files handed to the
// service, removed with them whatever happens.
class PrivateDirectory {
  public:
    PrivateDirectory() : path_(os::make_private_directory()) {}
    ~PrivateDirectory() {
        std::error_code ec;
        fs::remove_all(vantelo::pathFromUtf8(path_), ec);
    }
    PrivateDirectory(const PrivateDirectory &) = delete;
    PrivateDirectory &operator=(const PrivateDirectory &) = delete;
    std::string file(const char *name) const { return vantelo::utf8Path(vantelo::pathFromUtf8(path_) / name); }

  private:
    std::string path_;
};

void write_whole(const std::string &path, const std::string &text) {
    std::ofstream out(vantelo::pathFromUtf8(path), std::ios::binary);
    out << text;
    out.flush();
    if (!out) throw ToolError{ExitServiceFailed, "cannot write the temporary file " + path};
}

std::string text_of(const toml::table &entry, const char *key) {
    const toml::node *node = entry.get(key);
    return node != nullptr && node->is_string() ? *node->value<std::string>() : std::string();
}

// The entry whose settings are applied elsewhere: the only one, or the one
// --from names by its name or serial.
const toml::table &source_entry(const toml::array &entries, const ImportRequest &request, const std::string &shownAs) {
    std::vector<const toml::table *> tables;
    for (const toml::node &e : entries) {
        const toml::table *t = e.as_table();
        if (t == nullptr)
            throw ToolError{ExitRefused, "cannot import the configuration from " + shownAs + ": line " +
                                             std::to_string(e.source().begin.line) +
                                             ": every resource entry must be a table"};
        tables.push_back(t);
    }
    if (!request.from.empty()) {
        for (const toml::table *t : tables)
            if (text_of(*t, "name") == request.from || text_of(*t, "serial") == request.from) return *t;
        throw ToolError{ExitNoChassis, shownAs + " holds no entry named or with the serial \"" + request.from + "\""};
    }
    if (tables.size() == 1) return *tables.front();
    if (tables.empty()) throw ToolError{ExitRefused, shownAs + " holds no chassis settings"};
    std::string names;
    for (const toml::table *t : tables) names += (names.empty() ? "" : ", ") + text_of(*t, "serial");
    throw ToolError{ExitUsage, shownAs + " holds the settings of " + std::to_string(tables.size()) +
                                   " chassis; choose one with --from: " + names};
}

// The file with the entry's settings written out once for every target, by
// the target's serial: the service then checks and applies all of them or
// none, as for any file.
std::string retargeted(Service &service, const std::string &text, const ImportRequest &request,
                       const std::string &shownAs) {
    toml::table root;
    try {
        root = toml::parse(text, shownAs);
    } catch (const toml::parse_error &e) {
        throw ToolError{ExitRefused, "cannot import the configuration from " + shownAs + ": line " +
                                         std::to_string(e.source().begin.line) + ": " + std::string(e.description())};
    }
    const toml::array *entries = root["resource"].as_array();
    if (entries == nullptr) throw ToolError{ExitRefused, shownAs + " holds no chassis settings"};
    const toml::table &entry = source_entry(*entries, request, shownAs);
    std::string serial = text_of(entry, "serial");

    std::vector<int> targets;
    if (!request.to.empty()) {
        targets.push_back(service.choose(request.to));
    } else {
        std::string model = text_of(entry, "model");
        // A file exported before models were written: the chassis it came
        // from may be in this system and know its model.
        for (const ChassisInfo &c : service.chassis())
            if (model.empty() && !serial.empty() && c.serial == serial) model = c.model;
        if (model.empty())
            throw ToolError{ExitRefused, shownAs + " does not say which model " +
                                             (serial.empty() ? "its entry" : serial) +
                                             " is: export it again, or name the chassis with --to"};
        for (size_t i = 0; i < service.chassis().size(); ++i)
            if (service.chassis()[i].model == model) targets.push_back(static_cast<int>(i));
        if (targets.empty()) throw ToolError{ExitNoChassis, "no chassis of the model \"" + model + "\" in the system"};
    }

    toml::array resources;
    for (int target : targets) {
        toml::table t;
        t.insert("serial", service.chassis()[static_cast<size_t>(target)].serial);
        // The name stays the target's own and the model is the target's; every
        // other key goes on as it is, for the service to check (a mistyped
        // key is refused there, never dropped here).
        for (const auto &[key, value] : entry)
            if (key.str() != "serial" && key.str() != "name" && key.str() != "model") t.insert(key, value);
        resources.push_back(std::move(t));
    }
    toml::table out;
    if (const toml::node *format = root.get("format")) out.insert("format", *format);
    out.insert("resource", std::move(resources));
    std::ostringstream written;
    written << out << '\n';
    return written.str();
}

}  // namespace

void export_configuration(Service &service, const std::string &file, bool overwrite) {
    if (file != "-") {
        service.export_configuration(file, overwrite, file);
        return;
    }
    PrivateDirectory dir;
    std::string path = dir.file("export.toml");
    service.export_configuration(path, false, "standard output");
    std::cout << os::read_file(path);
}

void import_configuration(Service &service, const ImportRequest &request) {
    bool fromStandardInput = request.file == "-";
    std::string shownAs = fromStandardInput ? standardInput : request.file;
    bool retarget = !request.to.empty() || request.byModel;
    if (!fromStandardInput && !retarget) {
        service.import_configuration(request.file, request.replace, request.file);
        return;
    }
    std::string text = fromStandardInput ? os::read_standard_input(shownAs) : os::read_file(request.file);
    if (retarget) text = retargeted(service, text, request, shownAs);
    PrivateDirectory dir;
    std::string path = dir.file("import.toml");
    write_whole(path, text);
    service.import_configuration(path, request.replace, shownAs);
}

}  // namespace cli
