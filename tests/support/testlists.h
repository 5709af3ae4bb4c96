// The one set of list helpers every suite uses: rules given as values or as rule lines, lists
// built from them in memory or made by Filter_Initialize on their own filter file, and the
// list read back as lines for comparing whole lists in one assertion.
#ifndef RULESIFT_TEST_TESTLISTS_H
#define RULESIFT_TEST_TESTLISTS_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "lists/lists.h"
#include "support.h"

// A rule's values as the tests write them.
struct RuleValues {
    uint32_t field, condition, actions;
    const char *text;  // none: no text
};

// Appends a rule with the given values (text copied) to the list.
FilterRule *AddRule(FilterList *list, const RuleValues &v);

// Appends rules given as rule lines ("<field condition actions>:text").
void AddRules(FilterList *list, const std::vector<std::string> &lines);

// A new list holding the rules and the default actions; FilterList_Release frees it.
FilterList *MakeList(const std::vector<RuleValues> &rules, uint32_t defaults = 0);

// Owns a list for the length of a test.
struct ListGuard {
    FilterList *list;
    ~ListGuard() { FilterList_Release(list); }
};

// A list stated as a table, with the login and address its variables stand for; released
// with the object.
class TestList {
public:
    TestList(std::initializer_list<RuleValues> rules, uint32_t defaults = 0,
             const char *login = nullptr, const char *address = nullptr);
    ~TestList() { FilterList_Release(list_); }
    TestList(const TestList &) = delete;
    TestList &operator=(const TestList &) = delete;
    FilterList *get() { return list_; }

private:
    FilterList *list_;
};

// Registers a global list for the life of the object.
class GlobalList {
public:
    explicit GlobalList(FilterList *list) { Filter_AssignGlobal(list); }
    ~GlobalList() { Filter_AssignGlobal(nullptr); }
};

// A list made by Filter_Initialize on its own filter file in a fresh folder, the file holding
// the given contents when they are not empty; closed with the object.
struct FileList {
    TempDir dir;
    std::string path;
    FilterList *list = nullptr;

    explicit FileList(const std::string &contents = "", const char *account = "Work");
    ~FileList() { Filter_Close(&list); }
    FileList(const FileList &) = delete;
    FileList &operator=(const FileList &) = delete;
};

// The list's rules exactly as the model holds them, "<field|condition|actions>'text'" in
// decimal ("none" for no text, so an absent and an empty text differ).
std::vector<std::string> Lines(FilterList *list);

// The list's rules as rule lines, as the filter file and the registry store them.
std::vector<std::string> RuleLines(const FilterList *list);

#endif
