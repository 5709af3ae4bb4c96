// The milter's list snapshots: loading the folder and the global list, carrying unchanged lists
// over, and the thread that watches the files.
#include "milter/snapshot.h"

#include "mail/address.h"

#include "filterlists/filterlists.h"
#include "milter/log.h"

#include "base/base.h"
#include "lists/lists.h"
#include "registry/registry.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Builds read-only views of the filter lists and keeps the newest one within reach of other
// threads. LoadSnapshot stamps each source before opening it and reuses the previous snapshot's
// loaded lists where the stamps match; SnapshotIsStale makes the same comparisons without opening
// a list. Watch runs both on its own thread and swaps the result into current_ under lock_, so
// Current only copies a shared pointer. A list that fails to open still gets a LoadedList, holding
// a fault instead of a list, so one broken list does not stop the others.
FileStamp StampOf(const std::string &path)
{
    FileStamp s;
    struct stat st;
    // Any stat failure, not only a missing file, leaves the default stamp. Two such stamps compare
    // equal, so a file that stays out of reach does not count as changed.
    if (stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.device = (uint64_t)st.st_dev;
    s.inode = (uint64_t)st.st_ino;
    s.size = (uint64_t)st.st_size;
    s.modified = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// Opens the list in the file at path or at the registry base; a fault is recorded in the
// result, never thrown. A list from the registry lets go of its key at once, on this thread: the
// decisions need only its rules, and the registry's connections are not shared between threads.
std::shared_ptr<LoadedList> Load(const std::string &path, const std::string &base, const char *role)
{
    auto loaded = std::make_shared<LoadedList>();
    try {
        loaded->list = OpenList(ListPlace{path, base, role}, false, false);
        if (loaded->list->regKey) {
            RegStore_Close(loaded->list->regKey);
            loaded->list->regKey = nullptr;
        }
    } catch (const CliError &e) {
        // OpenList threw before the assignment, so list is still null, which is how the other
        // functions recognise a failed load.
        loaded->fault = e.message;
    } catch (const std::bad_alloc &) {
        loaded->fault = (path.empty() ? "registry base " + base : path) + ": out of memory";
    }
    return loaded;
}

// The registry's database and write-ahead log, whose stamps change with every write.
void StampRegistry(FileStamp stamps[2])
{
    char *path = nullptr;
    stamps[0] = stamps[1] = FileStamp();
    if (RegStore_DatabasePath(&path) != FLT_OK)
        return;
    stamps[0] = StampOf(path);
    // A write can land in the log alone and leave the main file untouched until a checkpoint, so
    // both are stamped. An absent log gets the default stamp.
    stamps[1] = StampOf(std::string(path) + "-wal");
    Mem_Free(path);
}

// The registry bases below key, by the address their sub-key names; false with a reason when the
// registry cannot be read.
bool ListRegistry(const std::string &key, std::map<std::string, std::string> &bases,
                  std::string &fault)
{
    // FLT_ERR_NOTFOUND ends the enumeration below as a success, so a missing key has to be told
    // apart here first.
    uint32_t exists = RegStore_KeyExists(key.c_str());
    if (exists != FLT_OK) {
        fault = "registry key " + key +
                (exists == FLT_ERR_NOTFOUND
                     ? std::string(" does not exist")
                     : ": the registry cannot be read: " + std::string(RegStore_LastCause()));
        return false;
    }
    std::vector<char> name(16384);
    for (uint32_t i = 0;; ++i) {
        uint32_t rc = RegStore_EnumKey(key.c_str(), i, name.data(), (uint32_t)name.size());
        if (rc == FLT_ERR_NOTFOUND)
            return true;
        if (rc != FLT_OK) {
            fault =
                "registry key " + key + ": the registry cannot be read: " + RegStore_LastCause();
            return false;
        }
        // Sub-keys that name no address or have no Filters key below them are passed over without
        // a fault. If two names give the same address, the later one replaces the earlier.
        std::string address = AddressFileName(name.data());
        std::string base = key + "\\" + name.data();
        if (!address.empty() && RegStore_KeyExists((base + "\\Filters").c_str()) == FLT_OK)
            bases[address] = base;
    }
}

// The list files of the folder by the address they name, with their stamps; false with a reason
// when the folder cannot be read.
bool ListFolder(const std::string &folder, std::map<std::string, FileStamp> &files,
                std::string &fault)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        fault = folder + ": the lists folder cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero before the call.
    errno = 0;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        std::string key = AddressFileName(name);
        if (key.empty())
            continue;
        FileStamp stamp = StampOf(folder + "/" + name);
        if (stamp.exists)
            files[key] = stamp;
        // Work in the loop body, such as a failed stat, may set errno, and a leftover value would
        // make the normal end look like a read error.
        errno = 0;
    }
    bool ok = errno == 0;
    if (!ok)
        fault = folder + ": the lists folder cannot be read (" + std::strerror(errno) + ")";
    closedir(dir);
    return ok;
}

