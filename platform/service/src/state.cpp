// Durable settings: one small TOML file per resource in the state
// directory.  A save writes a temporary file, syncs it, renames it over the
// old one and syncs the directory, all under an exclusive lock on the key's
// lock file, so a crash leaves the old file or the new one and two programs
// saving at once both keep their changes.  Readers take no file lock: a
// rename is atomic, so they always see one whole file.
//
// Every file is opened relative to the state directory's descriptor and
// never through a symbolic link; the directory itself is used only when the
// user alone can write to it.
#include <algorithm>
#include <ctime>
#include <sstream>

#include <toml++/toml.h>

#include "service.h"
#include "toml_text.h"

namespace velsyscfg {
namespace {

constexpr int64_t kFormat = 1;

// The keys the service writes and the type each must have; a file with
// another type under one of them was not written by the service and is set
// aside.  Other keys (from a later version) may hold a number or a text.
struct KnownKey {
    const char *name;
    bool text;
};
constexpr KnownKey kKnownKeys[] = {{"fan_mode", false}, {"fan_user_rpm", false}, {"name", true}, {"comment", true}};

// Time stamps in UTC: for log lines, and compact for file names.
std::string utcStamp(bool compact) {
    std::tm tm = os::utcNow();
    char buf[32];
    std::strftime(buf, sizeof buf, compact ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string fileOf(const std::string &key) { return key + ".toml"; }
std::string tempOf(const std::string &key) { return key + ".toml.tmp"; }

}  // namespace

bool parseStateFile(std::string_view text, StateMap &out, std::string &error) {
    out.clear();
    if (text.size() > kMaxStateFileBytes) {
        error = "the file is larger than " + vantelo::describeSize(kMaxStateFileBytes);
        return false;
    }
    if (!vantelo::checkTomlNesting(text, error)) return false;
    try {
        toml::table t = toml::parse(text);
        auto where = [](const toml::node &n) { return "line " + std::to_string(n.source().begin.line) + ": "; };
        bool hasFormat = false;
        for (const auto &[k, v] : t) {
            std::string key(k.str());
            const auto *known = std::find_if(std::begin(kKnownKeys), std::end(kKnownKeys),
                                             [&](const KnownKey &r) { return key == r.name; });
            bool isKnown = known != std::end(kKnownKeys);
            bool textOk = v.is_string() && v.value<std::string>()->size() <= kMaxText;
            if (key == "format") {
                if (!v.is_integer() || *v.value<int64_t>() != kFormat) return error = where(v) + "format must be 1", false;
                hasFormat = true;
            } else if (isKnown && known->text && !textOk) {
                return error = where(v) + key + " must be a text of at most 255 characters", false;
            } else if (isKnown && !known->text && !v.is_integer()) {
                return error = where(v) + key + " must be a whole number", false;
            } else if (v.is_integer()) {
                out[key] = *v.value<int64_t>();
            } else if (textOk) {
                out[key] = *v.value<std::string>();
            } else {
                return error = where(v) + key + " must be a whole number or a text of at most 255 characters", false;
            }
        }
        if (!hasFormat) return error = "the format line is missing", false;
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
    os << "# Settings committed through the system-configuration service.\n";
    writeToml(os, t) << '\n';
    return os.str();
}

std::string StateStore::pathFor(const std::string &key) const { return dir_ + "/" + fileOf(key); }

StateStore::Entry &StateStore::entry(const std::string &key) {
    std::lock_guard lock(entriesMutex_);
    auto &e = entries_[key];
    if (!e) e = std::make_unique<Entry>();
    return *e;
}

VelSysCfgStatus StateStore::directory(bool create, os::Handle &dir) {
    dir = os::kNoHandle;
    if (dir_.empty())
        return fail(VelSysCfg_StateStoreFailed, "no state directory: set VELSYSCFG_STATE_DIR, XDG_STATE_HOME or HOME");
    // Once open, the descriptor stays for the store's life: every later call
    // takes it without a lock.
    if ((dir = dirHandle_.load(std::memory_order_acquire)) != os::kNoHandle) return VelSysCfg_OK;
    std::lock_guard lock(dirMutex_);
    if (!dirFile_.isOpen()) {
        std::string error;
        switch (os::openStateDir(dir_, create, dirFile_, error)) {
        case os::DirStatus::Ok: break;
        case os::DirStatus::Missing: return VelSysCfg_OK;
        case os::DirStatus::Refused: return fail(VelSysCfg_StateStoreFailed, error);
        }
        dirHandle_.store(dirFile_.get(), std::memory_order_release);
    }
    dir = dirFile_.get();
    return VelSysCfg_OK;
}

void StateStore::logAt(os::Handle dir, const std::string &line) {
    os::appendAt(dir, "velsyscfg.log", utcStamp(false) + " [" + std::to_string(os::processId()) + "] " + line + "\n");
}

void StateStore::log(const std::string &line) {
    os::Handle dir;
    if (directory(true, dir) < 0 || dir == os::kNoHandle) return;
    logAt(dir, line);
}

VelSysCfgStatus StateStore::setAside(Entry &e, const std::string &key, os::Handle dir, const std::string &problem) {
    std::string path = pathFor(key);
    std::string base = fileOf(key) + ".corrupt-" + utcStamp(true) + "-" + std::to_string(os::processId());
    std::string chosen, error;
    if (!os::moveAsideAt(dir, fileOf(key), base, chosen, error)) {
        logAt(dir, path + " could not be read (" + problem + ") and could not be kept aside: " + error);
        return fail(VelSysCfg_StateStoreFailed, path + " could not be read and could not be kept aside; nothing was changed");
    }
    (void)os::syncDir(dir, error);
    logAt(dir, path + " could not be read (" + problem + "); kept as " + dir_ + "/" + chosen + "; using the defaults");
    e.known = true;
    e.exists = false;
    return VelSysCfg_OK;
}

VelSysCfgStatus StateStore::current(Entry &e, const std::string &key, os::Handle dir, bool &changed) {
    std::string name = fileOf(key), error;
    os::FileIdentity id;
    bool exists = false;
    if (dir != os::kNoHandle && !os::identityAt(dir, name, id, exists, error))
        return fail(VelSysCfg_StateStoreFailed, "cannot read " + pathFor(key) + ": " + error);
    changed = !(e.known && exists == e.exists && (!exists || (e.file.isOpen() && id == e.id)));
    if (!changed) return VelSysCfg_OK;
    e.known = e.exists = false;
    e.values.clear();
    e.file.reset();
    if (exists) {
        std::string text;
        os::File kept;
        auto st = os::readAt(dir, name, kMaxStateFileBytes, text, error, kept, id);
        if (st == vantelo::ReadStatus::Failed)
            return fail(VelSysCfg_StateStoreFailed, "cannot read " + pathFor(key) + ": " + error);
        if (st != vantelo::ReadStatus::NotFound) {
            if (st != vantelo::ReadStatus::Ok || !parseStateFile(text, e.values, error)) {
                e.values.clear();
                return setAside(e, key, dir, error);
            }
            e.file = std::move(kept);
            e.id = id;
            e.exists = true;
        }
    }
    e.known = true;
    return VelSysCfg_OK;
}

VelSysCfgStatus StateStore::read(const std::string &key, StateMap &values, bool &changed) {
    changed = true;
    values.clear();
    if (backend) return backend->read(key, values);
    if (dir_.empty()) return VelSysCfg_OK;
    // A directory that cannot be used (not one, or not private) holds no
    // saved settings: the resource shows its defaults, and a save says why
    // it cannot be stored.
    os::Handle dir;
    if (directory(false, dir) < 0) dir = os::kNoHandle;
    Entry &e = entry(key);
    std::lock_guard lock(e.m);
    if (VelSysCfgStatus st = current(e, key, dir, changed); st < 0) return st;
    values = e.values;
    return VelSysCfg_OK;
}

VelSysCfgStatus StateStore::update(const std::string &key, const std::function<void(StateMap &)> &change) {
    return update(std::vector<StateChange>{{key, change}});
}

VelSysCfgStatus StateStore::update(std::vector<StateChange> changes) {
    if (backend) return backend->update(changes);
    os::Handle dir;
    if (VelSysCfgStatus st = directory(true, dir); st < 0) return st;
    // Always the same order, in this process and among processes, so that
    // saves of several keys cannot deadlock.
    std::sort(changes.begin(), changes.end(), [](const StateChange &a, const StateChange &b) { return a.key < b.key; });
    const size_t n = changes.size();
    std::vector<Entry *> es;
    std::vector<std::unique_lock<std::mutex>> held;
    for (const auto &c : changes) {
        es.push_back(&entry(c.key));
        held.emplace_back(es.back()->m);
    }
    struct FileLocks {
        std::vector<os::Handle> taken;
        ~FileLocks() {
            for (os::Handle h : taken) os::unlock(h);
        }
    } locks;
    std::string error;
    for (size_t i = 0; i < n; ++i) {
        Entry &e = *es[i];
        if ((!e.lock.isOpen() && !os::openLockFile(dir, changes[i].key + ".lock", e.lock, error)) ||
            !os::lockExclusive(e.lock.get(), error))
            return fail(VelSysCfg_StateStoreFailed, "cannot lock " + pathFor(changes[i].key) + ": " + error);
        locks.taken.push_back(e.lock.get());
    }

    std::vector<StateMap> next(n);
    for (size_t i = 0; i < n; ++i) {
        bool changed;
        if (VelSysCfgStatus st = current(*es[i], changes[i].key, dir, changed); st < 0) return st;
        next[i] = es[i]->values;
        changes[i].change(next[i]);
    }
    std::vector<os::File> written(n);
    for (size_t i = 0; i < n; ++i) {
        if (!os::writeSyncedAt(dir, tempOf(changes[i].key), formatStateFile(next[i]), written[i], error)) {
            for (size_t j = 0; j < i; ++j) os::removeAt(dir, tempOf(changes[j].key));
            return fail(VelSysCfg_StateStoreFailed, "cannot save " + pathFor(changes[i].key) + ": " + error);
        }
    }
    std::string stored;
    for (size_t i = 0; i < n; ++i) {
        Entry &e = *es[i];
        if (!os::renameAt(dir, tempOf(changes[i].key), fileOf(changes[i].key), error)) {
            for (size_t j = i; j < n; ++j) os::removeAt(dir, tempOf(changes[j].key));
            return fail(VelSysCfg_StateStoreFailed,
                        "cannot save " + pathFor(changes[i].key) + ": " + error +
                            (stored.empty() ? std::string() : "; already stored: " + stored + "; the others are unchanged"));
        }
        stored += (stored.empty() ? "" : ", ") + pathFor(changes[i].key);
        e.file = std::move(written[i]);
        e.known = e.exists = os::identityOf(e.file.get(), e.id);
        e.values = std::move(next[i]);
    }
    if (!os::syncDir(dir, error)) return fail(VelSysCfg_StateStoreFailed, "cannot sync the state directory " + dir_);
    return VelSysCfg_OK;
}

}  // namespace velsyscfg
