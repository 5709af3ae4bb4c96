// Helpers of the store's tests: the file and key that a list's stores should hold, lists opened
// on them, and the sandbox most tests stand on.
#ifndef RULESIFT_TEST_STORETEST_H
#define RULESIFT_TEST_STORETEST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "regview.h"
#include "store/store.h"
#include "support.h"
#include "testlists.h"

// The bytes of a filter file as the writer makes them.
std::string FileBytes(uint32_t defaults, const std::vector<std::string> &lines);

// The values of a key as a commit writes them (All, then 000, 001, ...), in the order the
// registry enumerates them.
std::vector<RegValueView> KeyValues(uint32_t defaults, const std::vector<std::string> &lines);

// Filter_Initialize that must succeed; base or file may be none.
FilterList *OpenList(const char *base, const char *file);

// What most store tests stand on: a private registry, a temporary folder, a base below the
// registry with its list key, and a filter file path in the folder.
struct StoreSandbox {
    RegSandbox sandbox;
    TempDir dir;
    std::string base = sandbox.Base("Accounts\\Main");
    std::string keyPath = base + "\\Filters";
    std::string file = dir.file("filters.txt");
};

// A test case's name for GoogleTest made of the letters and digits of its description.
std::string CaseName(const char *what);

#endif