// What ${ADDRESS} and ${LOGIN} stand for in an account's list: the address and its name.
void AssignAddress(LoadedList *loaded, const std::string &address)
{
    if (loaded->list)
        Filter_AssignVars(loaded->list, address.substr(0, address.rfind('@')).c_str(),
                          address.c_str());
}

}  // namespace

LoadedList::~LoadedList()
{
    // The last holder may be a message's thread rather than the one that opened the list, which is
    // why Load has already let go of the registry key.
    if (list)
        Filter_Close(&list);
}

std::shared_ptr<const ListSnapshot> LoadSnapshot(const ListPlaces &places,
                                                 const ListSnapshot *previous)
{
    auto s = std::make_shared<ListSnapshot>();
    if (!places.global.empty()) {
        // Stamped before loading: a write in between leaves an older stamp on newer content, so
        // the next look reloads. The other order could hide that write.
        s->globalStamp = StampOf(places.global);
        // A LoadedList with a fault is carried over too, so a broken file is not tried again until
        // its stamp changes.
        if (previous && previous->global && previous->globalStamp == s->globalStamp)
            s->global = previous->global;
        else
            s->global = Load(places.global, "", "global list");
    }
    if (!places.registry.empty()) {
        StampRegistry(s->registryStamp);
        // The stamps do not tell which key changed, so a write anywhere in the database reloads
        // every account list. When they match, the fault is carried over with the accounts.
        if (previous && previous->registryStamp[0] == s->registryStamp[0] &&
            previous->registryStamp[1] == s->registryStamp[1]) {
            s->accounts = previous->accounts;
            s->folderFault = previous->folderFault;
            return s;
        }
        std::map<std::string, std::string> bases;
        if (!ListRegistry(places.registry, bases, s->folderFault))
            return s;
        for (const auto &b : bases) {
            // The account's own stamp keeps its default here, because registry lists are compared
            // by registryStamp alone.
            ListSnapshot::Account &a = s->accounts[b.first];
            a.list = Load("", b.second, "filter list");
            AssignAddress(a.list.get(), b.first);
        }
        return s;
    }
    if (places.folder.empty())
        return s;
    std::map<std::string, FileStamp> files;
    if (!ListFolder(places.folder, files, s->folderFault))
        return s;
    for (const auto &f : files) {
        ListSnapshot::Account &a = s->accounts[f.first];
        a.stamp = f.second;
        if (previous) {
            auto old = previous->accounts.find(f.first);
            if (old != previous->accounts.end() && old->second.stamp == f.second) {
                // Messages on the old snapshot may be reading this list, so it is taken as it
                // stands; its variables were assigned for this same address when it was opened.
                a.list = old->second.list;
                continue;
            }
        }
        a.list = Load(places.folder + "/" + f.first, "", "filter list");
        AssignAddress(a.list.get(), f.first);
    }
    return s;
}

