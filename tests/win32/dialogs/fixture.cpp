// Lists on temporary files for the dialog tests, and the host's one-time set-up.
#include "fixture.h"

#include <commctrl.h>

#include <cstdio>

namespace {

// The host registers the list-view class before it opens the Filters dialog; so do the tests.
class HostSetUp : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Under Xvfb no window manager draws frames and captions: Wine is asked to draw them
        // itself (read when its display driver loads, before the first window).
        HKEY key;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            // The size of 2 counts the terminating zero, which REG_SZ data must include.
            RegSetValueExA(key, "Managed", 0, REG_SZ, (const BYTE *)"N", 2);
            RegCloseKey(key);
        }
        // The module is not freed here, so its reference lasts until the process ends and the
        // class registered below stays usable for every test.
        HMODULE comctl = LoadLibraryA("comctl32.dll");
        ASSERT_NE(comctl, nullptr);
        // Through void (*)(), the function type that stands for any other.
        auto init = reinterpret_cast<BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *)>(
            reinterpret_cast<void (*)()>(GetProcAddress(comctl, "InitCommonControlsEx")));
        ASSERT_NE(init, nullptr);
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(init(&controls));
    }
};
::testing::Environment *const hostSetUp = ::testing::AddGlobalTestEnvironment(new HostSetUp);

// Incremented before use, so the first list's folder ends in "-1" and the next in "-2"; the
// process id in front keeps test processes running at the same time apart.
int folderCount;

// Reads in binary mode so that CR LF and a bare LF stay distinct in comparisons. A file that
// cannot be opened gives the same empty string as an empty one.
std::string ReadFileBytes(const std::string &path)
{
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0)
        bytes.append(buf, n);
    fclose(file);
    return bytes;
}

std::string FiltersKey(const std::string &base)
{
    return base + "\\Filters";
}

}  // namespace

// The file must be written and the old key removed before Filter_Initialize runs, so that the list
// starts from these contents alone. Empty contents create no file.
FileList::FileList(const std::string &contents, const char *account, const char *base)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    folder = std::string(temp) + "rulesift-dialogs-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(++folderCount);
    CreateDirectoryA(folder.c_str(), nullptr);
    path = folder + "\\filters.txt";
    if (!contents.empty()) {
        FILE *file = fopen(path.c_str(), "wb");
        fwrite(contents.data(), 1, contents.size(), file);
        fclose(file);
    }
    if (base) {
        regBase = base;
        RegDeleteTreeA(HKEY_CURRENT_USER, regBase.c_str());
    }
    // A fatal assertion cannot be used in a constructor, so a failure is only recorded and the
    // test body still runs.
    EXPECT_EQ(Filter_Initialize(0, account, base, path.c_str(), &list), FLT_OK);
}

FileList::~FileList()
{
    Filter_Close(&list);
    // DeleteFileA refuses a read-only file, as MakeReadOnly leaves it, and RemoveDirectoryA needs
    // the folder empty; hence this order.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    RemoveDirectoryA(folder.c_str());
    if (!regBase.empty())
        RegDeleteTreeA(HKEY_CURRENT_USER, regBase.c_str());
}

std::string FileList::File() const
{
    return ReadFileBytes(path);
}

void FileList::MakeReadOnly() const
{
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

uint32_t FileList::RegDefaults() const
{
    DWORD value = 0xFFFFFFFF, size = sizeof value;
    // A value of another type fails the RRF_RT_REG_DWORD filter and is reported like a missing
    // one.
    if (RegGetValueA(HKEY_CURRENT_USER, FiltersKey(regBase).c_str(), "All", RRF_RT_REG_DWORD,
                     nullptr, &value, &size) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return value;
}

std::string FileList::RegRule(int index) const
{
    char name[8], data[1024] = "";
    // Pads to three digits: index 2 reads the value "002".
    snprintf(name, sizeof name, "%03d", index);
    DWORD size = sizeof data;
    // Text that does not fit in data with its terminator fails the call and also comes back as "".
    if (RegGetValueA(HKEY_CURRENT_USER, FiltersKey(regBase).c_str(), name, RRF_RT_REG_SZ, nullptr,
                     data, &size) != ERROR_SUCCESS)
        return "";
    return data;
}

FilterRule *RuleAt(FilterList *list, int index)
{
    if (!list || index < 0 || index >= list->rules->count)
        return nullptr;
    // This is the list's own entry, not a copy.
    return list->rules->entries[index];
}
