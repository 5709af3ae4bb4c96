// Helpers of the store's tests.
#include "storetest.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include "base/base.h"

// Builds the expected file text and registry values from the same defaults and rule lines, so a
// test can hold both stores against one description, and opens lists on them.
std::string FileBytes(uint32_t defaults, const std::vector<std::string> &lines)
{
    char head[32];
    snprintf(head, sizeof(head), "All=0x%x\r\n", defaults);
    std::string bytes = head;
    for (const std::string &line : lines)
        bytes += line + "\r\n";
    return bytes;
}

std::vector<RegValueView> KeyValues(uint32_t defaults, const std::vector<std::string> &lines)
{
    std::vector<RegValueView> values{{"All", kRegDword, Dword(defaults)}};
    for (size_t i = 0; i < lines.size(); i++) {
        char name[16];
        snprintf(name, sizeof(name), "%03d", (int)i);
        values.push_back({name, kRegSz, Sz(lines[i])});
    }
    return AsEnumerated(values);
}

FilterList *OpenList(const char *base, const char *file)
{
    FilterList *list = nullptr;
    // EXPECT, because ASSERT cannot be used in a function that returns a value; callers check for
    // null themselves.
    EXPECT_EQ(Filter_Initialize(0, "acct", base, file, &list), FLT_OK);
    return list;
}

std::string CaseName(const char *what)
{
    std::string name;
    // The cast keeps bytes above 127 from reaching isalnum as negative values.
    for (const char *p = what; *p; p++)
        if (isalnum((unsigned char)*p))
            name += *p;
    return name;
}
