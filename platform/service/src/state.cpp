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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "vantelo/toml_input.hpp"

#include "state_store.h"
#include "status.h"
#include "toml_text.h"
#include "value.h"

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

// The longest file name that file systems hold.
constexpr size_t kMaxFileNameBytes = 255;
constexpr const char *kStoreLock = "velsyscfg.lock";

std::string describeSeconds(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f seconds", ms / 1000.0);
    return text;
}

constexpr std::string_view kStateSuffix = ".toml";
std::string fileOf(std::string_view key) {
    std::string name;
    name.reserve(key.size() + kStateSuffix.size());
    return name.append(key).append(kStateSuffix);
}
std::string tempOf(const std::string &key) { return key + ".toml.tmp"; }

}  // namespace

bool parseStateFile(std::string_view text, StateMap &out, std::string &error) {
    out.clear();
    if (text.size() > kMaxStateFileBytes) {
        error = "the file is larger than " + vantelo::describeSize(kMaxStateFileBytes);
        return false;
    }
    try {
        toml::table t;
        if (!vantelo::parseOutsideToml(text, {}, t, error)) return false;
        auto where = [](const toml::node &n) { return "line " + std::to_string(n.source().begin.line) + ": "; };
        bool hasFormat = false;
        for (const auto &[k, v] : t) {
            std::string key(k.str());
            const auto *known = std::find_if(std::begin(kKnownKeys), std::end(kKnownKeys),
                                             [&](const KnownKey &r) { return key == r.name; });
            bool isKnown = known != std::end(kKnownKeys);
            bool textOk = v.is_string() && v.value<std::string>()->size() <= kMaxText;
            if (key == "format") {
                if (!v.is_integer() || *v.value<int64_t>() != kFormat)
                    return error = where(v) + "format must be 1", false;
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
    for (const auto &[k, v] : values) std::visit([&, key = k](const auto &x) { t.insert(key, x); }, v);
    std::ostringstream os;
    os << "# Settings committed through the system-configuration service.\n";
    writeToml(os, t) << '\n';
    return os.str();
}

StateStore::StateStore(std::string dir) : dir_(std::move(dir)) {
    std::string wait = os::environment("VELSYSCFG_LOCK_WAIT");
    if (!wait.empty()) {
        char *end = nullptr;
        double seconds = std::strtod(wait.c_str(), &end);
        if (end && *end == '\0' && seconds >= 0 && seconds <= 3600) lockWaitMs_ = static_cast<int>(seconds * 1000);
    }
}

std::string StateStore::pathFor(const std::string &key) const { return dir_ + "/" + fileOf(key); }

StateStore::Entry &StateStore::entry(const std::string &key) {
    std::lock_guard lock(entriesMutex_);
    auto &e = entries_[key];
    if (!e) {
        e = std::make_unique<Entry>();
        e->legacy = legacyFor(key);
    }
    return *e;
}

namespace {

// A name the file system cannot hold was never written.
bool usableLegacyKey(const std::string &key, const std::string &legacyKey) {
    static const size_t suffix = fileOf("").size();
    return legacyKey != key && legacyKey.size() + suffix <= kMaxFileNameBytes;
}

}  // namespace

std::string StateStore::legacyFor(const std::string &key) const {
    if (!legacyKeys_.empty())
        if (auto it = legacyKeys_.find(key); it != legacyKeys_.end()) return it->second;
    std::string legacy = legacyKeyOf ? legacyKeyOf(key) : std::string();
    if (!usableLegacyKey(key, legacy)) legacy.clear();
    return legacy;
}

void StateStore::addLegacyKey(const std::string &key, const std::string &legacyKey) {
    std::string legacy = usableLegacyKey(key, legacyKey) ? legacyKey : std::string();
    Entry *e = nullptr;
    {
        std::lock_guard lock(entriesMutex_);
        legacyKeys_[key] = legacy;
        if (auto it = entries_.find(key); it != entries_.end()) e = it->second.get();
    }
    if (!e) return;
    std::lock_guard lock(e->m);
    e->legacy = legacy;
}

VelSysCfgStatus StateStore::directory(bool create, os::Handle &dir, std::string *refused) {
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
        case os::DirStatus::Ok:
            break;
        case os::DirStatus::Missing:
            return VelSysCfg_OK;
        case os::DirStatus::Refused:
            if (refused) *refused = error;
            return fail(VelSysCfg_StateStoreFailed, error);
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

void StateStore::forget(Entry &e) {
    e.file.reset();
    e.lock.reset();
    e.known = false;
    if (e.counted) {
        e.counted = false;
        keptEntries_.fetch_sub(1);
    }
}

void StateStore::kept(Entry &e) {
    if (!e.file.isOpen() && !e.lock.isOpen()) {
        if (e.counted) e.counted = false, keptEntries_.fetch_sub(1);
        return;
    }
    if (e.counted) return;
    e.counted = true;
    if (keptEntries_.fetch_add(1) + 1 <= kMaxKeptEntries) return;
    // Over the budget: close the files of others, down to half of it, so
    // that this happens once every so many new entries.  An entry in use
    // (its mutex held) is passed over; try_lock never waits, so no order of
    // mutexes is needed.
    std::lock_guard lock(entriesMutex_);
    for (auto &[key, other] : entries_) {
        if (keptEntries_.load() <= kMaxKeptEntries / 2) break;
        if (other.get() == &e || !other->counted) continue;
        std::unique_lock<std::mutex> busy(other->m, std::try_to_lock);
        if (busy.owns_lock() && other->counted) forget(*other);
    }
}

VelSysCfgStatus StateStore::lockFailed(os::LockStatus st, const std::string &path, const std::string &holder,
                                       const std::string &error) {
    if (st == os::LockStatus::Busy)
        return fail(VelSysCfg_StateLocked,
                    path + " is locked by " + (holder.empty() ? std::string("another program") : holder) +
                        ", which has not let go of it for " + describeSeconds(lockWaitMs_) +
                        "; nothing was saved. If that program is stopped, continue it (kill -CONT) or end it, "
                        "then try again");
    return fail(VelSysCfg_StateStoreFailed, "cannot lock " + path + ": " + error);
}

VelSysCfgStatus StateStore::lockStore(os::Handle dir, os::LockMode mode) {
    std::string holder, error;
    os::LockStatus st;
    if (mode == os::LockMode::Shared) {
        storeGate_.lock_shared();
        std::lock_guard lock(storeLockMutex_);
        st = storeSharers_ > 0 ? os::LockStatus::Ok
                               : os::lockAt(dir, kStoreLock, storeLock_, mode, lockWaitMs_, holder, error);
        if (st == os::LockStatus::Ok) {
            ++storeSharers_;
            return VelSysCfg_OK;
        }
        storeGate_.unlock_shared();
    } else {
        storeGate_.lock();
        st = os::lockAt(dir, kStoreLock, storeLock_, mode, lockWaitMs_, holder, error);
        if (st == os::LockStatus::Ok) return VelSysCfg_OK;
        storeGate_.unlock();
    }
    return lockFailed(st, dir_ + "/" + kStoreLock, holder, error);
}

void StateStore::unlockStore(os::LockMode mode) {
    if (mode == os::LockMode::Shared) {
        {
            std::lock_guard lock(storeLockMutex_);
            if (--storeSharers_ == 0) os::unlock(storeLock_.get());
        }
        storeGate_.unlock_shared();
    } else {
        os::unlock(storeLock_.get());
        storeGate_.unlock();
    }
}

VelSysCfgStatus StateStore::lockKey(Entry &e, const std::string &key, os::Handle dir) {
    if (VelSysCfgStatus st = lockStore(dir, os::LockMode::Shared); st < 0) return st;
    std::string holder, error;
    os::LockStatus st = os::lockAt(dir, key + ".lock", e.lock, os::LockMode::Exclusive, lockWaitMs_, holder, error);
    if (st == os::LockStatus::Ok) return VelSysCfg_OK;
    unlockStore(os::LockMode::Shared);
    return lockFailed(st, dir_ + "/" + key + ".lock", holder, error);
}

void StateStore::unlockKey(Entry &e) {
    os::unlock(e.lock.get());
    unlockStore(os::LockMode::Shared);
}

VelSysCfgStatus StateStore::setAside(Entry &e, const std::string &key, const std::string &name, os::Handle dir,
                                     const os::FileIdentity &judged, bool locked, const std::string &problem) {
    std::string path = dir_ + "/" + name;
    // Under the key's lock, and only if the name still leads to the file
    // that was judged: a writer may have replaced it since, and its new
    // file must not be the one moved away.
    if (!locked)
        if (VelSysCfgStatus st = lockKey(e, key, dir); st < 0)
            return fail(VelSysCfg_StateUnreadable,
                        path + " could not be read (" + problem +
                            ") and could not be locked to set it aside: " + describeStatus(st));
    struct Unlock {
        StateStore *store;
        Entry *e;
        bool locked;
        ~Unlock() {
            if (!locked) store->unlockKey(*e);
        }
    } unlockLater{this, &e, locked};
    os::FileIdentity now;
    bool exists = false;
    std::string error;
    if (!os::identityAt(dir, name, now, exists, error))
        return fail(VelSysCfg_StateUnreadable, "cannot read " + path + ": " + error);
    if (!exists || !(now == judged)) {
        e.known = false;  // replaced meanwhile: read what is there now
        return VelSysCfg_OK;
    }
    std::string base = name + ".corrupt-" + utcStamp(true) + "-" + std::to_string(os::processId());
    std::string chosen;
    if (!os::moveAsideAt(dir, name, base, chosen, error)) {
        logAt(dir, path + " could not be read (" + problem + ") and could not be kept aside: " + error);
        return fail(VelSysCfg_StateUnreadable, path + " could not be read (" + problem +
                                                   ") and could not be set aside (" + error + "); nothing was changed");
    }
    (void)os::syncDir(dir, error);
    logAt(dir, path + " could not be read (" + problem + "); kept as " + dir_ + "/" + chosen + "; using the defaults");
    e.known = false;
    return VelSysCfg_OK;
}

bool StateStore::listingValid(os::Handle dir, bool counted) {
    // A process that reads a few keys (`get`) looks their names up: the
    // directory is listed only once many look-ups would cost more.
    constexpr size_t kLookupsBeforeListing = 64;
    if (listing_.stamped == 0) return false;
    if (!listing_.valid && (counted ? ++listing_.lookups : listing_.lookups) < kLookupsBeforeListing) return false;
    if (listing_.stamped < 0) listing_.stamped = os::entriesStamped(dir) ? 1 : 0;
    os::DirStamp now;
    if (listing_.stamped == 0 || !os::dirStamp(dir, now)) return false;
    if (listing_.valid && now == listing_.stamp) return true;
    listing_.valid = false;
    if (!os::stampSettled(now) || (listing_.tried && now == listing_.triedAt)) return false;
    listing_.tried = true;
    listing_.triedAt = now;
    std::vector<std::string> names;
    os::DirStamp after;
    // Changed while it was read: the names may be a mix of before and after.
    if (!os::dirNames(dir, names) || !os::dirStamp(dir, after) || !(after == now)) return false;
    // Only state files matter here, kept by their keys, so that a read
    // asks with the key it has instead of making its file name.
    listing_.keys.clear();
    std::fill(std::begin(listing_.mask), std::end(listing_.mask), 0);
    for (auto &name : names)
        if (name.size() > kStateSuffix.size() && std::string_view(name).ends_with(kStateSuffix)) {
            name.resize(name.size() - kStateSuffix.size());
            size_t bit = Listing::maskBit(name);
            listing_.mask[bit / 64] |= uint64_t{1} << (bit % 64);
            listing_.keys.insert(std::move(name));
        }
    listing_.stamp = now;
    listing_.valid = true;
    return true;
}

size_t StateStore::Listing::maskBit(std::string_view key) noexcept {
    // A state key ends in a hash of its serial number, an earlier key in the
    // serial itself: their last bytes tell most keys apart.
    uint64_t tail = 0;
    size_t n = std::min(key.size(), sizeof tail);
    std::memcpy(&tail, key.data() + key.size() - n, n);
    uint64_t mixed = (tail ^ key.size()) * 0x9E3779B97F4A7C15u;
    return static_cast<size_t>(mixed >> 52) % kMaskBits;
}

bool StateStore::listed(std::string_view key) const {
    // Most state directories hold few files or none: no key to hash then.
    if (key.empty() || listing_.keys.empty()) return false;
    size_t bit = Listing::maskBit(key);
    return (listing_.mask[bit / 64] >> (bit % 64) & 1) != 0 && listing_.keys.contains(key);
}

void StateStore::knownMissing(os::Handle dir, std::string_view key, std::string_view legacyKey, bool &missing,
                              bool &legacyMissing) {
    std::lock_guard lock(listing_.m);
    missing = legacyMissing = false;
    if (!listingValid(dir, true)) return;
    missing = !listed(key);
    legacyMissing = !legacyKey.empty() && !listed(legacyKey);
}

bool StateStore::listedAbsent(os::Handle dir, const std::string &key) {
    std::lock_guard lock(listing_.m);
    // Not counted: a read that is not answered here looks again, and is
    // counted then.
    if (!listingValid(dir, false) || listed(key)) return false;
    // The earlier name is asked only when the listing holds names at all:
    // in most directories there are none, and nothing needs to be made.
    if (listing_.keys.empty()) return true;
    std::lock_guard entries(entriesMutex_);
    return !listed(legacyFor(key));
}

VelSysCfgStatus StateStore::current(Entry &e, const std::string &key, os::Handle dir, bool locked, bool &changed) {
    for (int attempt = 0;; ++attempt) {
        std::string name, error;
        os::FileIdentity id;
        bool exists = false, legacy = false;
        // A save (`locked`) always looks: it is about to change the directory.
        bool missing = false, legacyMissing = false;
        if (dir != os::kNoHandle && !locked) knownMissing(dir, key, e.legacy, missing, legacyMissing);
        // A file name is made only to be looked up: in a large system most
        // keys are known to have no file under either name.
        if (dir != os::kNoHandle && !missing) {
            name = fileOf(key);
            if (!os::identityAt(dir, name, id, exists, error))
                return fail(VelSysCfg_StateUnreadable, "cannot read " + pathFor(key) + ": " + error);
        }
        if (dir != os::kNoHandle && !exists && !e.legacy.empty() && !legacyMissing) {
            name = fileOf(e.legacy);
            if (!os::identityAt(dir, name, id, exists, error))
                return fail(VelSysCfg_StateUnreadable, "cannot read " + dir_ + "/" + name + ": " + error);
            legacy = exists;
        }
        changed =
            !(e.known && exists == e.exists && (!exists || (e.file.isOpen() && id == e.id && legacy == e.fromLegacy)));
        if (!changed) return VelSysCfg_OK;
        e.known = e.exists = e.fromLegacy = false;
        e.values.clear();
        e.file.reset();
        if (exists) {
            std::string text;
            os::File kept;
            os::FileIdentity judged = id;
            auto st = os::readAt(dir, name, kMaxStateFileBytes, text, error, kept, id);
            if (st == vantelo::ReadStatus::Failed)
                return fail(VelSysCfg_StateUnreadable, "cannot read " + dir_ + "/" + name + ": " + error);
            if (st != vantelo::ReadStatus::NotFound) {
                if (st == vantelo::ReadStatus::Ok) judged = id;
                if (st != vantelo::ReadStatus::Ok || !parseStateFile(text, e.values, error)) {
                    e.values.clear();
                    VelSysCfgStatus aside = setAside(e, key, name, dir, judged, locked, error);
                    if (aside < 0) return aside;
                    if (attempt < 3) continue;  // look again at what the name leads to now
                    return fail(VelSysCfg_StateUnreadable, "cannot read " + pathFor(key) + ": it keeps changing");
                }
                e.file = std::move(kept);
                e.id = id;
                e.exists = true;
                e.fromLegacy = legacy;
            }
        }
        e.known = true;
        return VelSysCfg_OK;
    }
}

VelSysCfgStatus StateStore::read(const std::string &key, StateMap &values, bool &changed) {
    changed = true;
    values.clear();
    if (backend) return backend->read(key, values);
    if (dir_.empty()) return VelSysCfg_OK;
    // No directory yet: nothing was saved, so the defaults are the truth.  A
    // directory that is there but cannot be used is not the same: what it
    // holds is unknown, and showing the defaults would be a lie.
    os::Handle dir;
    std::string refused;
    if (directory(false, dir, &refused) < 0)
        return fail(VelSysCfg_StateUnreadable, "cannot read the saved settings: " + refused);
    // A key with no file under either name is answered without an entry
    // (an entry made earlier keeps its files until it is read again): a
    // listing of thousands of chassis that were never saved keeps nothing
    // per chassis.  `changed` stays true, so the caller takes the defaults
    // each time.
    if (dir == os::kNoHandle || listedAbsent(dir, key)) return VelSysCfg_OK;
    Entry &e = entry(key);
    std::lock_guard lock(e.m);
    VelSysCfgStatus st = current(e, key, dir, false, changed);
    kept(e);
    if (st < 0) return st;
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
    const bool single = n == 1;
    std::vector<Entry *> es;
    std::vector<std::unique_lock<std::mutex>> held;
    for (const auto &c : changes) {
        es.push_back(&entry(c.key));
        held.emplace_back(es.back()->m);
    }
    // One key: its own lock, beside other saves.  Several: the store's lock
    // alone, exclusive, so an import of a thousand resources holds one file
    // open, not a thousand.
    struct Release {
        StateStore *store;
        Entry *one;
        bool all = false;
        ~Release() {
            if (one) store->unlockKey(*one);
            if (all) store->unlockStore(os::LockMode::Exclusive);
        }
    } release{this, nullptr};
    if (single) {
        if (VelSysCfgStatus st = lockKey(*es[0], changes[0].key, dir); st < 0) return kept(*es[0]), st;
        release.one = es[0];
    } else {
        if (VelSysCfgStatus st = lockStore(dir, os::LockMode::Exclusive); st < 0) return st;
        release.all = true;
    }

    std::vector<StateMap> next(n);
    for (size_t i = 0; i < n; ++i) {
        bool changed;
        VelSysCfgStatus st = current(*es[i], changes[i].key, dir, true, changed);
        if (!single) es[i]->file.reset(), es[i]->known = false;
        if (st < 0) return st;
        next[i] = es[i]->values;
        changes[i].change(next[i]);
    }
    std::string error;
    std::vector<os::File> written(n);
    for (size_t i = 0; i < n; ++i) {
        if (!os::writeSyncedAt(dir, tempOf(changes[i].key), formatStateFile(next[i]), written[i], error)) {
            for (size_t j = 0; j < i; ++j) os::removeAt(dir, tempOf(changes[j].key));
            return fail(VelSysCfg_StateStoreFailed, "cannot save " + pathFor(changes[i].key) + ": " + error);
        }
        if (!single) written[i].reset();
    }
    std::string stored;
    {
        os::CommitSignalsHeld signalsHeld;
        for (size_t i = 0; i < n; ++i) {
            Entry &e = *es[i];
            if (!os::renameAt(dir, tempOf(changes[i].key), fileOf(changes[i].key), error)) {
                for (size_t j = i; j < n; ++j) os::removeAt(dir, tempOf(changes[j].key));
                return fail(VelSysCfg_StateStoreFailed,
                            "cannot save " + pathFor(changes[i].key) + ": " + error +
                                (stored.empty() ? std::string()
                                                : "; already stored: " + stored + "; the others are unchanged"));
            }
            stored += (stored.empty() ? "" : ", ") + pathFor(changes[i].key);
            // The new file replaces what an earlier version named otherwise.
            if (e.fromLegacy) os::removeAt(dir, fileOf(e.legacy));
            e.fromLegacy = false;
            if (single) {
                e.file = std::move(written[i]);
                e.known = e.exists = os::identityOf(e.file.get(), e.id);
            } else {
                e.known = false;
            }
            e.values = std::move(next[i]);
        }
        if (!os::syncDir(dir, error))
            return fail(VelSysCfg_StateNotDurable, "the new settings are in " + stored + ", but the state directory " +
                                                       dir_ + " could not be synced (" + error +
                                                       "); they may be lost if the computer stops now");
    }
    if (single) kept(*es[0]);
    return VelSysCfg_OK;
}

}  // namespace velsyscfg
