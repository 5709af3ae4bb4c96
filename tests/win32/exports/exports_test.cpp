// rulesift.dll as the Windows loader sees it: loaded by its module name, each of the fifteen
// exports found by its plain name and by its fixed ordinal (the same function), no decorated
// names, nothing under any other ordinal.
#include <gtest/gtest.h>

#include <windows.h>

#include "rulesift.h"

namespace {

struct FixedExport {
    const char *name;
    unsigned ordinal;
    const char *decorated;  // the __stdcall symbol, which must not be exported as such
};

// The interface's table of exports; these ordinals never change.
const FixedExport kFixed[] = {
    {"Filter_AssignGlobal", 1, "Filter_AssignGlobal@4"},
    {"Filter_AssignVars", 2, "Filter_AssignVars@12"},
    {"Filter_BlockMsgDlg", 3, "Filter_BlockMsgDlg@24"},
    {"Filter_ChangePath", 4, "Filter_ChangePath@16"},
    {"Filter_Close", 5, "Filter_Close@4"},
    {"Filter_Copy", 6, "Filter_Copy@12"},
    {"Filter_DeleteAll", 7, "Filter_DeleteAll@4"},
    {"Filter_Export", 8, "Filter_Export@8"},
    {"Filter_GetCount", 9, "Filter_GetCount@4"},
    {"Filter_GetMsgAction", 10, "Filter_GetMsgAction@8"},
    {"Filter_Import", 11, "Filter_Import@8"},
    {"Filter_Initialize", 12, "Filter_Initialize@20"},
    {"Filter_IsEmpty", 13, "Filter_IsEmpty@4"},
    {"Filter_Modify", 14, "Filter_Modify@8"},
    {"Filter_Reload", 15, "Filter_Reload@8"},
};

class DllExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryA("rulesift.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibraryA failed, error " << GetLastError();
    }
    void TearDown() override
    {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }
    FARPROC ByOrdinal(unsigned ordinal) const
    {
        return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
    }
    HMODULE module_ = nullptr;
};

}  // namespace

TEST_F(DllExports, ModuleIsFoundByItsName)
{
    // The dialogs find their templates and strings through this very call.
    EXPECT_EQ(GetModuleHandleA("rulesift"), module_);
}

TEST_F(DllExports, EachExportByNameAndOrdinal)
{
    for (const FixedExport &f : kFixed) {
        SCOPED_TRACE(f.name);
        FARPROC byName = GetProcAddress(module_, f.name);
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(ByOrdinal(f.ordinal), byName);
        EXPECT_EQ(GetProcAddress(module_, f.decorated), nullptr) << "decorated name exported";
    }
    EXPECT_EQ(ByOrdinal(16), nullptr);
}

// The export P as the function type T: GetProcAddress gives every export one type, and the cast
// goes through void (*)(), the type that stands for any function.
namespace {
template <typename T>
T As(FARPROC p)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(p));
}
}  // namespace

// Calls through the ordinal, as a host that imports by ordinal does: the function behind each
// ordinal is the one the table names (an absent list has a distinct fixed answer for these).
TEST_F(DllExports, OrdinalsReachTheirFunctions)
{
    struct Call {
        const char *name;
        unsigned ordinal;
        uint32_t (*invoke)(FARPROC);
        uint32_t expected;
    };
    const Call calls[] = {
        {"Filter_AssignGlobal", 1,
         [](FARPROC p) { return As<decltype(&Filter_AssignGlobal)>(p)(nullptr); }, FLT_OK},
        {"Filter_AssignVars", 2,
         [](FARPROC p) { return As<decltype(&Filter_AssignVars)>(p)(nullptr, "l", "a"); },
         FLT_ERR_BADARG},
        {"Filter_Close", 5, [](FARPROC p) { return As<decltype(&Filter_Close)>(p)(nullptr); }, 1u},
        {"Filter_GetCount", 9,
         [](FARPROC p) {
             return static_cast<uint32_t>(As<decltype(&Filter_GetCount)>(p)(nullptr));
         },
         0xFFFFFFFFu},
        {"Filter_IsEmpty", 13, [](FARPROC p) { return As<decltype(&Filter_IsEmpty)>(p)(nullptr); },
         1u},
        {"Filter_Reload", 15, [](FARPROC p) { return As<decltype(&Filter_Reload)>(p)(nullptr, 1); },
         FLT_ERR_BADARG},
    };
    for (const Call &c : calls) {
        FARPROC p = ByOrdinal(c.ordinal);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(c.invoke(p), c.expected) << c.name;
    }
}
