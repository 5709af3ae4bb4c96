// The file services below the filter file: file status, the access test, and the parts of an
// atomic replacement that the writer of lists does not reach (abort, writes after a failure).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

TEST(FileStatus, GivesTimeAndSizeOrZeros)
{
    TempDir dir;
    std::string path = dir.file("f");
    WriteAll(path, "12345");
    // Starting at -1 lets the zero checks below prove that the call itself wrote the zeros.
    int32_t time = -1, size = -1;
    ASSERT_EQ(File_GetStatus(path.c_str(), &time, &size), 1);
    EXPECT_EQ(size, 5);
    EXPECT_GT(time, 1500000000);  // seconds since 1970, written just now
    // Both outputs are optional: with null for each, the return value still tells that the file
    // exists.
    EXPECT_EQ(File_GetStatus(path.c_str(), nullptr, nullptr), 1);

    // The casts give both list elements the same type, which the deduced initializer list needs.
    for (const char *missing : {(const char *)"", (const char *)nullptr}) {
        time = size = -1;
        EXPECT_EQ(File_GetStatus(missing, &time, &size), 0);
        EXPECT_EQ(time, 0);
        EXPECT_EQ(size, 0);
    }
    time = size = -1;
    EXPECT_EQ(File_GetStatus(dir.file("gone").c_str(), &time, &size), 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(size, 0);
}

TEST(FileAccess, TellsMissingFromWritable)
{
    TempDir dir;
    WriteAll(dir.file("f"), "x");
    EXPECT_EQ(File_TestReadWrite(dir.file("f").c_str()), FILE_RW_OK);
    EXPECT_EQ(File_TestReadWrite(dir.file("gone").c_str()), FILE_RW_MISSING);
    // A missing parent directory counts as a missing file, not as a separate error.
    EXPECT_EQ(File_TestReadWrite(dir.file("no/f").c_str()), FILE_RW_MISSING);
    EXPECT_EQ(File_TestReadWrite(""), FILE_RW_MISSING);
    EXPECT_EQ(File_TestReadWrite(nullptr), FILE_RW_MISSING);
}

TEST(FileReplace, AbortLeavesTheTargetAndNoTemporaryFile)
{
    TempDir dir;
    std::string path = dir.file("f");
    WriteAll(path, "old");
    FileReplace replace;
    ASSERT_EQ(FileReplace_Begin(&replace, path.c_str()), FILE_OK);
    // The length is the 12 characters without the terminating zero.
    EXPECT_EQ(FileReplace_Write(&replace, "new contents", 12), FILE_OK);
    FileReplace_Abort(&replace);
    EXPECT_EQ(ReadAll(path), "old");
    // The one entry left is "f"; a leftover temporary file beside it would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileReplace, AFailedWriteStopsTheReplacement)
{
    TempDir dir;
    std::string path = dir.file("f");
    WriteAll(path, "old");
    FileReplace replace;
    ASSERT_EQ(FileReplace_Begin(&replace, path.c_str()), FILE_OK);
    // Write 1 ("a") passes and write 2 ("bb") fails.
    File_FailNthWrite(2);
    EXPECT_EQ(FileReplace_Write(&replace, "a", 1), FILE_OK);
    EXPECT_EQ(FileReplace_Write(&replace, "bb", 2), FILE_ERR_IO);
    // Switched off before "c" is written, so that error must come from state kept in replace.
    File_FailNthWrite(0);
    EXPECT_EQ(FileReplace_Write(&replace, "c", 1), FILE_ERR_IO);  // stays failed
    // No Abort follows, so a failed Finish must itself remove the temporary file, as the count
    // below checks.
    EXPECT_EQ(FileReplace_Finish(&replace), FILE_ERR_IO);
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Reuses the same object, so Begin must clear the earlier error.
    ASSERT_EQ(FileReplace_Begin(&replace, path.c_str()), FILE_OK);
    EXPECT_EQ(FileReplace_Write(&replace, "new", 3), FILE_OK);
    EXPECT_EQ(FileReplace_Finish(&replace), FILE_OK);
    EXPECT_EQ(ReadAll(path), "new");
}

TEST(FileReplace, BeginRefusesWhatCannotBecomeAFile)
{
    TempDir dir;
    FileReplace replace;
    // Taken before the refused calls: neither Finish nor Abort follows them, so Begin must release
    // whatever it allocated before returning an error.
    long live = Mem_LiveBlocks();
    EXPECT_EQ(FileReplace_Begin(&replace, nullptr), FILE_ERR_IO);
    EXPECT_EQ(FileReplace_Begin(&replace, ""), FILE_ERR_IO);
    EXPECT_EQ(FileReplace_Begin(&replace, dir.path().c_str()), FILE_ERR_IO);
    EXPECT_EQ(FileReplace_Begin(&replace, dir.file("no/f").c_str()), FILE_ERR_IO);
    EXPECT_EQ(Mem_LiveBlocks(), live);
}

}  // namespace
