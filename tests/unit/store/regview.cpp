// The tests' own view of HKEY_CURRENT_USER: advapi32 on Windows, sqlite3 natively.
#include "regview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctype.h>

#include "support.h"

// Plants and reads registry contents for the tests without relying on the layer under test, in one
// implementation for Windows and one on SQLite; only RegMakeKey, and RegPut through it, uses the
// layer natively. A RegSandbox must be alive first, since it decides where everything lands: under
// a key of its own on Windows, in a temporary configuration folder natively. Each call opens the
// store anew and closes it again, so it sees what is committed at that moment. The readers return
// an empty list for a missing key too; RegKeyExists tells the two apart.
std::string Dword(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++)
        bytes[i] = (char)(value >> (8 * i));
    return bytes;
}

// Natively the values come back in the order they were inserted, so the list is returned as it is.
std::vector<RegValueView> AsEnumerated(std::vector<RegValueView> values)
{
#ifdef _WIN32
    auto folded = [](std::string name) {
        for (char &c : name)
            c = (char)toupper((unsigned char)c);
        return name;
    };
    // Sorted by name without regard to case: "All", "000" becomes "000", "All".
    std::stable_sort(values.begin(), values.end(),
                     [&](const RegValueView &a, const RegValueView &b) {
                         return folded(a.name) < folded(b.name);
                     });
#endif
    return values;
}

void PrintTo(const RegValueView &value, std::ostream *os)
{
    *os << value.name << " (type " << value.type << "): ";
    // Taken as unsigned, since a byte such as 0x93 could otherwise be negative, fail the range
    // test the wrong way and print as a long sign-extended number.
    for (unsigned char c : value.data) {
        if (c >= 0x20 && c < 0x7F)
            *os << c;
        else
            *os << "\\x" << std::hex << (int)c << std::dec;
    }
}

#ifdef _WIN32

#ifndef _WIN32_WINNT
// RegDeleteTreeA is declared only from this version level on, and the macro has to be set before
// windows.h is included.
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>

// Nothing to keep on Windows, where the root path alone makes the sandbox.
struct RegSandbox::Folder {};

RegSandbox::RegSandbox()
{
    // The process id keeps parallel test runs apart, the serial number the sandboxes within one
    // run.
    static unsigned serial;
    root_ = "Software\\rulesift-tests\\" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(serial++);
    // Process ids are reused, so a run that ended without its destructor may have left a tree
    // under this very name.
    RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str());
}

RegSandbox::~RegSandbox()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str());
}

bool RegKeyExists(const std::string &path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::vector<RegValueView> RegValues(const std::string &path)
{
    std::vector<RegValueView> values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // Any failure ends the loop, the end of the values being the usual one.
    for (DWORD i = 0;; i++) {
        // Large enough for the longest value name the registry allows, 16,383 characters and a
        // zero.
        char name[16384];
        std::string data(1 << 16, '\0');
        // Set again for each value, because the call replaces the buffer sizes with the sizes it
        // used.
        DWORD nameLength = sizeof(name), type = 0, length = (DWORD)data.size();
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, (BYTE *)&data[0], &length) !=
            ERROR_SUCCESS)
            break;
        // Cut to the stored length, terminating zero included, so that comparisons are exact to
        // the byte.
        data.resize(length);
        values.push_back({std::string(name, nameLength), (uint32_t)type, data});
    }
    RegCloseKey(key);
    return values;
}

