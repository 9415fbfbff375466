// Durable settings: one small TOML file per resource in the state
// directory.  A save writes a temporary file, syncs it, renames it over the
// old one and syncs the directory, all under an exclusive lock on the key's
// lock file, so a crash leaves the old file or the new one and two programs
// saving at once both keep their changes.  Readers take no lock: a rename is
// atomic, so they always see one whole file.
#include <cstring>
#include <ctime>
#include <sstream>

#include <toml++/toml.h>

#include "os.h"
#include "service.h"

namespace velsyscfg {
namespace {

constexpr int64_t kFormat = 1;

// Time stamps in UTC: for log lines, and compact for file names.
std::string utcStamp(bool compact) {
    std::tm tm = os::utcTime(std::time(nullptr));
    char buf[32];
    if (compact)
        std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    else
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

bool parseStateFile(std::string_view text, StateMap &out, std::string &error) {
    out.clear();
    if (text.size() > (1u << 20)) {
        error = "the file is larger than any state file";
        return false;
    }
    try {
        toml::table t = toml::parse(text);
        auto where = [](const toml::node &n) {
            return "line " + std::to_string(n.source().begin.line) + ": ";
        };
        bool hasFormat = false;
        for (const auto &[k, v] : t) {
            std::string key(k.str());
            if (key == "format") {
                if (!v.is_integer() || *v.value<int64_t>() != kFormat) {
                    error = where(v) + "format must be 1";
                    return false;
                }
                hasFormat = true;
            } else if (v.is_integer()) {
                out[key] = *v.value<int64_t>();
            } else if (v.is_string() && v.value<std::string>()->size() <= kMaxText) {
                out[key] = *v.value<std::string>();
            } else {
                error = where(v) + key + " must be a whole number or a text of at most 255 characters";
                return false;
            }
        }
        if (!hasFormat) {
            error = "the format line is missing";
            return false;
        }
        return true;
    } catch (const toml::parse_error &e) {
        error = "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
}

std::string formatStateFile(const StateMap &values) {
    toml::table t;
    t.insert("format", kFormat);
    for (const auto &[k, v] : values)
        std::visit([&, key = k](const auto &x) { t.insert(key, x); }, v);
    std::ostringstream os;
    os << "# Settings committed through the system-configuration service.\n" << t << '\n';
    return os.str();
}

std::string defaultStateDir() {
    std::string chosen = os::stateDirectoryOverride();
    return chosen.empty() ? os::defaultStateDirectory() : chosen;
}

std::string StateStore::pathFor(const std::string &key) const { return dir_ + "/" + key + ".toml"; }

VelSysCfgStatus StateStore::ensureDir() {
    if (dir_.empty())
        return fail(VelSysCfg_StateStoreFailed, "no state directory: set VELSYSCFG_STATE_DIR, XDG_STATE_HOME or HOME");
    // Each missing level private to the user.
    std::string error;
    if (!os::makeDirectories(dir_, error)) return fail(VelSysCfg_StateStoreFailed, "the state directory: " + error);
    return VelSysCfg_OK;
}

void StateStore::log(const std::string &line) {
    if (dir_.empty() || ensureDir() < 0) return;
    os::appendLine(dir_ + "/velsyscfg.log", utcStamp(false) + " [" + std::to_string(os::processId()) + "] " + line + "\n");
}

void StateStore::setAside(const std::string &key, const std::string &problem) {
    std::string path = pathFor(key);
    std::string aside = path + ".corrupt-" + utcStamp(true) + "-" + std::to_string(os::processId());
    // Never replaces an existing file, so an earlier copy is never lost.
    std::string target = aside;
    std::string error;
    bool exists = false;
    for (int n = 1; !os::moveNoReplace(path, target, exists, error); ++n) {
        if (!exists || n > 1000) {
            log(path + " could not be read (" + problem + ") and could not be kept aside: " + error);
            throw std::runtime_error("cannot set the state file aside");
        }
        target = aside + "-" + std::to_string(n);
    }
    os::syncDirectory(dir_);
    log(path + " could not be read (" + problem + "); kept as " + target + "; using the defaults");
}

VelSysCfgStatus StateStore::load(const std::string &key, StateMap &values, FileId &id) {
    values.clear();
    id = {};
    std::string path = pathFor(key);
    std::string text, error;
    bool absent = false;
    // Far larger than any state file: the parser refuses what is cut there.
    if (!os::readFile(path, 1u << 20, text, id, absent, error)) return fail(VelSysCfg_StateStoreFailed, error);
    if (absent) return VelSysCfg_OK;
    std::string problem;
    if (!parseStateFile(text, values, problem)) {
        values.clear();
        id = {};
        try {
            setAside(key, problem);
        } catch (const std::runtime_error &) {
            return fail(VelSysCfg_StateStoreFailed,
                        path + " could not be read and could not be kept aside; nothing was changed");
        }
        return VelSysCfg_OK;
    }
    return VelSysCfg_OK;
}

VelSysCfgStatus StateStore::read(const std::string &key, StateMap &values, bool &changed) {
    std::lock_guard lock(m_);
    changed = true;
    values.clear();
    if (dir_.empty()) return VelSysCfg_OK;
    std::string path = pathFor(key);
    FileId now = os::fileId(path);
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second.id == now) {
        values = it->second.values;
        changed = false;
        return VelSysCfg_OK;
    }
    if (now == FileId{}) {
        cache_[key] = Cached{};
        return VelSysCfg_OK;
    }
    FileId id;
    VelSysCfgStatus st2 = load(key, values, id);
    if (st2 < 0) return st2;
    cache_[key] = Cached{id, values};
    return VelSysCfg_OK;
}

VelSysCfgStatus StateStore::update(const std::string &key, const std::function<void(StateMap &)> &change) {
    std::lock_guard lock(m_);
    if (VelSysCfgStatus st = ensureDir(); st < 0) return st;
    std::string path = pathFor(key);
    std::string error;
    os::FileLock fileLock;
    if (!fileLock.lock(dir_ + "/" + key + ".lock", error))
        return fail(VelSysCfg_StateStoreFailed, "cannot lock " + path + ": " + error);

    StateMap values;
    FileId id;
    if (VelSysCfgStatus st = load(key, values, id); st < 0) return st;

    // Temporary files of saves that were killed half-way; no one else can be
    // writing one now, since the lock is ours.
    os::removeFilesStartingWith(dir_, key + ".toml.tmp-");

    change(values);
    std::string text = formatStateFile(values);
    std::string tmp = path + ".tmp-" + std::to_string(os::processId());
    if (!os::writeFileSynced(tmp, text, false, true, error)) return fail(VelSysCfg_StateStoreFailed, error);
    if (!os::replaceFile(tmp, path, error)) {
        os::removeFile(tmp);
        return fail(VelSysCfg_StateStoreFailed, error);
    }
    if (!os::syncDirectory(dir_)) return fail(VelSysCfg_StateStoreFailed, "cannot sync the state directory " + dir_);

    FileId now = os::fileId(path);
    cache_[key] = Cached{now, values};
    return VelSysCfg_OK;
}

}  // namespace velsyscfg
