// Lists for the dialog tests: a real list made by Filter_Initialize on a file in a temporary
// folder, released at the end of the test.
#ifndef RULESIFT_TEST_DIALOG_LISTS_H
#define RULESIFT_TEST_DIALOG_LISTS_H

#include <gtest/gtest.h>

#include <string>

#include "dialogs/dialogs.h"
#include "support.h"

// A list on its own filter file, holding the given file contents when they are not empty.
struct FileList {
    TempDir dir;
    std::string path;
    FilterList *list = nullptr;

    explicit FileList(const std::string &contents = "", const char *account = "Work")
        : path(dir.file("filters.txt"))
    {
        if (!contents.empty())
            WriteAll(path, contents);
        EXPECT_EQ(Filter_Initialize(0, account, nullptr, path.c_str(), &list), FLT_OK);
    }
    ~FileList() { Filter_Close(&list); }
    FileList(const FileList &) = delete;
    FileList &operator=(const FileList &) = delete;
};

#endif
