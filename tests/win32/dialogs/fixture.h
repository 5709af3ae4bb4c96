// What the dialog tests share: lists made through the DLL's exports on files in a fresh
// folder, a look at their stores, and the host's set-up (the list-view class registered).
#ifndef RULESIFT_TEST_DIALOG_FIXTURE_H
#define RULESIFT_TEST_DIALOG_FIXTURE_H

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "../../../src/lists/lists.h"  // the list's fields, read from the DLL's list
#include "resource.h"

// A list made by Filter_Initialize on its own filter file (written first when contents are
// given) and, when regBase is given, its registry key below HKEY_CURRENT_USER.
struct FileList {
    std::string folder, path, regBase;
    FilterList *list = nullptr;

    explicit FileList(const std::string &contents, const char *account = "Work",
                      const char *regBase = nullptr);
    ~FileList();
    FileList(const FileList &) = delete;
    FileList &operator=(const FileList &) = delete;

    std::string File() const;              // the file's bytes
    void MakeReadOnly() const;             // the read-only file attribute
    uint32_t RegDefaults() const;          // "All" of the registry key (0xFFFFFFFF: none)
    std::string RegRule(int index) const;  // the value "%03d", "" when there is none
};

// The rule at index of a list (none past the end).
FilterRule *RuleAt(FilterList *list, int index);

#endif
