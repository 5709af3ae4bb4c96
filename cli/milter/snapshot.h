// The lists the milter decides with: one snapshot holds the global list and the account list of
// every address in the lists folder, each loaded once and shared read-only by all of libmilter's
// threads. A message takes the snapshot that is current when it starts and keeps it to its end;
// a change to the files makes a new snapshot (unchanged lists are carried over), which later
// messages take, while the old one lives on until its last message lets go of it.
#ifndef RULESIFT_CLI_MILTER_SNAPSHOT_H
#define RULESIFT_CLI_MILTER_SNAPSHOT_H

#include "rulesift.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A list opened from its file, closed when the last snapshot holding it goes.
struct LoadedList {
    FilterList *list = nullptr;
    std::string fault;  // why the file could not be loaded; then list is none
    ~LoadedList();
};

// What tells a file's content changed: its identity, size and modification time.
struct FileStamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0;  // nanoseconds
    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified == o.modified;
    }
};

// One consistent view of the lists, never changed once made.
struct ListSnapshot {
    std::shared_ptr<LoadedList> global;  // none when no global list is configured
    FileStamp globalStamp;
    struct Account {
        std::shared_ptr<LoadedList> list;
        FileStamp stamp;
    };
    std::map<std::string, Account> accounts;  // by address (lower case), as the file is named
    std::string folderFault;     // why the lists folder (or the registry) could not be read
    FileStamp registryStamp[2];  // the registry's database and its write-ahead log
};

// Where the lists are: account lists in a folder or in the registry, never both.
struct ListPlaces {
    std::string folder;    // list files named by address; empty: none there
    std::string registry;  // a key whose sub-keys, named by address, are registry bases; empty:
                           // none there
    std::string global;    // the global list's file; empty: none
};

// Makes a snapshot of the lists at places, taking over from previous (none on the first) every
// list whose file has not changed. Faults (a folder or file that cannot be read, no memory) are
// recorded in the snapshot, never thrown.
std::shared_ptr<const ListSnapshot> LoadSnapshot(const ListPlaces &places,
                                                 const ListSnapshot *previous);

// True when the files at places differ from what snapshot was made of.
bool SnapshotIsStale(const ListPlaces &places, const ListSnapshot &snapshot);

// Logs each fault of snapshot that previous (none: the first snapshot) did not have.
void LogFaults(const ListSnapshot &snapshot, const ListSnapshot *previous);

// The current snapshot, and a thread that replaces it when the files change, looking every
// interval milliseconds. Current() may be called from any thread.
class ListSource {
public:
    ListSource(const ListPlaces &places, int intervalMs);
    ~ListSource();  // stops the thread
    std::shared_ptr<const ListSnapshot> Current() const;
    void Start();

private:
    void Watch();
    ListPlaces places_;
    int intervalMs_;
    mutable std::mutex lock_;
    std::shared_ptr<const ListSnapshot> current_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watcher_;
};

#endif