bool SnapshotIsStale(const ListPlaces &places, const ListSnapshot &snapshot)
{
    if (!places.global.empty() && !(StampOf(places.global) == snapshot.globalStamp))
        return true;
    if (!places.registry.empty()) {
        FileStamp now[2];
        StampRegistry(now);
        return !(now[0] == snapshot.registryStamp[0]) || !(now[1] == snapshot.registryStamp[1]);
    }
    if (places.folder.empty())
        return false;
    std::map<std::string, FileStamp> files;
    std::string fault;
    // An unreadable folder is a change only if the snapshot was made from a readable one;
    // otherwise each interval would load and log again.
    if (!ListFolder(places.folder, files, fault))
        return snapshot.folderFault.empty();
    // The size test catches a deleted file: with a and b in the snapshot and only a in the folder,
    // the loop below would find nothing different.
    if (!snapshot.folderFault.empty() || files.size() != snapshot.accounts.size())
        return true;
    for (const auto &f : files) {
        auto a = snapshot.accounts.find(f.first);
        if (a == snapshot.accounts.end() || !(a->second.stamp == f.second))
            return true;
    }
    return false;
}

void LogFaults(const ListSnapshot &snapshot, const ListSnapshot *previous)
{
    if (!snapshot.folderFault.empty() && (!previous || previous->folderFault.empty()))
        Log(snapshot.folderFault + " (every message is answered 451 4.3.0)");
    const LoadedList *global = snapshot.global.get();
    // Pointers are compared, not texts: a carried-over fault is the same object and stays quiet,
    // while a file loaded again that still fails is logged again.
    if (global && !global->list && (!previous || previous->global.get() != global))
        Log(global->fault + " (every message is answered 451 4.3.0)");
    for (const auto &a : snapshot.accounts) {
        if (a.second.list->list)
            continue;
        auto old = previous ? previous->accounts.find(a.first) : snapshot.accounts.end();
        // The test of previous must come first: without it, old comes from another map and must
        // not be compared with previous's end.
        if (!previous || old == previous->accounts.end() || old->second.list != a.second.list)
            Log(a.second.list->fault + " (its recipients are answered 451 4.3.0)");
    }
}

ListSource::ListSource(const ListPlaces &places, int intervalMs)
    : places_(places), intervalMs_(intervalMs), current_(LoadSnapshot(places, nullptr))
{}

ListSource::~ListSource()
{
    {
        // Set under the lock so that the watcher cannot test stopping_, miss the notification and
        // sleep a full interval. The lock must be released before join, since the watcher needs it
        // to wake.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

std::shared_ptr<const ListSnapshot> ListSource::Current() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

void ListSource::Start()
{
    // Call this at most once: assigning to a std::thread that is still joinable ends the program.
    watcher_ = std::thread([this] { Watch(); });
}

void ListSource::Watch()
{
    std::unique_lock<std::mutex> guard(lock_);
    // wait_for returns stopping_, so a timeout gives false and starts a look, and a spurious
    // wake-up only goes on waiting.
    while (!wake_.wait_for(guard, std::chrono::milliseconds(intervalMs_),
                           [this] { return stopping_; })) {
        std::shared_ptr<const ListSnapshot> old = current_;
        // Files are read without the lock so that Current never waits for a load. The local old
        // keeps the previous snapshot alive meanwhile.
        guard.unlock();
        std::shared_ptr<const ListSnapshot> fresh;
        try {
            if (SnapshotIsStale(places_, *old))
                fresh = LoadSnapshot(places_, old.get());
        } catch (const std::bad_alloc &) {  // the old snapshot stays; the next look tries again
        }
        if (fresh) {
            LogFaults(*fresh, old.get());
            Log("lists loaded again: " + std::to_string(fresh->accounts.size()) + " account lists");
        }
        guard.lock();
        if (fresh)
            current_ = fresh;
    }
}
