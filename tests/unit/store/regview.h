// A view of HKEY_CURRENT_USER that bypasses the library's registry layer, so the store's tests
// can plant keys and values and see what the library wrote: advapi32 on Windows, the SQLite
// database read with sqlite3 directly natively. Each test works inside a sandbox: natively a
// fresh XDG_CONFIG_HOME, on Windows a key of its own below HKCU\Software.
#ifndef RULESIFT_TEST_REGVIEW_H
#define RULESIFT_TEST_REGVIEW_H

#include <stdint.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Windows value types the tests use.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

struct RegValueView {
    std::string name;
    uint32_t type;
    std::string data;  // the bytes as stored
    bool operator==(const RegValueView &o) const
    {
        return name == o.name && type == o.type && data == o.data;
    }
};

// The place where one test's keys live; removed with everything below it at the end.
class RegSandbox {
public:
    RegSandbox();
    ~RegSandbox();
    RegSandbox(const RegSandbox &) = delete;
    RegSandbox &operator=(const RegSandbox &) = delete;
    // A registry base (a path below HKEY_CURRENT_USER) inside the sandbox.
    std::string Base(const std::string &name) const { return root_ + "\\" + name; }
    // Natively: the sandbox's configuration folder (XDG_CONFIG_HOME).
    const std::string &configHome() const { return configHome_; }

private:
    std::string root_;
    std::string configHome_;
    struct Folder;
    std::unique_ptr<Folder> folder_;
};

bool RegKeyExists(const std::string &path);
// The key's values in enumeration order; none when the key is missing.
std::vector<RegValueView> RegValues(const std::string &path);
// The names of the key's direct sub-keys.
std::vector<std::string> RegSubKeys(const std::string &path);
// Creates the key (and keys above it) when missing.
void RegMakeKey(const std::string &path);
// Writes a value of any type with exactly these bytes, creating the key when missing.
void RegPut(const std::string &path, const std::string &name, uint32_t type,
            const std::string &data);

// The values in the order the registry enumerates them when written in this order: natively the
// written order; Wine's registry gives them sorted by name, ignoring case.
std::vector<RegValueView> AsEnumerated(std::vector<RegValueView> values);

void PrintTo(const RegValueView &value, std::ostream *os);

// A REG_SZ value's bytes as the library stores them: the text and its terminating zero.
inline std::string Sz(const std::string &text)
{
    return text + std::string(1, '\0');
}
// A REG_DWORD's four little-endian bytes.
std::string Dword(uint32_t value);

#ifndef _WIN32
// The sandbox's database file exists.
bool RegDatabaseExists(const RegSandbox &sandbox);
#endif

#endif
