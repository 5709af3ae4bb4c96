// The tool under real faults: many processes changing one list at once, standard output that
// cannot be written, a text file that is no filter list, a registry database that is broken in
// each of the ways a disk or a user can break it, a full device, and the leftovers of a writer
// that was killed. Each group is a table of cases, and each fault is made for real.
#include "support.h"
#include "tool_run.h"

#include "base/base.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Describe(const std::vector<std::string> &args)
{
    std::string what;
    for (const std::string &a : args)
        what += a + " ";
    return what;
}

// A folder that everyone may write, with a small list and a registry place.
struct Workspace {
    TempDir dir;
    std::string filters = dir.file("filters.txt");
    std::string config = dir.file("config");
    Workspace()
    {
        chmod(dir.path().c_str(), 0777);
        WriteAll(filters, "All=0x80\r\n<1 1 1>:lottery\r\n<2 1 21>:@spam.example\r\n");
        chmod(filters.c_str(), 0666);
        fs::create_directory(config);
        chmod(config.c_str(), 0777);
    }
    ToolOptions how() const
    {
        ToolOptions h;
        h.configHome = config;
        return h;
    }
    std::string database() const { return config + "/rulesift/registry.sqlite3"; }
};

// A small tmpfs mounted for the test, so that its disk can be filled for real; unmounted at the
// end. Mounting needs root: without it the mount is not there and the cases that need it skip.
struct SmallDisk {
    TempDir dir;
    bool mounted = false;
    explicit SmallDisk(const char *size)
    {
        std::string options = std::string("size=") + size + ",mode=0777";
        mounted =
            mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(dir.path().c_str(), MNT_DETACH);
    }
    // Fills the disk up with one file, leaving about `leave` bytes free.
    void Fill(off_t leave = 0) const
    {
        int fd = open(dir.file("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        std::string block(4096, 'x');
        off_t size = 0;
        for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;)
            size += n;
        if (ftruncate(fd, size > leave ? size - leave : 0) != 0)
            ADD_FAILURE() << "the filler cannot be cut";
        close(fd);
    }
};

// The rule texts in the list the tool shows.
std::multiset<std::string> ListedTexts(const std::vector<std::string> &where,
                                       const ToolOptions &how)
{
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), where.begin(), where.end());
    ToolResult r = RunTool(args, how);
    EXPECT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> texts;
    size_t at = 0;
    while ((at = r.out.find(" w", at)) != std::string::npos) {
        size_t end = r.out.find(' ', at + 1);
        texts.insert(r.out.substr(at + 1, end - at - 1));
        at = end;
    }
    return texts;
}

// ---- Concurrent edits -----------------------------------------------------------------------

TEST(CliConcurrency, SixteenProcessesAddingTwentyRulesEachKeepAllThreeHundredTwenty)
{
    constexpr int kWriters = 16, kAdds = 20;
    struct Case {
        const char *name;
        bool file, registry;
    } cases[] = {{"file", true, false}, {"registry", false, true}, {"both", true, true}};
    for (const Case &c : cases) {
        Workspace ws;
        WriteAll(ws.filters, "All=0x0\r\n");
        std::vector<std::string> where;
        if (c.file)
            where.insert(where.end(), {"--filters", ws.filters});
        if (c.registry)
            where.insert(where.end(), {"--registry", "Shared"});

        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; w++) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // One writer: its adds one after the other; its exit status counts the failures.
                int failed = 0;
                for (int a = 0; a < kAdds; a++) {
                    std::vector<std::string> args = {"add", "--field", "Subject", "--text",
                                                     "w" + std::to_string(w) + "-" +
                                                         std::to_string(a)};
                    args.insert(args.end(), where.begin(), where.end());
                    failed += WaitChild(StartTool(args, ws.how(), "/dev/null", "/dev/null")) != 0;
                }
                _exit(failed);
            }
            writers.push_back(pid);
        }
        int failed = 0;
        for (pid_t pid : writers)
            failed += WaitChild(pid);
        EXPECT_EQ(failed, 0) << c.name << ": adds that did not exit 0";

        std::multiset<std::string> expected;
        for (int w = 0; w < kWriters; w++)
            for (int a = 0; a < kAdds; a++)
                expected.insert("w" + std::to_string(w) + "-" + std::to_string(a));
        EXPECT_EQ(ListedTexts(where, ws.how()), expected) << c.name;
        if (c.file && c.registry)  // the registry alone holds the same list
            EXPECT_EQ(ListedTexts({"--registry", "Shared"}, ws.how()), expected);
    }
}

