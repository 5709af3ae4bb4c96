// The library as a host uses it: this program includes only include/rulesift.h and links the
// shared library (librulesift.so natively, rulesift.dll through its import library on Windows),
// so it proves that the exports link and are called with the header's calling convention, and
// that both targets write the same filter file bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rulesift.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder of this test program's own, removed with its contents at the end.
struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        static int serial;
        path = fs::temp_directory_path() /
               ("rulesift-host-" + std::to_string(std::rand()) + "-" + std::to_string(++serial));
        fs::create_directories(path);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const char kFixture[] = RULESIFT_FIXTURES "/exports_roundtrip.flt";

}  // namespace

// Loading a filter file and exporting it gives the very same bytes on both targets: CR LF line
// ends, 8-bit text (including a byte 0x1A, which a text-mode reader on Windows takes for the
// end of the file), colons, angle brackets, tabs and a trailing blank kept as they are.
TEST(HostExports, LoadedFileExportsByteForByte)
{
    ScratchDir dir;
    const std::string original = ReadBytes(kFixture);
    ASSERT_FALSE(original.empty()) << kFixture;
    const fs::path listFile = dir.path / "list.flt";
    const fs::path exported = dir.path / "exported.flt";
    fs::copy_file(kFixture, listFile);

    FilterList *list = nullptr;
    ASSERT_EQ(Filter_Initialize(0, "host", nullptr, listFile.string().c_str(), &list), FLT_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Filter_GetCount(list), 6);
    EXPECT_EQ(Filter_IsEmpty(list), 0u);
    EXPECT_EQ(Filter_Export(list, exported.string().c_str()), FLT_OK);
    EXPECT_EQ(ReadBytes(exported), original);
    EXPECT_EQ(ReadBytes(listFile), original) << "loading must leave the list's own file alone";

    EXPECT_EQ(Filter_Close(&list), FLT_OK);
    EXPECT_EQ(list, nullptr);
}

// The exports called as a host would, with an absent list: the answers are the interface's
// fixed ones. A wrong calling convention or argument size would not link (the decorated names)
// or would unbalance the stack.
TEST(HostExports, AbsentListAnswers)
{
    FilterList *none = nullptr;
    EXPECT_EQ(Filter_AssignGlobal(nullptr), FLT_OK);
    EXPECT_EQ(Filter_AssignVars(nullptr, "login", "address"), FLT_ERR_BADARG);
    EXPECT_EQ(Filter_ChangePath(nullptr, 0, 0, "Software\\rulesift-host"), FLT_ERR_NOLIST);
    EXPECT_EQ(Filter_Close(nullptr), FLT_ERR_NOLIST);
    EXPECT_EQ(Filter_Close(&none), FLT_ERR_NOLIST);
    EXPECT_EQ(Filter_DeleteAll(nullptr), FLT_ERR_NOLIST);
    EXPECT_EQ(Filter_Export(nullptr, "unused.flt"), FLT_ERR_BADARG);
    EXPECT_EQ(Filter_GetCount(nullptr), -1);
    EXPECT_EQ(Filter_Initialize(0, "host", "", "", &none), FLT_ERR_BADARG);
    EXPECT_EQ(Filter_IsEmpty(nullptr), 1u);
    EXPECT_EQ(Filter_Reload(nullptr, 1), FLT_ERR_BADARG);
}