std::vector<std::string> RegSubKeys(const std::string &path)
{
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; i++) {
        // A key name has at most 255 characters, plus the zero.
        char name[256];
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

void RegMakeKey(const std::string &path)
{
    HKEY key;
    // Creates the missing keys above it as well. A failed assertion leaves only this function; the
    // calling test goes on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void RegPut(const std::string &path, const std::string &name, uint32_t type,
            const std::string &data)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The data goes in exactly as given, with no zero added, which lets a test plant unterminated
    // text. A failure here is not fatal, so the key is still closed.
    EXPECT_EQ(
        RegSetValueExA(key, name.c_str(), 0, type, (const BYTE *)data.data(), (DWORD)data.size()),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

#else

#include <sqlite3.h>
#include <stdlib.h>

#include "store/store.h"

// Holds the folder of the sandbox's database and what is needed to put the environment back;
// hadValue tells an unset variable from an empty one.
struct RegSandbox::Folder {
    TempDir dir;
    std::string oldValue;
    bool hadValue = false;
};

RegSandbox::RegSandbox() : root_("Software\\rulesift-tests"), folder_(new Folder)
{
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char *old = getenv("XDG_CONFIG_HOME")) {
        folder_->hadValue = true;
        folder_->oldValue = old;
    }
    // Only a name inside the temporary folder; nothing is created here, so a test can put a plain
    // file in its place.
    configHome_ = folder_->dir.file("config");
    setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
}

// The variable belongs to the whole process, so sandboxes that overlap have to end in the reverse
// order of their creation. This body runs before the members are destroyed, while the saved value
// still exists.
RegSandbox::~RegSandbox()
{
    if (folder_->hadValue)
        setenv("XDG_CONFIG_HOME", folder_->oldValue.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// Reads the environment at each call, so the view follows the sandbox now in force. It does not
// fall back to HOME as the layer does.
static std::string DatabasePath()
{
    const char *config = getenv("XDG_CONFIG_HOME");
    return std::string(config ? config : "") + "/rulesift/registry.sqlite3";
}

bool RegDatabaseExists(const RegSandbox &sandbox)
{
    return FileExists(sandbox.configHome() + "/rulesift/registry.sqlite3");
}

// An open connection to the sandbox's database, or none when it does not exist.
struct Db {
    sqlite3 *db = nullptr;
    Db()
    {
        // Opened without the create flag, so that looking never makes a database.
        if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and it must be closed all
            // the same. The null left behind is what callers test.
            sqlite3_close(db);
            db = nullptr;
            return;
        }
        // Waits up to 10 seconds for another connection's lock, as other processes may be
        // committing during a read.
        sqlite3_busy_timeout(db, 10000);
    }
    ~Db() { sqlite3_close(db); }
};

// The key's row id, or 0 when it is missing.
static sqlite3_int64 KeyId(sqlite3 *db, const std::string &path)
{
    // The walk starts at the root, row 1, and uses each id it finds as the parent of the next
    // part: for "A\B" it looks for "A" under 1, then for "B" under the id of "A".
    sqlite3_int64 id = 1;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        // For the last part the length is npos, which takes the rest of the path.
        std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM regkey WHERE parent = ?1 AND name = ?2", -1, &stmt,
                           nullptr);
        sqlite3_bind_int64(stmt, 1, id);
        sqlite3_bind_text(stmt, 2, part.c_str(), -1, SQLITE_TRANSIENT);
        // A part that is not found gives 0, which ends the walk at once instead of searching below
        // a key that does not exist.
        id = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
        sqlite3_finalize(stmt);
        if (!id || end == std::string::npos)
            return id;
        start = end + 1;
    }
}

bool RegKeyExists(const std::string &path)
{
    Db d;
    return d.db && KeyId(d.db, path) != 0;
}

std::vector<RegValueView> RegValues(const std::string &path)
{
    std::vector<RegValueView> values;
    Db d;
    sqlite3_int64 id = d.db ? KeyId(d.db, path) : 0;
    if (!id)
        return values;
    sqlite3_stmt *stmt = nullptr;
    // Row ids give the order of insertion, which is the order the tests expect of the rules.
    sqlite3_prepare_v2(d.db, "SELECT name, type, data FROM regvalue WHERE key = ?1 ORDER BY id", -1,
                       &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, id);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // SQLite returns a null pointer for a blob of no bytes, and a string must not be built
        // from null.
        const char *data = (const char *)sqlite3_column_blob(stmt, 2);
        values.push_back({(const char *)sqlite3_column_text(stmt, 0),
                          (uint32_t)sqlite3_column_int(stmt, 1),
                          std::string(data ? data : "", sqlite3_column_bytes(stmt, 2))});
    }
    // Must come before the connection is closed at the end of the scope: sqlite3_close refuses
    // while a statement is open.
    sqlite3_finalize(stmt);
    return values;
}

std::vector<std::string> RegSubKeys(const std::string &path)
{
    std::vector<std::string> names;
    Db d;
    sqlite3_int64 id = d.db ? KeyId(d.db, path) : 0;
    if (!id)
        return names;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT name FROM regkey WHERE parent = ?1 ORDER BY id", -1, &stmt,
                       nullptr);
    sqlite3_bind_int64(stmt, 1, id);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names.emplace_back((const char *)sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return names;
}

void RegMakeKey(const std::string &path)
{
    // Key rows hang together by parent ids; making them is the layer's job, reading is ours.
    RegKey *key = nullptr;
    ASSERT_EQ(RegStore_Open(&key, path.c_str()), FLT_OK);
    RegStore_Close(key);
}

void RegPut(const std::string &path, const std::string &name, uint32_t type,
            const std::string &data)
{
    // The key has to exist first, or KeyId below would give 0 and the value would belong to no
    // key.
    RegMakeKey(path);
    Db d;
    ASSERT_NE(d.db, nullptr);
    sqlite3_stmt *stmt = nullptr;
    // A name already present is updated in its row and not replaced by a new one, so it keeps its
    // id and thereby its place in the enumeration.
    const char *sql = "INSERT INTO regvalue(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                      " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type,"
                      " data = excluded.data";
    ASSERT_EQ(sqlite3_prepare_v2(d.db, sql, -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, KeyId(d.db, path));
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 3, (int)type);
    // Bound as a blob with its length, so zeros inside the data and a missing terminator are
    // stored as they are.
    sqlite3_bind_blob(stmt, 4, data.data(), (int)data.size(), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
}

#endif