TEST(CliConcurrency, AWriterThatWaitsLongSaysSoOnceAndThenGoesAhead)
{
    Workspace ws;
    int held = open((ws.filters + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    TempDir io;
    pid_t pid = StartTool({"add", "--filters", ws.filters, "--field", "To", "--text", "late"},
                          ws.how(), io.file("out"), io.file("err"));
    // Until the writer says that it waits (after a second), however slowly it starts on a busy
    // machine: a fixed pause could end before the writer has even reached the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadAll(io.file("err")).empty() && std::chrono::steady_clock::now() < deadline)
        usleep(10 * 1000);
    std::string before = ReadAll(ws.filters);
    flock(held, LOCK_UN);
    close(held);
    EXPECT_EQ(WaitChild(pid), 0) << ReadAll(io.file("err"));
    EXPECT_EQ(before.find("late"), std::string::npos) << "written while the lock was held";
    EXPECT_NE(ReadAll(ws.filters).find("<1 1 80000000>:late"), std::string::npos);
    EXPECT_EQ(ReadAll(io.file("err")),
              "rulesift: waiting for " + ws.filters + ": another rulesift is changing it\n");
}

// A writer killed between writing its temporary file and the rename leaves the file beside the
// list; the next edit removes it once it is stale, and leaves alone what is not the writer's.
TEST(CliConcurrency, TheNextEditRemovesAKilledWritersStaleTemporaryFile)
{
    Workspace ws;
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        FileReplace replace;
        if (FileReplace_Begin(&replace, ws.filters.c_str()) == FILE_OK &&
            FileReplace_Write(&replace, "All=0x1\r\n", 9) == FILE_OK)
            kill(getpid(), SIGKILL);
        _exit(1);
    }
    int st = 0;
    waitpid(writer, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(ws.dir.path()))
        if (e.path().filename().string().rfind("filters.txt.~", 0) == 0)
            left.push_back(e.path().string());
    ASSERT_EQ(left.size(), 1u);
    const std::string fresh = ws.filters + ".~0123abcd", other = ws.filters + ".~notmine1";
    WriteAll(fresh, "being written");
    WriteAll(other, "someone else's");
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, left[0].c_str(), times, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);

    ToolResult r =
        RunTool({"add", "--filters", ws.filters, "--field", "To", "--text", "x"}, ws.how());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(FileExists(left[0]));
    EXPECT_EQ(r.err, "rulesift: removed " + left[0] +
                         ", a temporary file that an interrupted write of the list left behind\n");
    EXPECT_TRUE(FileExists(fresh)) << "a write in progress keeps its file";
    EXPECT_TRUE(FileExists(other));
}

// ---- Standard output that cannot be written -------------------------------------------------

TEST(CliOutput, AFailedWriteOfStandardOutputIsAnErrorAndExitStatusTwo)
{
    Workspace ws;
    std::string mail = ws.dir.file("m.eml");
    WriteAll(mail, "Received: x\nSubject: you are a lottery winner\n\nbody\n");
    std::string many;  // more than any buffer holds, so the writes fail while the run goes on
    for (int i = 0; i < 2000; i++)
        many += "From a@b\nReceived: x\nSubject: message " + std::to_string(i) + "\n\nbody\n";
    std::string mbox = ws.dir.file("many.mbox");
    WriteAll(mbox, many);
    const std::vector<std::vector<std::string>> commands = {
        {"check", "--quiet", "--filters", ws.filters, mbox},
        {"check", "--quiet", "--json", "--filters", ws.filters, mail},
        {"explain", "--filters", ws.filters, mail},
        {"list", "--filters", ws.filters},
        {"add", "--filters", ws.filters, "--field", "To", "--text", "x"},
    };
    for (ToolOutput out : {ToolOutput::kDevFull, ToolOutput::kClosed}) {
        for (const auto &args : commands) {
            ToolOptions how = ws.how();
            how.out = out;
            ToolResult r = RunTool(args, how);
            std::string what = Describe(args) + (out == ToolOutput::kClosed ? ">&-" : ">/dev/full");
            EXPECT_EQ(r.status, 2) << what << "\n" << r.err;
            // The reason for a full device is known only when the last write failed.
            std::string said = "rulesift: standard output could not be written";
            if (out == ToolOutput::kClosed)
                said += " (it is closed)\n";
            EXPECT_NE(r.err.find(said), std::string::npos) << what << "\n" << r.err;
        }
    }
    // A closed standard output does not become a file the tool opens: the list stays a list.
    EXPECT_EQ(ReadAll(ws.filters).find("added"), std::string::npos);
}

// ---- A text file that is no filter list -----------------------------------------------------

TEST(CliGuards, ATextFileThatIsNoFilterListIsNotWrittenOver)
{
    Workspace ws;
    std::string notes = ws.dir.file("notes.txt"), text;
    for (int i = 0; i < 2000; i++)
        text += "line " + std::to_string(i) + " of my notes <not a rule>\n";
    WriteAll(notes, text);
    const std::vector<std::vector<std::string>> writers = {
        {"add", "--filters", notes, "--field", "To", "--text", "x"},
        {"remove", "--filters", notes, "0"},
        {"defaults", "--filters", notes, "delete"},
        {"import", "--filters", notes, ws.filters},
        {"copy", "--filters", notes, "--from", ws.filters},
        {"delete-all", "--yes", "--filters", notes},
        {"export", "--filters", ws.filters, notes},
    };
    const std::string list = ReadAll(ws.filters);
    for (const auto &args : writers) {
        ToolResult r = RunTool(args, ws.how());
        EXPECT_EQ(r.status, 2) << Describe(args) << "\n" << r.err;
        EXPECT_EQ(r.err, "rulesift: " + notes +
                             ": is not a filter list (it has neither an All= line nor a rule "
                             "line), so it is not written over\n")
            << Describe(args);
        EXPECT_EQ(ReadAll(notes), text) << Describe(args);
        EXPECT_EQ(ReadAll(ws.filters), list) << Describe(args);
    }
    // What is a list, however small, is written: an empty file, a defaults line alone, rule
    // lines without a defaults line.
    for (const std::string &bytes :
         {std::string(), std::string("All=0x0\n"), std::string("<1 1 1>:a\r\n")}) {
        WriteAll(notes, bytes);
        ToolResult r =
            RunTool({"add", "--filters", notes, "--field", "To", "--text", "x"}, ws.how());
        EXPECT_EQ(r.status, 0) << "[" << bytes << "] " << r.err;
        EXPECT_NE(ReadAll(notes).find("<1 1 80000000>:x"), std::string::npos);
    }
}

// ---- Registry database faults ---------------------------------------------------------------

// Runs SQL on a database of its own, outside the library.
void RunSql(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(CliRegistryFaults, EachBrokenDatabaseIsNamedWithItsCause)
{
    struct Case {
        const char *name;
        void (*make)(const Workspace &ws);
        bool asNobody;
        const char *cause;
    } cases[] = {
        {"read-only file", [](const Workspace &ws) { chmod(ws.database().c_str(), 0444); }, true,
         "attempt to write a readonly database"},
        {"read-only folder",
         [](const Workspace &ws) {
             for (const auto &e : fs::directory_iterator(ws.config + "/rulesift"))
                 chmod(e.path().c_str(), 0666);
             chmod((ws.config + "/rulesift").c_str(), 0555);
         },
         true, "attempt to write a readonly database"},
        {"garbage",
         [](const Workspace &ws) {
             fs::remove_all(ws.config + "/rulesift");
             fs::create_directory(ws.config + "/rulesift");
             WriteAll(ws.database(), std::string(8192, '\x5a'));
         },
         false, "file is not a database"},
        {"corrupt",
         [](const Workspace &ws) {
             std::string bytes = ReadAll(ws.database());
             for (size_t i = 4096; i < bytes.size(); i++)
                 bytes[i] = (char)(i * 7);
             WriteAll(ws.database(), bytes);
         },
         false, "database disk image is malformed"},
        {"truncated",
         [](const Workspace &ws) {
             std::string bytes = ReadAll(ws.database());
             WriteAll(ws.database(), bytes.substr(0, 1000));
         },
         false, "malformed"},
        {"folder in its place",
         [](const Workspace &ws) {
             fs::remove_all(ws.config + "/rulesift");
             fs::create_directories(ws.database());
         },
         false, "is a folder, not a database"},
        {"symlink loop",
         [](const Workspace &ws) {
             fs::remove_all(ws.config + "/rulesift");
             fs::create_directory(ws.config + "/rulesift");
             fs::create_symlink(ws.database(), ws.database());
         },
         false, "is a loop of symbolic links, not a database"},
        {"another program's database",
         [](const Workspace &ws) {
             fs::remove_all(ws.config + "/rulesift");
             fs::create_directory(ws.config + "/rulesift");
             RunSql(ws.database(), "CREATE TABLE contacts(name TEXT, mail TEXT);");
         },
         false,
         "is another program's SQLite database, not a registry (it holds the table "
         "\"contacts\")"},
    };
    for (const Case &c : cases) {
        Workspace ws;
        // A database with a list in it (its pages spill past the first one), then the fault.
        std::string many = "All=0x0\r\n";
        for (int i = 0; i < 200; i++)
            many += "<1 1 1>:a rule text that fills the page " + std::to_string(i) + "\r\n";
        WriteAll(ws.filters, many);
        ASSERT_EQ(RunTool({"copy", "--registry", "Acct", "--from", ws.filters}, ws.how()).status,
                  0);
        for (const auto &e : fs::recursive_directory_iterator(ws.config))
            chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
        fs::remove(ws.database() + "-wal");
        fs::remove(ws.database() + "-shm");
        c.make(ws);
        ToolOptions how = ws.how();
        how.asNobody = c.asNobody;
        for (const char *command : {"list", "add"}) {
            std::vector<std::string> args = {command, "--registry", "Acct"};
            if (std::string(command) == "add")
                args.insert(args.end(), {"--field", "To", "--text", "x"});
            ToolResult r = RunTool(args, how);
            EXPECT_EQ(r.status, 2) << c.name << ": " << command << "\n" << r.err;
            // A command that only reads finds out when it looks for the base, one that writes
            // when it opens the base's key.
            std::string prefix = std::string("rulesift: registry base Acct: ") +
                                 (std::string(command) == "add"
                                      ? "the registry key can be neither opened nor created: "
                                      : "the registry cannot be read: ");
            EXPECT_TRUE(r.err.find(prefix + ws.database() + ": ") != std::string::npos ||
                        (c.asNobody && r.err.find(ws.database() + ": ") != std::string::npos))
                << c.name << ": " << command << "\n"
                << r.err;
            EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.name << "\n" << r.err;
        }
        if (fs::is_directory(ws.config + "/rulesift"))
            chmod((ws.config + "/rulesift").c_str(), 0777);
    }
}

TEST(CliRegistryFaults, ARefusedBaseNameSaysWhy)
{
    Workspace ws;
    struct Case {
        std::string base;
        const char *reason;
    } cases[] = {
        {"Accounts\\\\Ann", "the key name has an empty part"},
        {"\\Ann", "the key name has an empty part"},
        {"Ann\\", "the key name has an empty part"},
        {"Accounts\\" + std::string(256, 'a'), "a part of the key name is longer than 255"},
    };
    for (const Case &c : cases) {
        ToolResult r =
            RunTool({"add", "--registry", c.base, "--field", "To", "--text", "x"}, ws.how());
        EXPECT_EQ(r.status, 2) << c.base;
        EXPECT_NE(r.err.find(std::string(": the registry key can be neither opened nor "
                                         "created: ") +
                             c.reason),
                  std::string::npos)
            << r.err;
    }
    std::string longest = "Accounts\\" + std::string(255, 'a');
    EXPECT_EQ(
        RunTool({"add", "--registry", longest, "--field", "To", "--text", "x"}, ws.how()).status,
        0);
}

// ---- A full disk and a loop of links --------------------------------------------------------

TEST(CliFullDisk, AFullDiskIsNamedAsSuchAndTheOldListStaysWhole)
{
    Workspace ws;
    // The null device that is always full stands for a full disk on any machine.
    ToolResult r = RunTool({"export", "--filters", ws.filters, "/dev/full"}, ws.how());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rulesift: /dev/full: cannot be written (the disk is full)\n");

    SmallDisk disk("512k");
    if (!disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    std::string list = disk.dir.file("filters.txt"), config = disk.dir.file("config");
    WriteAll(list, ReadAll(ws.filters));
    ToolOptions how;
    how.configHome = config;
    ASSERT_EQ(RunTool({"defaults", "--filters", list, "--registry", "Acct", "delete"}, how).status,
              0);
    const std::string before = ReadAll(list);
    disk.Fill();
    std::string text(3000, 'y');
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"export", "--filters", list, disk.dir.file("out.txt")},
         2,
         disk.dir.file("out.txt") + ": cannot be written (the disk is full)"},
        {{"add", "--filters", list, "--field", "To", "--text", text},
         1,
         list + ": could not be written (the disk is full)"},
        // The database cannot even be opened: its shared-memory file cannot grow.
        {{"add", "--registry", "Acct", "--field", "To", "--text", text},
         2,
         "registry base Acct: the registry key can be neither opened nor created: " + config +
             "/rulesift/registry.sqlite3: disk I/O error (No space left on device)"},
    };
    for (const Case &c : cases) {
        ToolResult r = RunTool(c.args, how);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[2] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    fs::remove(disk.dir.file("filler"));
    EXPECT_EQ(ReadAll(list), before);
    const std::string listed = RunTool({"list", "--registry", "Acct"}, how).out;
    EXPECT_EQ(listed.find(text), std::string::npos);

    // Room to open the database but not for the new list: a registry commit that runs out of
    // disk part-way leaves the old list whole, not the rules after the one that did not fit.
    std::string big = ws.dir.file("big.txt");
    WriteAll(big, "All=0x1\r\n<1 1 1>:" + std::string(600 * 1024, 'z') +
                      "\r\n<1 1 1>:after-a\r\n<1 1 1>:after-b\r\n");
    disk.Fill(160 * 1024);
    ToolResult copied = RunTool({"copy", "--registry", "Acct", "--from", big}, how);
    EXPECT_EQ(copied.status, 1) << copied.err;
    EXPECT_NE(copied.err.find("registry base Acct: could not be written: " + config +
                              "/rulesift/registry.sqlite3: database or disk is full"),
              std::string::npos)
        << copied.err;
    fs::remove(disk.dir.file("filler"));
    EXPECT_EQ(RunTool({"list", "--registry", "Acct"}, how).out, listed);
}

TEST(CliGuards, ALoopOfSymbolicLinksIsNamedAsSuch)
{
    Workspace ws;
    std::string loop = ws.dir.file("loop.txt");
    fs::create_symlink(loop, loop);
    const std::vector<std::vector<std::string>> commands = {
        {"list", "--filters", loop},
        {"add", "--filters", loop, "--create", "--field", "To", "--text", "x"},
        {"import", "--filters", ws.filters, loop},
        {"check", "--filters", loop, ws.filters},
        {"lint", loop},
    };
    for (const auto &args : commands) {
        ToolResult r = RunTool(args, ws.how());
        EXPECT_EQ(r.status, 2) << Describe(args);
        EXPECT_EQ(r.err, "rulesift: " + loop + ": is a loop of symbolic links\n") << Describe(args);
    }
}

}  // namespace
