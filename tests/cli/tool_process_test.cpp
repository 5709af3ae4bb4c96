// Runs the rulesift tool as a process, as a user would: on fixture messages, mbox files,
// Maildirs and lists, checking its output, its exit status and the files it writes or leaves
// alone. Each error case is a row of a table.
#include "support.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = CLI_FIXTURES;
const std::string kSource = CLI_SOURCE;

std::string Fx(const std::string &name)
{
    return kFixtures + "/" + name;
}

// Every file below dir with its bytes, to show that a command wrote nothing. The registry
// store's folder is left out: naming a registry base opens (and so creates) its key, as the
// host's Filter_Initialize does.
std::map<std::string, std::string> Snapshot(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().string().find("/config/") == std::string::npos)
            files[e.path().string()] = ReadAll(e.path().string());
    return files;
}

std::string Crlf(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\r\n";
    return s;
}

size_t Lines(const std::string &s)
{
    size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

// A strict JSON value, parsed from one line of the tool's output.
struct Json {
    enum Type { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } type = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;  // STRING: the code points as UTF-8, a lone \udcNN as the byte NN
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    const Json &operator[](const std::string &key) const
    {
        static const Json none;
        for (const auto &m : members)
            if (m.first == key)
                return m.second;
        return none;
    }
    bool has(const std::string &key) const
    {
        for (const auto &m : members)
            if (m.first == key)
                return true;
        return false;
    }
};

// A strict parser for one JSON text (RFC 8259): raw control characters, invalid UTF-8, bad
// escapes and trailing bytes fail the parse. Lone surrogates \udc80-\udcff come back as the
// bytes they stand for; any other lone surrogate fails.
struct JsonParser {
    const std::string &s;
    size_t p = 0;
    bool ok = true;
    explicit JsonParser(const std::string &text) : s(text) {}
    void fail() { ok = false; }
    void blanks()
    {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r'))
            ++p;
    }
    bool eat(char c)
    {
        blanks();
        if (p < s.size() && s[p] == c) {
            ++p;
            return true;
        }
        return false;
    }
    static void Utf8(std::string &out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | cp >> 6);
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | cp >> 12);
            out += (char)(0x80 | (cp >> 6 & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | cp >> 18);
            out += (char)(0x80 | (cp >> 12 & 0x3F));
            out += (char)(0x80 | (cp >> 6 & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    uint32_t hex4()
    {
        if (p + 4 > s.size())
            return fail(), 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s[p++];
            int d = isxdigit((unsigned char)c)
                        ? (isdigit((unsigned char)c) ? c - '0' : (c | 0x20) - 'a' + 10)
                        : -1;
            if (d < 0)
                return fail(), 0;
            v = v << 4 | (uint32_t)d;
        }
        return v;
    }
    std::string string()
    {
        std::string out;
        if (!eat('"'))
            return fail(), out;
        while (ok && p < s.size() && s[p] != '"') {
            unsigned char c = (unsigned char)s[p];
            if (c < 0x20)
                return fail(), out;
            if (c != '\\') {
                // Raw bytes must be well-formed UTF-8 (checked by re-encoding the code point).
                int n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
                if (n == 0 || p + n > s.size())
                    return fail(), out;
                uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
                for (int i = 1; i < n; ++i) {
                    if (((unsigned char)s[p + i] & 0xC0) != 0x80)
                        return fail(), out;
                    cp = cp << 6 | ((unsigned char)s[p + i] & 0x3F);
                }
                std::string again;
                Utf8(again, cp);
                if (again != s.substr(p, n) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                    return fail(), out;
                out += again;
                p += n;
                continue;
            }
            if (++p >= s.size())
                return fail(), out;
            char e = s[p++];
            const char *simple = strchr("\"\\/bfnrt", e);
            if (simple && e) {
                out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
                continue;
            }
            if (e != 'u')
                return fail(), out;
            uint32_t cp = hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF && s.compare(p, 2, "\\u") == 0) {
                p += 2;
                uint32_t low = hex4();
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail(), out;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
                out += (char)(cp - 0xDC00);  // an escaped byte
                continue;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                return fail(), out;
            }
            Utf8(out, cp);
        }
        if (!eat('"'))
            fail();
        return out;
    }
    Json value()
    {
        Json v;
        blanks();
        if (p >= s.size())
            return fail(), v;
        char c = s[p];
        if (c == '"') {
            v.type = Json::STRING;
            v.text = string();
        } else if (c == '{') {
            v.type = Json::OBJECT;
            ++p;
            if (!eat('}')) {
                do {
                    std::string key = string();
                    if (!eat(':'))
                        return fail(), v;
                    v.members.emplace_back(key, value());
                } while (ok && eat(','));
                if (!eat('}'))
                    fail();
            }
        } else if (c == '[') {
            v.type = Json::ARRAY;
            ++p;
            if (!eat(']')) {
                do
                    v.items.push_back(value());
                while (ok && eat(','));
                if (!eat(']'))
                    fail();
            }
        } else if (s.compare(p, 4, "true") == 0 || s.compare(p, 5, "false") == 0) {
            v.type = Json::BOOL;
            v.boolean = s[p] == 't';
            p += v.boolean ? 4 : 5;
        } else if (s.compare(p, 4, "null") == 0) {
            p += 4;
        } else if (c == '-' || isdigit((unsigned char)c)) {
            size_t start = p;
            if (s[p] == '-')
                ++p;
            while (p < s.size() && (isdigit((unsigned char)s[p]) || strchr(".eE+-", s[p])))
                ++p;
            v.type = Json::NUMBER;
            v.number = std::strtod(s.substr(start, p - start).c_str(), nullptr);
        } else {
            fail();
        }
        return v;
    }
};

// Parses each line of out as one JSON object; a line that is not one fails the test.
std::vector<Json> JsonLines(const std::string &out)
{
    std::vector<Json> objects;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        JsonParser parser(line);
        Json v = parser.value();
        parser.blanks();
        EXPECT_TRUE(parser.ok && parser.p == line.size() && v.type == Json::OBJECT)
            << "not one JSON object: " << line;
        objects.push_back(v);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return objects;
}

// A fresh folder with a copy of the fixture lists, readable and writable by nobody too.
struct Workspace {
    TempDir dir;
    std::string filters, global, config;
    Workspace()
    {
        chmod(dir.path().c_str(), 0777);
        filters = dir.file("filters.txt");
        global = dir.file("global.txt");
        config = dir.file("config");
        WriteAll(filters, ReadAll(Fx("filters.txt")));
        WriteAll(global, ReadAll(Fx("global.txt")));
        chmod(filters.c_str(), 0666);
        chmod(global.c_str(), 0666);
        fs::create_directory(config);
    }
    ToolOptions opts() const
    {
        ToolOptions o;
        o.configHome = config;
        return o;
    }
};

TEST(CliCheck, PrintsOneLinePerMessageFromFilesMboxAndMaildir)
{
    ToolResult r =
        RunTool({"check", "--filters", Fx("filters.txt"), "--global", Fx("global.txt"), "--login",
                 "ann", "--address", "ann@example.org", Fx("mail"), Fx("box.mbox"), Fx("Maildir")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        Fx("mail/invoice.eml") + ": \"Your invoice for December\" -> 0x00000018 Show & Save\n" +
            Fx("mail/lottery.eml") +
            ": \"You are a WINNER\" -> 0x000000a1 Delete & Return + SPAM folder\n" +
            Fx("box.mbox") + ":1: \"[SPAM] or not?\" -> 0x00000081 Delete + SPAM folder\n" +
            Fx("box.mbox") +
            ":2: \"\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 news\" -> 0x00000080 SPAM folder (no effect "
            "without Delete)\n" +
            Fx("box.mbox") +
            ":3: \"Photos\" -> 0x00000080 SPAM folder (no effect without Delete)\n" +
            Fx("Maildir/new/1.host") +
            ": \"Lunch?\" -> 0x00000080 SPAM folder (no effect without Delete)\n" +
            Fx("Maildir/cur/2.host:2,S") + ": \"Offers\" -> 0x00000081 Delete + SPAM folder\n");
    EXPECT_NE(r.err.find("rulesift: 7 messages checked"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2  0x00000081 Delete + SPAM folder"), std::string::npos) << r.err;
}

TEST(CliCheck, StandardInputAndEitherLineEndGiveTheSameDecision)
{
    const std::string lf =
        "Received: x\nFrom: a@spam.example\nTo: ann@example.org\nSubject: hi\n\nbody\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string &message : {lf, crlf}) {
        ToolOptions ro;
        ro.input = message;
        ro.hasInput = true;
        ToolResult r = RunTool({"check", "--quiet", "--filters", Fx("filters.txt"), "--login",
                                "ann", "--address", "ann@example.org"},
                               ro);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "-: \"hi\" -> 0x00000081 Delete + SPAM folder\n");
    }
    // A pipe named as a file (here standard input's) is read like a file.
    ToolResult piped =
        RunTool({"check", "--quiet", "--filters", Fx("filters.txt"), "/dev/stdin"}, [] {
            ToolOptions o;
            o.input = "Received: x\nSubject: p\n\n";
            o.hasInput = true;
            return o;
        }());
    EXPECT_EQ(piped.out, "/dev/stdin: \"p\" -> 0x00000040 Ignore\n") << piped.err;

    // An mbox on standard input is split as a file would be.
    ToolOptions ro;
    ro.input = ReadAll(Fx("box.mbox"));
    ro.hasInput = true;
    ToolResult r = RunTool({"check", "--quiet", "--filters", Fx("filters.txt"), "-"}, ro);
    EXPECT_EQ(Lines(r.out), 3u);
    EXPECT_EQ(r.out.compare(0, 4, "-:1:"), 0) << r.out;
}

TEST(CliCheck, HostileHeaderBytesAreEscapedInTextAndJson)
{
    Workspace ws;
    std::string msg = ws.dir.file("evil.eml");
    WriteAll(msg, "Received: x\nTo: ann@example.org\nSubject: a\x1b[2Jb \xff\xc2\x9b"
                  "c \xc3\xa9\n\n");
    ToolResult text = RunTool({"check", "--quiet", "--filters", ws.filters, "--login", "a",
                               "--address", "ann@example.org", msg});
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_NE(text.out.find("\"a\\x1b[2Jb \\xff\\xc2\\x9bc \xc3\xa9\""), std::string::npos)
        << text.out;

    // JSON: every line parses strictly, and file names and Subjects come back byte for byte, a
    // byte that is not UTF-8 (\udcNN) apart from the character of the same value.
    const std::string subjects[] = {
        "a\x1b[2Jb \xff\xc2\x9b"
        "c \xc3\xa9",                             // controls, a stray byte, C1, valid UTF-8
        "\xe9t\xe9 \"quoted\" back\\slash \x7f",  // Latin-1 bytes, JSON's own characters
        "\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xe2\x82",  // surrogate, overlong, too high, cut
        "\xf0\x9f\x93\xa7 mail \t tab",                     // a 4-byte character
    };
    std::string box = ws.dir.file("odd \"name\"\\.mbox");
    std::string all;
    for (const std::string &subject : subjects)
        all += "From x\nReceived: x\nSubject: " + subject + "\n\nbody\n";
    WriteAll(box, all);
    ToolResult json = RunTool({"check", "--quiet", "--json", "--filters", ws.filters, "--login",
                               "a", "--address", "ann@example.org", msg, box});
    EXPECT_EQ(json.status, 0) << json.err;
    std::vector<Json> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 5u) << json.out;
    EXPECT_EQ(lines[0]["file"].text, msg);
    EXPECT_EQ(lines[0]["index"].type, Json::NUL);
    EXPECT_EQ(lines[0]["subject"].text, "a\x1b[2Jb \xff\xc2\x9b"
                                        "c \xc3\xa9");
    EXPECT_NE(json.out.find("\\udcff"), std::string::npos) << json.out;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["file"].text, box);
        EXPECT_EQ(lines[i]["index"].number, (double)i);
        // The library sees the Subject trimmed of its blanks (the tab rule does not apply here).
        EXPECT_EQ(lines[i]["subject"].text, subjects[i - 1]) << i;
    }
    EXPECT_EQ(lines[0]["action"].number, 128);
    EXPECT_EQ(lines[0]["actionHex"].text, "0x00000080");

    // A byte to escape at every place of a long printable Subject (text is scanned eight bytes
    // at a time), and the printable bytes at both ends of the range kept as they are.
    std::string runs = ws.dir.file("runs.mbox"), expected;
    all.clear();
    for (const char *escape : {"\\x1f", "\\x7f", "\\xff"})
        for (size_t at = 1; at < 18; ++at) {
            std::string subject = "<" + std::string(20, '~') + ">";
            subject[at] = (char)std::stoi(escape + 2, nullptr, 16);
            all += "From x\nReceived: x\nSubject: " + subject + "\n\nbody\n";
            expected += ": \"" + subject.substr(0, at) + escape + subject.substr(at + 1) + "\"";
        }
    all += "From x\nReceived: x\nSubject: a ~ ~~ ~~~ ~~~~ ~~~~~ z\n\nbody\n";
    expected += ": \"a ~ ~~ ~~~ ~~~~ ~~~~~ z\"";
    WriteAll(runs, all);
    ToolResult escaped = RunTool({"check", "--quiet", "--filters", ws.filters, runs});
    std::string seen;
    for (size_t at = 0; (at = escaped.out.find(':', at)) != std::string::npos;) {
        size_t colon = escaped.out.find(": \"", at), end = escaped.out.find("\" -> ", colon);
        seen += escaped.out.substr(colon, end + 1 - colon);
        at = escaped.out.find('\n', end);
    }
    EXPECT_EQ(seen, expected) << escaped.out;
    ASSERT_EQ(lines[0]["flags"].items.size(), 1u);
    EXPECT_EQ(lines[0]["flags"].items[0].text, "spam-folder");
    EXPECT_EQ(lines[0]["actionText"].text, "SPAM folder");
    ASSERT_EQ(lines[0]["noEffect"].items.size(), 1u);  // without Delete, nothing happens
    EXPECT_EQ(lines[0]["noEffect"].items[0].text, "spam-folder");
    EXPECT_EQ(lines[0]["decision"].text, "list-defaults");
    EXPECT_TRUE(lines[0]["rules"].items.empty());
}

// A Subject in an 8-bit code page is shown decoded on a UTF-8 output (as \x escapes elsewhere);
// JSON keeps its bytes and adds the decoded text.
TEST(CliCheck, SubjectsInEightBitCodePagesAreShownDecoded)
{
    Workspace ws;
    std::string box = ws.dir.file("pages.mbox");
    WriteAll(box, "From x\nSubject: =?koi8-r?B?8NLJ18XU?= news\n\nb\n"
                  "From x\nSubject: =?iso-8859-2?Q?=B1=E6?=\n\nb\n"
                  "From x\nContent-Type: text/plain; charset=\"windows-1251\"\n"
                  "Subject: \xcf\xf0\xe8\n\nb\n");
    ToolOptions utf8;
    utf8.locale = "C.UTF-8";
    ToolResult r = RunTool({"check", "--quiet", "--filters", ws.global, box}, utf8);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, box +
                         ":1: \"\u041f\u0440\u0438\u0432\u0435\u0442 news\" -> 0x00000000 None\n" +
                         box + ":2: \"\u0105\u0107\" -> 0x00000000 None\n" + box +
                         ":3: \"\u041f\u0440\u0438\" -> 0x00000000 None\n");
    r = RunTool({"explain", "--quiet", "--filters", ws.global, box + ":2"}, utf8);
    EXPECT_EQ(r.out.rfind(box + ":2: \"\u0105\u0107\"\n", 0), 0u) << r.out;
    r = RunTool({"check", "--quiet", "--filters", ws.global, box});  // the C locale
    EXPECT_NE(r.out.find(":1: \"\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 news\""), std::string::npos)
        << r.out;
    std::vector<Json> lines =
        JsonLines(RunTool({"check", "--json", "--quiet", "--filters", ws.global, box}).out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["subject"].text, "\xcf\xf0\xe8\xe2\xe5\xf2 news");
    EXPECT_EQ(lines[0]["subjectText"].text, "\u041f\u0440\u0438\u0432\u0435\u0442 news");
    EXPECT_EQ(lines[1]["subjectText"].text, "\u0105\u0107");

    // Matching is on the bytes: a rule typed in UTF-8 never matches that KOI8-R Subject, and
    // add and lint say so.
    const std::string warning = "the text is UTF-8, so it matches only text in UTF-8: never the "
                                "same words in mail in KOI8-R, Windows-1251 or another 8-bit code "
                                "page (see Code pages in the README)";
    r = RunTool({"add", "--filters", ws.filters, "--field", "Subject", "--text",
                 "\u041f\u0440\u0438\u0432\u0435\u0442", "--action", "Delete"},
                ws.opts());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "rulesift: warning: " + warning + "\n");
    EXPECT_EQ(RunTool({"lint", ws.filters}).out, ws.filters + ":7: " + warning + "\n");
    std::string out = RunTool({"check", "--quiet", "--filters", ws.filters, box}).out;
    std::string first = out.substr(0, out.find('\n'));
    EXPECT_NE(first.find(":1: \"\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 news\""), std::string::npos) << out;
    EXPECT_EQ(first.find("Delete"), std::string::npos) << out;
}

// Each bit has one name: the text shows it, JSON gives its key (Return's earlier key stays
// beside it), and --only takes either.
TEST(CliCheck, EachBitHasOneNameInTextJsonAndOptions)
{
    struct Case {
        const char *actions;
        const char *text;
        std::vector<std::string> flags;
    } cases[] = {
        {"Delete & Return & SPAM folder",
         "Delete & Return + SPAM folder",
         {"delete", "return", "return-error", "spam-folder"}},
        {"Show & Retrieve & Ignore & Save",
         "Ignore & Show & Save + Retrieve",
         {"retrieve", "show", "save", "ignore"}},
        {"Delete & No SPAM folder", "Delete + No SPAM folder", {"delete", "no-spam-folder"}},
        {"No Action", "No Action", {"no-action"}},
    };
    const std::string mail = Fx("mail/lottery.eml");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.actions);
        const std::vector<std::string> rule = {"--quiet", "--rule",
                                               std::string("Subject/Contains/WINNER/") + c.actions};
        std::vector<std::string> args = {"check", "--json"};
        args.insert(args.end(), rule.begin(), rule.end());
        args.push_back(mail);
        std::vector<Json> lines = JsonLines(RunTool(args).out);
        ASSERT_EQ(lines.size(), 1u);
        std::vector<std::string> flags;
        for (const Json &f : lines[0]["flags"].items)
            flags.push_back(f.text);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(lines[0]["actionText"].text, c.text);
        for (const std::string &key : c.flags) {
            if (key == "no-action")
                continue;  // --only selects by bits, and No Action is the whole word
            std::vector<std::string> only = {"check", "-c", "--only", key};
            only.insert(only.end(), rule.begin(), rule.end());
            only.push_back(mail);
            EXPECT_EQ(RunTool(only).out, "1\n") << key;
        }
    }
}

TEST(CliCheck, JobsGiveTheSameOutputInTheSameOrder)
{
    Workspace ws;
    std::string box = ws.dir.file("big.mbox"), all;
    const char *subjects[] = {"lottery time", "invoice 7", "plain", "[SPAM] x"};
    for (int i = 0; i < 900; ++i)
        all += "From x Tue Dec 22 09:00:00 2026\nReceived: r\nFrom: n" + std::to_string(i) +
               (i % 5 == 0 ? "@spam.example" : "@ok.example") + "\nSubject: " + subjects[i % 4] +
               "\n\nb\n\n";
    WriteAll(box, all);
    ToolResult one =
        RunTool({"check", "--quiet", "--filters", ws.filters, "--global", ws.global, box});
    ToolResult four = RunTool(
        {"check", "--quiet", "--jobs", "4", "--filters", ws.filters, "--global", ws.global, box});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(Lines(one.out), 900u);
    EXPECT_EQ(one.out, four.out);

    // Each thread counts the matches per rule apart; the sums are the one thread's, the global
    // list's rules after the account list's.
    ToolResult stats = RunTool({"check", "--quiet", "--stats", "--jobs", "4", "--filters",
                                ws.filters, "--global", ws.global, box});
    EXPECT_EQ(stats.out,
              one.out + "matches per rule:\n"
                        "  account 000      225  Subject / Contains any \"lottery, winner\" "
                        "/ Delete & Return\n"
                        "  account 001      180  From / Contains \"@spam.example\" / Delete\n"
                        "  account 002        0  Header / Contains \"X-Spam-Flag: YES\" / "
                        "Delete\n"
                        "  account 003      225  Subject / Contains \"invoice\" / Show & Save\n"
                        "  account 004      900  To / Does not contain \"${ADDRESS}\" / Ignore\n"
                        "  global  000      225  Subject / Begins with \"[SPAM]\" / Delete\n"
                        "rules that never matched: account 002\n");

    // The progress bar goes to standard error and is cleared before the summary.
    ToolResult bar = RunTool({"check", "--progress", "--filters", ws.filters, box});
    EXPECT_EQ(bar.out, one.out);
    EXPECT_NE(bar.err.find("\r[##############################] 100% 900 messages\r\x1b[K"
                           "rulesift: 900 messages checked"),
              std::string::npos)
        << bar.err;
}

// An mbox larger than the parts the threads read (1 MB) gives the same output, problem lines and
// numbering on any number of threads: messages whose header block crosses a part's end, a header
// block larger than what a part reads past its end, "From " lines in bodies and messages without
// a header block among them.
TEST(CliCheck, ALargeMailboxGivesTheSameOutputOnAnyNumberOfThreads)
{
    Workspace ws;
    std::string folder = ws.dir.file("box"), box = folder + "/parts.mbox", all;
    fs::create_directory(folder);
    unsigned seed = 7;
    size_t bigAt = 1, withHeader = 0;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000u; };
    for (int i = 0; all.size() < (3u << 20) + 200000; ++i) {
        all += "From x Tue Dec 22 09:00:00 2026\n";
        if (i % 97 == 5) {
            all += "no header here\n\nFrom the body\n";
            continue;
        }
        ++withHeader;
        all += "Received: r\nFrom: n" + std::to_string(i) +
               (i % 5 == 0 ? "@spam.example" : "@ok.example") +
               "\nSubject: " + (i % 3 ? "plain " : "lottery ") + std::to_string(i) + "\n";
        if (all.size() > (bigAt << 20) - 5000) {  // 200 KB of header across a part's end
            all += "X-Filler: " + std::string(200000, 'f') + "\n";
            ++bigAt;
        }
        all += "\n" + std::string(next() * 3, 'b') + "\n";
    }
    WriteAll(box, all);
    for (const std::vector<std::string> &mode :
         {std::vector<std::string>{"check"}, {"check", "--json"}, {"explain"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--quiet", "--filters", ws.filters, "--global", ws.global, box});
        ToolResult one = RunTool(args);
        EXPECT_EQ(one.status, 1);  // the messages without a header block
        EXPECT_NE(one.err.find(box + ":6: no header block"), std::string::npos) << one.err;
        if (mode.size() == 1 && mode[0] == "check")  // every message with a header, once
            EXPECT_EQ(Lines(one.out), withHeader);
        for (const char *jobs : {"3", "8"}) {
            std::vector<std::string> threaded = args;
            threaded.insert(threaded.begin() + 1, {"--jobs", jobs});
            ToolResult r = RunTool(threaded);
            EXPECT_EQ(r.status, one.status);
            EXPECT_TRUE(r.out == one.out) << mode[0] << " --jobs " << jobs;
            EXPECT_EQ(r.err, one.err);
            threaded.back() = folder;  // found in a folder: one thread reads its parts in turn
            r = RunTool(threaded);
            EXPECT_EQ(r.status, one.status);
            EXPECT_TRUE(r.out == one.out) << mode[0] << " --jobs " << jobs << " of the folder";
            EXPECT_EQ(r.err, one.err);
        }
    }
}

// The summary counts the messages that were checked, and apart from them every message or
// input that could not be read.
TEST(CliCheck, SummaryCountsCheckedAndUnreadableApart)
{
    Workspace ws;
    std::string binary = ws.dir.file("binary.bin");
    WriteAll(binary, std::string("x\0y", 3));
    ToolResult r =
        RunTool({"check", "--filters", ws.filters, Fx("mail/invoice.eml"), binary, Fx("box.mbox")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out), 4u);
    EXPECT_NE(r.err.find("rulesift: 4 messages checked, 1 could not be read in "),
              std::string::npos)
        << r.err;
}

// A NUL byte in a message body (binary content) makes neither the message nor its mbox a
// binary file: only header blocks are mail's text.
TEST(CliCheck, ANulByteInABodyIsNoBinaryFile)
{
    Workspace ws;
    std::string eml = ws.dir.file("body.eml"), box = ws.dir.file("body.mbox");
    WriteAll(eml, std::string("Received: x\nSubject: one\n\nbin\0ary\n", 34));
    WriteAll(box, "From a\n" + ReadAll(eml) + "\nFrom b\nReceived: x\nSubject: two\n\n");
    ToolResult r = RunTool({"check", "--quiet", "--filters", ws.filters, eml, box});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, eml + ": \"one\" -> 0x00000040 Ignore\n" + box +
                         ":1: \"one\" -> 0x00000040 Ignore\n" + box +
                         ":2: \"two\" -> 0x00000040 Ignore\n");
}

// A message whose header block does not fit in memory is reported like any unreadable message,
// and the messages after it are still checked.
TEST(CliCheck, AHeaderBlockBeyondMemoryIsReportedAndTheRunGoesOn)
{
#if defined(TOOL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's shadow memory does not run under an address-space limit";
#endif
    Workspace ws;
    std::string box = ws.dir.file("giant.mbox");
    const size_t giant = 96u << 20;  // mapped once, and a header block as large again to copy
    std::string all = "From x Tue Dec 22 09:00:00 2026\nReceived: r\nSubject: giant\n";
    all.reserve(giant + 256);
    while (all.size() < giant)
        all += "X-Filler: " + std::string(1000, 'y') + "\n";
    all += "From x Tue Dec 22 09:00:00 2026\nReceived: r\nSubject: small\n\n";
    WriteAll(box, all);
    all = std::string();
    ToolOptions ro;
    ro.addressSpace = 150u << 20;
    ToolResult r = RunTool(
        {"check", "--quiet", "--filters", ws.filters, "--login", "a", "--address", "b", box}, ro);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, box + ":2: \"small\" -> 0x00000040 Ignore\n");
    EXPECT_EQ(r.err, "rulesift: " + box + ":1: the header block does not fit in memory\n");
}

// A mailbox that shrinks while it is read (compacted or truncated by another program) ends
// early: the run says so, counts it as unreadable and goes on with the next input. The file is
// cut while the tool waits to write its output, ahead of everything it has read so far: the
// threads read at most 8 parts of 1 MB each ahead of the output (32 MB with 4), and the cut comes
// after about 2 MB of messages were written: the cut at 48 MB is always ahead of what was read.
TEST(CliCheck, AMailboxThatShrinksWhileItIsReadIsReportedAndTheRunGoesOn)
{
    Workspace ws;
    std::string box = ws.dir.file("big.mbox"), all;
    const size_t kMessage = 1024, kMessages = 64 * 1024, kKept = 48 * 1024;
    for (size_t i = 0; i < kMessages; ++i) {
        std::string m = "From x Tue Dec 22 09:00:00 2026\nReceived: r\nSubject: m" +
                        std::to_string(i) + "\nX-Filler: ";
        m += std::string(kMessage - m.size() - 3, 'y') + "\n\n\n";
        all += m;
    }
    for (const char *jobs : {"1", "4"}) {
        WriteAll(box, all);
        ToolOptions ro;
        ro.pauseAfter = 64 << 10;
        ro.atPause = [&] { ASSERT_EQ(truncate(box.c_str(), (off_t)(kKept * kMessage)), 0); };
        ToolResult r = RunTool(
            {"check", "--jobs", jobs, "--filters", ws.filters, box, Fx("mail/invoice.eml")}, ro);
        EXPECT_EQ(r.status, 1) << "--jobs " << jobs << ": " << r.err;
        EXPECT_EQ(Lines(r.out), kKept + 1) << jobs;
        EXPECT_EQ(r.out.find(Fx("mail/invoice.eml") + ": \"Your invoice for December\" -> "),
                  r.out.rfind('\n', r.out.size() - 2) + 1);  // the last line
        EXPECT_NE(r.err.find("big.mbox: the file shrank while it was read; what followed byte " +
                             std::to_string(kKept * kMessage) + " could not be read\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::to_string(kKept + 1) + " messages checked, 1 could not be read"),
                  std::string::npos)
            << r.err;
    }
}

// Threads that cannot be started (a process limit) leave the run to the threads that could, or
// to the one that runs the command: the same output, after one warning line.
TEST(CliCheck, ThreadsThatCannotBeStartedLeaveTheRunToTheOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the limit needs a user of its own";
    Workspace ws;
    std::string box = ws.dir.file("box.mbox"), all;
    for (int i = 0; i < 3000; ++i)
        all += "From x Tue Dec 22 09:00:00 2026\nReceived: r\nSubject: " +
               std::string(i % 3 ? "plain" : "lottery") + "\n\nb\n";
    WriteAll(box, all);
    chmod(box.c_str(), 0644);
    ToolResult one = RunTool({"check", "--filters", ws.global, box});
    ToolOptions ro;
    ro.processLimit = 1;  // the tool's own process only
    ToolResult r = RunTool({"check", "--jobs", "4", "--filters", ws.global, box}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, one.out);
    EXPECT_EQ(r.err.rfind("rulesift: warning: only 0 of 4 threads could be started; the run goes "
                          "on with one\n",
                          0),
              0u)
        << r.err;
}

// A message file in a folder that cannot be read is one unreadable message: the others are
// checked and the run ends with 1 ("some messages could not be read").
TEST(CliCheck, AnUnreadableFileInAMaildirIsAnUnreadableMessage)
{
    Workspace ws;
    std::string maildir = ws.dir.file("Maildir");
    fs::create_directories(maildir + "/cur");
    fs::create_directories(maildir + "/new");
    for (const char *name : {"a.host", "b.host", "c.host"})
        WriteAll(maildir + "/cur/" + name, std::string("Received: x\nSubject: ") + name + "\n\n");
    chmod((maildir + "/cur/b.host").c_str(), 0000);
    for (const char *dir : {"", "/cur", "/new"})
        chmod((maildir + dir).c_str(), 0755);
    ToolOptions nobody = ws.opts();
    nobody.asNobody = true;
    ToolResult r = RunTool({"check", "--filters", ws.filters, maildir}, nobody);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, maildir + "/cur/a.host: \"a.host\" -> 0x00000040 Ignore\n" + maildir +
                         "/cur/c.host: \"c.host\" -> 0x00000040 Ignore\n");
    EXPECT_NE(r.err.find("rulesift: " + maildir + "/cur/b.host: permission denied\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 messages checked, 1 could not be read"), std::string::npos) << r.err;
}

// With threads a Maildir is read as it is listed, and written in the order of the names: new/
// then cur/, each sorted, with the files that cannot be read in their places, as on one thread
// (the listing's order is not the names'; there are several batches of files). A folder that
// cannot be listed ends the run.
TEST(CliCheck, AMaildirReadOnThreadsIsWrittenInTheOrderOfItsNames)
{
    Workspace ws;
    std::string maildir = ws.dir.file("Maildir");
    std::vector<std::string> readable;
    for (const char *sub : {"new", "cur"}) {
        fs::create_directories(maildir + "/" + sub);
        chmod((maildir + "/" + sub).c_str(), 0755);
        std::vector<std::string> names;
        for (int i = 0; i < (sub[0] == 'n' ? 5 : 400); ++i) {
            int n = (i * 7919) % 1000;  // created out of their order
            std::string path = maildir + "/" + sub + "/" + std::to_string(n) + ".host:2,S";
            std::string text = "Received: x\nFrom: a" + std::to_string(n) +
                               (n % 3 ? "@ok.example" : "@spam.example") + "\nSubject: m" +
                               std::to_string(n) + "\n\nbody\n";
            if (i % 50 == 7)
                text = "Subject: bin\n" + std::string(3, '\0') + "\n\n";
            else if (i % 70 == 9)
                text = "no header here\n";
            else
                names.push_back(path);
            WriteAll(path, text);
            if (i == 123)
                chmod(path.c_str(), 0000);
        }
        std::sort(names.begin(), names.end());
        readable.insert(readable.end(), names.begin(), names.end());
    }
    chmod(maildir.c_str(), 0755);
    readable.erase(std::find(readable.begin(), readable.end(),
                             maildir + "/cur/" + std::to_string(123 * 7919 % 1000) + ".host:2,S"));
    ToolOptions nobody = ws.opts();
    nobody.asNobody = true;
    for (const char *mode : {"check", "check --json", "explain"}) {
        std::vector<std::string> args = {mode[0] == 'e' ? "explain" : "check"};
        if (mode[5] == ' ')
            args.push_back("--json");
        args.insert(args.end(), {"--filters", ws.filters, maildir});
        ToolResult one = RunTool(args, nobody);
        EXPECT_EQ(one.status, 1) << one.err;
        EXPECT_NE(one.err.find("permission denied"), std::string::npos) << one.err;
        if (std::string(mode) == "check") {  // one line per readable file, in the names' order
            std::vector<std::string> shown;
            for (size_t at = 0; at < one.out.size(); at = one.out.find('\n', at) + 1)
                shown.push_back(one.out.substr(at, one.out.find(": \"", at) - at));
            EXPECT_TRUE(shown == readable) << one.out;
        }
        args.insert(args.begin() + 1, {"--jobs", "4"});
        ToolResult threaded = RunTool(args, nobody);
        EXPECT_EQ(threaded.status, one.status) << mode;
        EXPECT_TRUE(threaded.out == one.out) << mode << "\n" << threaded.out;
        EXPECT_EQ(threaded.err.substr(0, threaded.err.rfind("rulesift: ")),
                  one.err.substr(0, one.err.rfind("rulesift: ")))
            << mode;  // the same problems in the same order, before the summaries
    }
    // With an input whose parts are read on any thread (a large mbox) beside the Maildir.
    std::string box = ws.dir.file("large.mbox"), all;
    for (int i = 0; all.size() < (1u << 20) + 100000; ++i)
        all += "From x\nFrom: b" + std::to_string(i) + "@spam.example\nSubject: s" +
               std::to_string(i) + "\n\n" + std::string(300, 'b') + "\n";
    WriteAll(box, all);
    chmod(box.c_str(), 0644);
    ToolResult one = RunTool({"check", "--filters", ws.filters, box, maildir}, nobody);
    ToolResult threaded =
        RunTool({"check", "--jobs", "4", "--filters", ws.filters, box, maildir}, nobody);
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_EQ(threaded.status, 1) << threaded.err;
    EXPECT_TRUE(threaded.out == one.out);
    chmod((maildir + "/cur").c_str(), 0311);
    for (const char *jobs : {"1", "4"}) {
        ToolResult r = RunTool({"check", "--jobs", jobs, "--filters", ws.filters, maildir}, nobody);
        EXPECT_EQ(r.status, 2) << jobs;
        EXPECT_NE(r.err.find(maildir + "/cur: cannot be listed (permission denied)"),
                  std::string::npos)
            << r.err;
    }
}

// Inputs that are not files: a pipe named as a list would be opened twice (and wait), a device
// read without end; each is refused with one line and the command does not hang.
TEST(CliErrors, PipesAndDevicesAreRefusedOrReadWithinALimit)
{
    Workspace ws;
    std::string fifo = ws.dir.file("list.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"check", "--filters", fifo, Fx("mail/invoice.eml")},
         2,
         fifo + ": is not a regular file (a pipe or a device), not a filter file"},
        {{"check", "--filters", ws.filters, "--global", fifo, Fx("mail/invoice.eml")},
         2,
         fifo + ": is not a regular file (a pipe or a device), not a filter file"},
        {{"list", "--filters", "/dev/zero"},
         2,
         "/dev/zero: is not a regular file (a pipe or a device), not a filter file"},
        {{"check", "--quiet", "--filters", ws.global, "/dev/zero", Fx("mail/invoice.eml")},
         1,
         "/dev/zero: is a device, not a message file"},
    };
    for (const Case &c : cases) {
        ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_EQ(r.err, "rulesift: " + c.error + "\n");
        if (c.status == 1)  // the run went on to the next input
            EXPECT_EQ(Lines(r.out), 1u);
    }
#if !defined(TOOL_SANITIZED)
    // Standard input without end is read only as far as memory (here 256 MB) allows.
    ToolOptions ro;
    ro.inputFile = "/dev/zero";
    ro.addressSpace = 256u << 20;
    ToolResult r = RunTool({"check", "--filters", ws.global, "-"}, ro);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("rulesift: standard input: does not fit in memory\nrulesift: 0 messages "
                          "checked, 1 could not be read",
                          0),
              0u)
        << r.err;
#endif
}

TEST(CliExplain, ShowsEveryRuleWithWhatItSawAndHowTheWordCameAbout)
{
    ToolResult r =
        RunTool({"explain", "--quiet", "--filters", Fx("filters.txt"), "--global", Fx("global.txt"),
                 "--login", "ann", "--address", "ann@example.org", Fx("mail/lottery.eml")});
    EXPECT_EQ(r.status, 0) << r.err;
    const char *expected[] = {
        ": \"You are a WINNER\"\n",
        "  account list ",
        "    000 Subject / Contains any \"lottery, winner\" / Delete & Return\n"
        "        saw \"You are a WINNER\": matched: a word of the text was found\n"
        "        found \"winner\" at byte 10\n"
        "        word 0x00000000 -> 0x00000021 Delete & Return\n",
        "    001 From / Contains \"@spam.example\" / Delete\n"
        "        saw \"Prize <claims@lotto.example>\": not matched: the text was not found\n",
        "    002 Header / Contains \"X-Spam-Flag: YES\" / Delete\n        saw the whole header (",
        "    004 To / Does not contain \"${ADDRESS}\" / Ignore\n"
        "        saw \"ann@example.org\": not matched: the text was found (${ADDRESS} = "
        "\"ann@example.org\")\n",
        "  global list ",
        "    000 Subject / Begins with \"[SPAM]\" / Delete\n"
        "        saw \"You are a WINNER\": not matched: the value does not begin with the text\n",
        "  decided by the rules: 0x00000021 Delete & Return\n",
        "  SPAM folder added",
        "  result 0x000000a1 Delete & Return + SPAM folder\n"};
    size_t at = 0;
    for (const char *part : expected) {
        size_t found = r.out.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << part << "\n" << r.out;
        at = found;
    }
    // `check --explain` is the same command.
    ToolResult same = RunTool({"check", "--explain", "--quiet", "--filters", Fx("filters.txt"),
                               "--global", Fx("global.txt"), "--login", "ann", "--address",
                               "ann@example.org", Fx("mail/lottery.eml")});
    EXPECT_EQ(same.out, r.out);
}

// The token conditions split their text at blanks too: explain names the word that decided and
// where it was found, and lint and add warn of a phrase that will be split.
TEST(CliExplain, NamesTheWordsThatDecidedAndWarnsOfSplitPhrases)
{
    Workspace ws;
    std::string msg = ws.dir.file("gtube.eml");
    WriteAll(msg, "From: a@example.org\nSubject: Test spam mail (GTUBE)\n\nbody\n");
    const std::string phrase = "Delivery, Returned mail, Banned";
    ToolResult r =
        RunTool({"explain", "--quiet", "--rule", "Subject/Contains any/" + phrase + "/Delete",
                 "--rule", "Subject/Contains ALL/spam;absent,mail/Save", msg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("matched: a word of the text was found\n"
                         "        found \"mail\" at byte 10\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("not matched: a word of the text is missing\n"
                         "        found \"spam\" at byte 5; \"absent\" is missing\n"),
              std::string::npos)
        << r.out;
    std::vector<Json> lines = JsonLines(RunTool({"explain", "--json", "--quiet", "--rule",
                                                 "Subject/Contains any/" + phrase + "/Delete", msg})
                                            .out);
    ASSERT_EQ(lines.size(), 1u);
    const Json &words = lines[0]["steps"].items[0]["words"];
    ASSERT_EQ(words.items.size(), 1u);
    EXPECT_EQ(words.items[0]["word"].text, "mail");
    EXPECT_EQ(words.items[0]["at"].number, 10);

    const std::string warning = "Contains any splits its text at blanks too, so a phrase is no "
                                "one word: the words are \"Delivery\", \"Returned\", \"mail\", "
                                "\"Banned\"";
    EXPECT_EQ(
        RunTool({"check", "--quiet", "--rule", "Subject/Contains any/" + phrase + "/Delete", msg})
            .err,
        "rulesift: warning: " + warning + "\n");
    r = RunTool({"add", "--filters", ws.filters, "--field", "Subject", "--condition",
                 "Contains any", "--text", "lottery, winner;prize", "--action", "Delete"},
                ws.opts());
    EXPECT_EQ(r.err, "") << "a list of single words is no phrase";
    r = RunTool({"add", "--filters", ws.filters, "--field", "Subject", "--condition",
                 "Contains any", "--text", phrase, "--action", "Delete"},
                ws.opts());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "rulesift: warning: " + warning + "\n");
    r = RunTool({"lint", ws.filters});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ws.filters + ":8: " + warning + "\n");
}

// explain --json says what each null of values stands for: a field that is absent, or one no
// rule read.
TEST(CliExplain, JsonTellsAnAbsentFieldFromOneNotRead)
{
    Workspace ws;
    std::string msg = ws.dir.file("nofrom.eml");
    WriteAll(msg, "To: ann@example.org\nSubject: hello\n\nbody\n");
    std::vector<Json> lines =
        JsonLines(RunTool({"explain", "--json", "--quiet", "--rule", "From/Contains/x/Delete",
                           "--rule", "To/Contains/ann/Save", msg})
                      .out);
    ASSERT_EQ(lines.size(), 1u);
    const Json &values = lines[0]["values"], &fields = lines[0]["fields"];
    EXPECT_EQ(values["To"].text, "ann@example.org");
    EXPECT_EQ(values["From"].type, Json::NUL);
    EXPECT_EQ(values["Subject"].type, Json::NUL);
    EXPECT_EQ(fields["To"].text, "value");
    EXPECT_EQ(fields["From"].text, "absent");
    EXPECT_EQ(fields["Subject"].text, "not-read");
}

TEST(CliExplain, NamesTheDefaultsAndGivesEveryStepInJson)
{
    ToolResult r = RunTool({"explain", "--quiet", "--filters", Fx("filters.txt"), "--login", "ann",
                            "--address", "ann@example.org", Fx("Maildir/new/1.host")});
    EXPECT_NE(r.out.find("  no rule decided: the account list's default actions\n"
                         "  result 0x00000080 SPAM folder\n"),
              std::string::npos)
        << r.out;

    Workspace ws;
    WriteAll(ws.filters, "All=0x0\r\n");
    WriteAll(ws.global, "All=0x1\r\n");
    r = RunTool({"explain", "--quiet", "--filters", ws.filters, "--global", ws.global,
                 Fx("mail/lottery.eml")});
    EXPECT_NE(
        r.out.find("  no rules\n  no rule decided and the account list has no default actions: the "
                   "global list's default\n  actions\n  result 0x00000001 Delete\n"),
        std::string::npos)
        << r.out;

    ToolResult json = RunTool({"explain", "--json", "--quiet", "--filters", Fx("filters.txt"),
                               "--global", Fx("global.txt"), "--login", "ann", "--address",
                               "ann@example.org", Fx("box.mbox")});
    std::vector<Json> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 3u);
    const Json &first = lines[0];
    EXPECT_EQ(first["file"].text, Fx("box.mbox"));
    EXPECT_EQ(first["index"].number, 1);
    ASSERT_EQ(first["steps"].items.size(), 6u) << "five account rules and one global rule";
    const Json &global = first["steps"].items[5];
    EXPECT_EQ(global["list"].text, "global");
    EXPECT_EQ(global["condition"].text, "Begins with");
    EXPECT_EQ(global["text"].text, "[SPAM]");
    EXPECT_TRUE(global["matched"].boolean);
    EXPECT_EQ(first["decision"].text, "rules");
    ASSERT_EQ(first["rules"].items.size(), 1u);
    EXPECT_EQ(first["rules"].items[0]["list"].text, "global");
    EXPECT_EQ(first["rules"].items[0]["index"].number, 0);
    EXPECT_EQ(first["ruleWord"].text, "0x00000001");
    EXPECT_TRUE(first["spamAdded"].boolean);
    EXPECT_EQ(first["action"].number, 0x81);
    EXPECT_EQ(first["actionText"].text, "Delete + SPAM folder");
    // check --json gives the same fields for the same message.
    ToolResult check = RunTool({"check", "--json", "--quiet", "--filters", Fx("filters.txt"),
                                "--global", Fx("global.txt"), "--login", "ann", "--address",
                                "ann@example.org", Fx("box.mbox")});
    std::vector<Json> checked = JsonLines(check.out);
    ASSERT_EQ(checked.size(), 3u);
    for (const char *key :
         {"file", "index", "subject", "action", "actionHex", "actionText", "decision"})
        EXPECT_EQ(checked[0][key].text + std::to_string(checked[0][key].number),
                  first[key].text + std::to_string(first[key].number))
            << key;
    EXPECT_EQ(checked[0]["rules"].items.size(), 1u);
}

// Combining a matching rule that does not remove the message keeps only the bits that survive
// a conflict, also when no rule removes it; the explanation says so in those words.
TEST(CliExplain, SaysWhyCombiningDroppedBits)
{
    Workspace ws;
    WriteAll(ws.filters, Crlf({"All=0x0", "<3 1 a>:a", "<3 1 10>:a", "<3 1 1>:a"}));
    std::string msg = ws.dir.file("a.eml");
    WriteAll(msg, "Received: x\nSubject: a\n\n");
    ToolResult r = RunTool({"explain", "--quiet", "--filters", ws.filters, msg});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note =
        " (not every matching rule carries Delete or Return: only Ignore, Show, "
        "Save and No Action stay)\n";
    EXPECT_NE(r.out.find("word 0x0000000a -> 0x00000018 Show & Save" + note), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("word 0x00000018 -> 0x00000018 Show & Save" + note), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("disagree"), std::string::npos) << r.out;
}

// Bad input: a one-line message naming the problem, a non-zero status, nothing written.
TEST(CliErrors, BadInputFailsWithOneLineAndWritesNothing)
{
    Workspace ws;
    WriteAll(ws.dir.file("binary.bin"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    WriteAll(ws.dir.file("notmail.txt"), "Dear Ann,\nthis is not a message.\n");
    WriteAll(ws.dir.file("blank.eml"), "\nSubject: after an empty line\n");
    WriteAll(ws.dir.file("nul.eml"), std::string("Subject: a\0b\n\n", 14));
    WriteAll(ws.dir.file("binlist.txt"), std::string("All=0x1\r\n<1 1 1>:a\0\r\n", 22));
    WriteAll(ws.dir.file("empty.txt"), "");
    const std::string d = ws.dir.path() + "/";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"check", "--filters", ws.filters, d + "missing.eml"},
         2,
         "missing.eml: no such file or folder"},
        {{"check", "--filters", ws.filters, d + "new\nline\x1b.eml"},
         2,
         "new\\x0aline\\x1b.eml: no such file or folder"},
        {{"check", "--filters", d + "nolist.txt", Fx("mail")},
         2,
         "nolist.txt: no such filter file"},
        {{"check", "--filters", d + "binlist.txt", Fx("mail")},
         2,
         "binlist.txt: is a binary file, not a filter file"},
        {{"check", "--filters", ws.dir.path(), Fx("mail")}, 2, "is a folder, not a filter file"},
        {{"check", Fx("mail")}, 2, "no filter list given"},
        {{"check", "--quiet", "--filters", ws.global, d + "binary.bin"},
         1,
         "binary.bin: is a binary file, not a message"},
        {{"check", "--quiet", "--filters", ws.global, d + "notmail.txt"},
         1,
         "notmail.txt: no header block"},
        {{"check", "--quiet", "--filters", ws.global, d + "blank.eml"},
         1,
         "blank.eml: no header block"},
        {{"check", "--quiet", "--filters", ws.global, d + "nul.eml"},
         1,
         "nul.eml: is a binary file, not a message"},
        {{"check", "--filters", ws.filters, "--address", "a@b", Fx("mail")},
         2,
         "--address needs --login"},
        {{"check", "--jobs", "0", "--filters", ws.filters}, 2, "--jobs needs a number"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"list", "--filters", ws.filters, "--merge"}, 2, "unknown option \"--merge\" for list"},
        {{"add", "--filters", ws.filters, "--field", "Cc", "--text", "x"},
         2,
         "unknown field \"Cc\""},
        {{"add", "--filters", ws.filters, "--field", "From", "--condition", "matches", "--text",
          "x"},
         2,
         "unknown condition \"matches\""},
        {{"add", "--filters", ws.filters, "--field", "From", "--action", "Explode", "--text", "x"},
         2,
         "unknown action \"Explode\""},
        {{"add", "--filters", ws.filters, "--field", "Message", "--text", "x"},
         2,
         "a rule on Message never matches (only the header is read): use Header"},
        {{"check", "--rule", "message/Contains/x/Delete", Fx("mail")},
         2,
         "a rule on Message never matches"},
        {{"add", "--filters", ws.filters, "--field", "From"}, 2, "Filter text is not specified"},
        {{"add", "--filters", ws.filters, "--text", "x"},
         2,
         "A part of the message header is not specified"},
        {{"add", "--filters", ws.filters, "--field", "To", "--condition", "Empty", "--text", "x"},
         2,
         "Empty takes no --text"},
        {{"add", "--filters", ws.filters, "--field", "To", "--text", "x", "--action", "Retrieve"},
         2,
         "Retrieve needs Show"},
        {{"add", "--filters", ws.filters, "--field", "To", "--text", "x", "--action",
          "Save & SPAM folder"},
         2,
         "SPAM folder choice needs Delete"},
        {{"add", "--filters", ws.filters, "--field", "To", "--text", "a\nb"},
         2,
         "cannot hold a line break"},
        {{"add", "--filters", d + "new.txt", "--field", "To", "--text", "x"},
         2,
         "new.txt: no such filter file (--create"},
        {{"remove", "--filters", ws.filters, "5"}, 2, "there is no rule 5 (the list has 5 rules)"},
        {{"remove", "--filters", ws.filters, "1", "x"}, 2, "\"x\" is not a rule position"},
        {{"defaults", "--filters", ws.filters, "delete", "shred"},
         2,
         "unknown default action \"shred\""},
        {{"import", "--filters", ws.filters, d + "missing.txt"},
         2,
         "missing.txt: no such filter file"},
        {{"import", "--filters", ws.filters, d + "binary.bin"},
         2,
         "binary.bin: is a binary file, not a filter file"},
        {{"export", "--filters", ws.filters, d + "nofolder/out.txt"},
         2,
         "nofolder/out.txt: cannot be written"},
        {{"copy", "--filters", ws.filters, "--from", d + "missing.txt"},
         2,
         "missing.txt: no such filter file"},
        {{"copy", "--filters", ws.filters, "--from-registry", "Typo"},
         2,
         "registry base Typo does not exist (nothing was created)"},
        {{"list", "--registry", "Typo"}, 2, "registry base Typo does not exist"},
        {{"check", "--filters", ws.filters, "--registry", "Typo", Fx("mail")},
         2,
         "registry base Typo does not exist"},
        {{"check", "--registry", "Typo", "-r", d + "missing-folder"},  // before the inputs
         2,
         "registry base Typo does not exist"},
        {{"delete-base", "Typo", "--yes"}, 2, "registry base Typo does not exist"},
        {{"delete-base", "Typo"}, 2, "give --yes to go ahead"},
        {{"check", "--filters", ws.filters, "--filters", ws.global}, 2, "--filters is given twice"},
        {{"check", "--progress", "--no-progress", "--filters", ws.filters},
         2,
         "--progress and --no-progress exclude each other"},
        {{"check", "--json", "-c", "--filters", ws.filters, Fx("mail")},
         2,
         "-c, -l and -q print none"},
        {{"import", "--filters", ws.filters, d + "empty.txt"},
         2,
         "empty.txt: holds no rule and no All= line"},
        {{"import", "--filters", ws.filters, d + "notmail.txt"},
         2,
         "notmail.txt: holds no rule and no All= line"},
        {{"add", "--filters", "-", "--field", "To", "--text", "x"},
         2,
         "a list read from standard input (-) can only be read"},
        {{"lint", d + "missing.txt"}, 2, "missing.txt: no such filter file"},
        {{"delete-all", "--filters", ws.filters}, 2, "give --yes to go ahead"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        auto before = Snapshot(ws.dir.path());
        ToolResult r = RunTool(c.args, ws.opts());
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(Lines(r.err), 1u) << what << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("rulesift: ", 0), 0u) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
        if (c.status == 2)
            EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(Snapshot(ws.dir.path()), before) << "written by: " << what;
    }
    // Commands that only read made no registry store for the bases they named.
    EXPECT_TRUE(fs::is_empty(ws.config));
    // For scripts, an unreadable message is also an object of the JSON stream.
    ToolResult json =
        RunTool({"check", "--json", "--quiet", "--filters", ws.global, d + "notmail.txt"});
    EXPECT_EQ(json.out, "{\"file\":\"" + d +
                            "notmail.txt\",\"index\":null,\"error\":\"no header block (the message "
                            "does not begin with a header field)\"}\n");
}

// Permission faults hold for root only in a child that runs as nobody.
TEST(CliErrors, PermissionFaultsAreReportedAndNothingChanges)
{
    Workspace ws;
    ToolOptions nobody = ws.opts();
    nobody.asNobody = true;
    std::string secret = ws.dir.file("secret.eml");
    WriteAll(secret, "Received: x\nSubject: s\n\n");
    chmod(secret.c_str(), 0000);
    ToolResult r = RunTool({"check", "--filters", ws.filters, secret}, nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("secret.eml: cannot be read (permission denied)"), std::string::npos)
        << r.err;

    const std::string before = ReadAll(ws.filters);
    chmod(ws.filters.c_str(), 0444);
    r = RunTool({"add", "--filters", ws.filters, "--field", "To", "--text", "x"}, nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("filters.txt: is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(ws.filters), before);

    // A writable file in a folder that is not: the file cannot be replaced.
    TempDir locked;
    std::string inLocked = locked.file("filters.txt");
    WriteAll(inLocked, before);
    chmod(inLocked.c_str(), 0666);
    chmod(locked.path().c_str(), 0555);
    r = RunTool({"remove", "--filters", inLocked, "0"}, nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not writable"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(inLocked), before);
    chmod(locked.path().c_str(), 0755);

    // A registry store that may not be written: the list is not opened, the file stays.
    chmod(ws.filters.c_str(), 0666);
    EXPECT_EQ(RunTool({"defaults", "--registry", "Acct", "none"}, ws.opts()).status, 0);
    for (const auto &e : fs::recursive_directory_iterator(ws.config))
        chmod(e.path().c_str(), e.is_directory() ? 0555 : 0444);
    r = RunTool(
        {"add", "--filters", ws.filters, "--registry", "Acct", "--field", "To", "--text", "x"},
        nobody);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("registry base Acct: the registry key can be neither opened nor created"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadAll(ws.filters), before);
    for (const auto &e : fs::recursive_directory_iterator(ws.config))
        chmod(e.path().c_str(), 0777);
}

TEST(CliList, ShowsTheRowsAsTheFiltersDialog)
{
    ToolResult r = RunTool({"list", "--filters", Fx("filters.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Fx("filters.txt") +
                         ": 5 rules, default actions 0x00000080 (delete off, save off, spam on)\n"
                         "    Field    Condition         Contains          Action\n"
                         "000 Subject  Contains any      lottery, winner   Delete & Return\n"
                         "001 From     Contains          @spam.example     Delete\n"
                         "002 Header   Contains          X-Spam-Flag: YES  Delete\n"
                         "003 Subject  Contains          invoice           Show & Save\n"
                         "004 To       Does not contain  ${ADDRESS}        Ignore\n");

    // Past 999 rules the index column grows; every bit of a word is named.
    Workspace ws;
    std::vector<std::string> lines = {"All=0x0"};
    for (int i = 0; i < 1001; ++i)
        lines.push_back("<3 1 " + std::string(i == 1000 ? "103" : "1") + ">:w");
    WriteAll(ws.filters, Crlf(lines));
    r = RunTool({"list", "--filters", ws.filters});
    EXPECT_NE(r.out.find("\n     Field    Condition  Contains  Action\n"
                         "0000 Subject  Contains   w         Delete\n"),
              std::string::npos)
        << r.out.substr(0, 300);
    EXPECT_NE(
        r.out.find("\n1000 Subject  Contains   w         Delete + Retrieve + No SPAM folder\n"),
        std::string::npos);
}

// Warnings: one line each on standard error; the command goes on, and changes nothing it would
// not change without the warning.
TEST(CliErrors, WarningsAreOneLineAndTheCommandGoesOn)
{
    Workspace ws;
    const std::string d = ws.dir.path() + "/";
    WriteAll(d + "bad.txt", Crlf({"All=0x80", "<3 1 1>:ok", "Al=0x1"}));
    WriteAll(d + "empty.txt", "All=0x0\r\n");
    fs::create_directories(d + "folder/sub");
    WriteAll(d + "folder/a.eml", "Subject: a\n\n");
    struct Case {
        std::vector<std::string> args;
        std::string warning;
    } cases[] = {
        {{"list", "--filters", d + "bad.txt"},
         "warning: " + d + "bad.txt:3: not an All= line (written with a capital A, two l and =)"},
        {{"check", "--quiet", "--filters", ws.filters, Fx("mail/invoice.eml")},
         "warning: a rule uses ${ADDRESS} but no --address gives it a value: it stands for an "
         "empty text"},
        {{"check", "--quiet", "--filters", d + "empty.txt", Fx("mail/invoice.eml")},
         "warning: " + d + "empty.txt holds no rules and no default actions"},
        {{"check", "--quiet", "--filters", ws.global, d + "folder"},
         "note: " + d + "folder/sub is a folder and was skipped (-r reads folders within folders)"},
    };
    for (const Case &c : cases) {
        auto before = Snapshot(ws.dir.path());
        ToolResult r = RunTool(c.args, ws.opts());
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, "rulesift: " + c.warning + "\n");
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(Snapshot(ws.dir.path()), before);
    }
}

TEST(CliEdit, ChangesAreCommittedToTheFileAndTheRegistry)
{
    Workspace ws;
    ToolOptions ro = ws.opts();
    // The list lives in both stores; the first commit fills the registry key.
    ToolResult r =
        RunTool({"add", "--filters", ws.filters, "--registry", "Accounts\\Ann", "--field",
                 "subject", "--condition", "contains-any", "--text", "cheap,watches", "--action",
                 "Delete & Return", "--action", "SPAM folder"},
                ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "added 005 Subject / Contains any \"cheap,watches\" / Delete & Return + SPAM folder to " +
            ws.filters + " and registry base Accounts\\Ann\n");
    const std::string original = ReadAll(Fx("filters.txt"));
    EXPECT_EQ(ReadAll(ws.filters), original + "<3 5 a1>:cheap,watches\r\n");

    // The registry alone now gives the same list.
    ToolResult reg = RunTool({"list", "--registry", "Accounts\\Ann"}, ro);
    EXPECT_EQ(reg.status, 0) << reg.err;
    EXPECT_NE(reg.out.find("6 rules, default actions 0x00000080"), std::string::npos) << reg.out;
    EXPECT_NE(
        reg.out.find(
            "005 Subject  Contains any      cheap,watches     Delete & Return + SPAM folder\n"),
        std::string::npos)
        << reg.out;

    r = RunTool({"add", "--filters", ws.filters, "--field", "From", "--condition", "Empty"}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("added 006 From / Empty / No Action"), std::string::npos) << r.out;

    r = RunTool({"remove", "--filters", ws.filters, "--registry", "Accounts\\Ann", "000", "3"}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("removed 2 rules"), std::string::npos);
    EXPECT_EQ(ReadAll(ws.filters),
              Crlf({"All=0x80", "<2 1 1>:@spam.example", "<4 1 1>:X-Spam-Flag: YES",
                    "<1 2 40>:${ADDRESS}", "<3 5 a1>:cheap,watches", "<2 7 80000000>:"}));
    reg = RunTool({"list", "--registry", "Accounts\\Ann"}, ro);
    EXPECT_NE(reg.out.find(": 5 rules"), std::string::npos) << reg.out;

    r = RunTool({"defaults", "--filters", ws.filters, "delete", "save", "spam"}, ro);
    EXPECT_EQ(r.out, ws.filters + ": default actions 0x00000093 (delete on, save on, spam on)\n");
    EXPECT_EQ(ReadAll(ws.filters).compare(0, 10, "All=0x93\r\n"), 0);
    r = RunTool({"defaults", "--filters", ws.filters, "none"}, ro);
    EXPECT_EQ(ReadAll(ws.filters).compare(0, 9, "All=0x0\r\n"), 0);
    r = RunTool({"defaults", "--filters", ws.filters}, ro);
    EXPECT_EQ(r.out,
              ws.filters + ": default actions 0x00000000 (delete off, save off, spam off)\n");
}

TEST(CliEdit, ImportExportCopyAndDeleteAll)
{
    Workspace ws;
    ToolOptions ro = ws.opts();
    std::string exported = ws.dir.file("exported.txt");
    ToolResult r = RunTool({"export", "--filters", ws.filters, exported}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(exported), ReadAll(Fx("filters.txt")));

    // Import replaces the list with the file's rules and defaults.
    r = RunTool({"import", "--filters", ws.filters, ws.global}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(ws.filters), ReadAll(Fx("global.txt")));

    // Merge keeps the destination's rules, adds the source's once, ORs the defaults.
    r = RunTool({"copy", "--filters", ws.filters, "--from", exported, "--merge"}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(ws.filters), Crlf({"All=0x80", "<3 3 1>:[SPAM]", "<3 5 21>:lottery, winner",
                                         "<2 1 1>:@spam.example", "<4 1 1>:X-Spam-Flag: YES",
                                         "<3 1 18>:invoice", "<1 2 40>:${ADDRESS}"}));
    r = RunTool({"copy", "--filters", ws.filters, "--from", ws.global}, ro);
    EXPECT_EQ(ReadAll(ws.filters), ReadAll(Fx("global.txt")));

    // A new list file, and a list that lives only in the registry.
    std::string fresh = ws.dir.file("fresh.txt");
    r = RunTool({"copy", "--create", "--filters", fresh, "--from", exported}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(fresh), ReadAll(Fx("filters.txt")));
    r = RunTool({"copy", "--registry", "Work", "--from", exported}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunTool({"check", "--quiet", "--registry", "Work", "--login", "ann", "--address",
                 "ann@example.org", Fx("mail/lottery.eml")},
                ro);
    EXPECT_NE(r.out.find("-> 0x000000a1"), std::string::npos) << r.out << r.err;

    r = RunTool({"delete-all", "--yes", "--filters", fresh}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(fresh), "All=0x0\r\n");
}

// Import says what it replaced, takes a list from standard input, and empties a list only when
// told to; export writes to standard output.
TEST(CliEdit, ImportAndExportThroughPipes)
{
    Workspace ws;
    ToolOptions ro = ws.opts();
    ro.input = ReadAll(ws.global);
    ro.hasInput = true;
    ToolResult r = RunTool({"import", "--filters", ws.filters, "-"}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "imported - into " + ws.filters + ": replaced 5 rules with 1\n");
    EXPECT_EQ(ReadAll(ws.filters), ReadAll(ws.global));

    r = RunTool({"export", "--filters", ws.filters, "-"}, ws.opts());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ReadAll(ws.global));

    ro.input = "";
    r = RunTool({"import", "--allow-empty", "--filters", ws.filters, "-"}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "imported - into " + ws.filters + ": replaced 1 rule with 0\n");
    EXPECT_EQ(ReadAll(ws.filters), "All=0x0\r\n");

    // A list from standard input is read as from a file; the messages then come as files.
    ro.input = ReadAll(Fx("filters.txt"));
    r = RunTool({"check", "--quiet", "--filters", "-", Fx("mail/lottery.eml")}, ro);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("-> 0x00000040 Ignore"), std::string::npos) << r.out;
    r = RunTool({"check", "--filters", "-"}, ro);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
}

// Lines the loader skips: lint lists each with its reason; a command that loads the file names
// the first in one warning and loads the list as the library does.
TEST(CliLint, NamesEveryLineTheLoaderSkipsOrCannotUse)
{
    Workspace ws;
    std::string bad = ws.dir.file("bad.txt");
    WriteAll(bad,
             Crlf({"All=0x81", "<3 1 1>:ok", "<3 1 1:no gt", "<3 zz 1>:x", "Al=0x1", "<5 1 1>:body",
                   "<3 1 1>:", "<3 7 1>:", "<3 1 1>:ok", "hello", "<9 1 1>:x", "<3 1 1]:odd"}));
    ToolResult r = RunTool({"lint", bad, ws.filters});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, bad + ":3: no \">\" after the three numbers\n" + bad +
                         ":4: the condition number is missing or not hexadecimal\n" + bad +
                         ":5: not an All= line (written with a capital A, two l and =)\n" + bad +
                         ":6: a rule on Message never matches\n" + bad +
                         ":7: no text after \">:\" (only a rule whose condition is Empty needs "
                         "none)\n" +
                         bad +
                         ":10: not a rule line (it does not begin with \"<\") nor an All= "
                         "line\n" +
                         bad + ":11: field code 9 is unknown: the rule never matches\n");
    EXPECT_EQ(RunTool({"lint", ws.filters}).status, 0);

    // What no listing shows: a byte-order mark before the first line, a blank at a text's end.
    std::string bom = ws.dir.file("bom.txt"), bomRule = ws.dir.file("bomrule.txt");
    WriteAll(bom, Crlf({"\xEF\xBB\xBF"
                        "All=0x81",
                        "<3 1 1>:winner ", "<3 1 1>:ok", "<3 1 1>: ok"}));
    WriteAll(bomRule, Crlf({"\xEF\xBB\xBF<3 1 1>:x", "\xEF\xBB\xBFhello"}));
    r = RunTool({"lint", bom, bomRule});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string blank = ":2: the text ends in a blank, which must be found too (list does "
                              "not show it): the rule never matches a value that ends in its last "
                              "word\n";
    EXPECT_EQ(r.out, bom +
                         ":1: a UTF-8 byte-order mark (EF BB BF) before All=: the loader does not "
                         "see the default actions (save the file without it)\n" +
                         bom + blank + bomRule +
                         ":1: a UTF-8 byte-order mark (EF BB BF) before the rule: the loader does "
                         "not see the rule (save the file without it)\n" +
                         bomRule +
                         ":2: not a rule line (it does not begin with \"<\") nor an All= line\n");

    const std::string before = ReadAll(bad);
    r = RunTool({"list", "--filters", bad});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "rulesift: warning: " + bad +
                         ":3: no \">\" after the three numbers (and 6 more; rulesift lint " + bad +
                         " lists them)\n");
    // The list holds what the library loads: the rules of lines 2, 6, 8, 9, 11 and 12.
    EXPECT_NE(r.out.find(": 6 rules, default actions 0x00000081"), std::string::npos) << r.out;
    EXPECT_EQ(ReadAll(bad), before);
}

// Every command has its help page, and the man page and the bash completion know every command
// and every option the help pages give.
TEST(CliHelp, ManPageAndCompletionKeepStepWithTheHelp)
{
    ToolResult usage = RunTool({"--help"});
    EXPECT_EQ(usage.status, 0);
    std::string man = ReadAll(kSource + "/docs/rulesift.1");
    for (size_t at; (at = man.find("\\-")) != std::string::npos;)
        man.replace(at, 2, "-");
    const std::string completion = ReadAll(kSource + "/cli/rulesift.bash");
    size_t commands = 0;
    for (size_t at = usage.out.find("Commands:\n"); at != std::string::npos;) {
        at = usage.out.find("\n  ", at);
        if (at == std::string::npos || usage.out[at + 3] == ' ')
            break;
        at += 3;
        std::string command = usage.out.substr(at, usage.out.find(' ', at) - at);
        ++commands;
        ToolResult help = RunTool({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind("usage: rulesift " + command, 0), 0u) << help.out;
        EXPECT_NE(man.find(".BI \"" + command + " ") + man.find(".B " + command + "\n"),
                  2 * std::string::npos)
            << command << " is not in the man page";
        EXPECT_NE(completion.find(command), std::string::npos) << command;
        for (size_t o = 0; (o = help.out.find("--", o)) != std::string::npos;) {
            size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", o + 2);
            std::string option = help.out.substr(o, end - o);
            o = end;
            if (option.size() < 3)
                continue;
            EXPECT_NE(man.find(option), std::string::npos) << option << " is not in the man page";
            if (option != "--help")
                EXPECT_NE(completion.find(option), std::string::npos)
                    << option << " of " << command << " is not in the completion";
        }
    }
    EXPECT_GE(commands, 13u) << usage.out;
    // The completion offers every action the help names, by its key.
    size_t from = usage.out.find("Actions:") + 8;
    std::string names = usage.out.substr(from, usage.out.find("\n\n", from) - from) + ",";
    size_t actions = 0;
    for (size_t at = 0, end; (end = names.find(',', at)) != std::string::npos; at = end + 1) {
        std::string name = names.substr(at, end - at), key;
        for (char c : name.substr(0, name.find(" (")))
            if (c != '"' && c != '\n' && (c != ' ' || !key.empty()))
                key += c == ' ' ? '-' : (char)std::tolower((unsigned char)c);
        bool offered = false;
        for (size_t k = 0; !offered && (k = completion.find(key, k)) != std::string::npos; ++k)
            offered = !std::isalnum((unsigned char)completion[k - 1]) && completion[k - 1] != '-' &&
                      std::string(" \n\"").find(completion[k + key.size()]) != std::string::npos;
        EXPECT_TRUE(offered) << key;
        ++actions;
    }
    EXPECT_GE(actions, 9u) << names;
    ToolResult version = RunTool({"--version"});
    EXPECT_EQ(version.out.rfind("rulesift ", 0), 0u) << version.out;
}

// The completion offers the accounts of the configuration for sweep: the default one, or the
// one that --config on the line names.
TEST(CliHelp, CompletionOffersTheSweepAccounts)
{
    TempDir t;
    fs::create_directories(t.file("rulesift"));
    WriteAll(
        t.file("rulesift/accounts.conf"),
        "[sweep]\n[account work]\nurl = imaps://h/INBOX\n  [account  home ]\n[account wide]\n");
    WriteAll(t.file("other.conf"), "[account other]\n");
    auto complete = [&](const std::string &words, int cword) {
        std::string script = "XDG_CONFIG_HOME=" + t.path() + " bash -c 'source " + kSource +
                             "/cli/rulesift.bash; COMP_WORDS=(" + words +
                             "); COMP_CWORD=" + std::to_string(cword) +
                             "; _rulesift; printf \"%s \" \"${COMPREPLY[@]}\"'";
        FILE *p = popen(script.c_str(), "r");
        std::string out;
        char buf[256];
        for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        EXPECT_EQ(p ? pclose(p) : -1, 0) << script;
        return out;
    };
    EXPECT_EQ(complete("rulesift sweep \"\"", 2), "work home wide ");
    EXPECT_EQ(complete("rulesift sweep --apply w", 3), "work wide ");
    EXPECT_EQ(complete("rulesift sweep --config " + t.file("other.conf") + " \"\"", 4), "other ");
}

// grep's habits: --only selects by the word's bits, -c counts, -l names the inputs, -q only
// answers; the exit status is grep's (0 selected, 1 none, 2 trouble; -q: a selection wins).
TEST(CliSelect, OnlyCountFilesAndQuietExitAsGrepDoes)
{
    Workspace ws;
    WriteAll(ws.dir.file("notmail.txt"), "not a message\n");
    const std::vector<std::string> list = {"--filters", Fx("filters.txt"), "--login",
                                           "ann",       "--address",       "ann@example.org"};
    const std::string mail = Fx("mail"), box = Fx("box.mbox"), bad = ws.dir.file("notmail.txt");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--only", "Delete", mail, box},
         0,
         Fx("mail/lottery.eml") + ": \"You are a WINNER\" -> 0x000000a1 Delete & Return + SPAM "
                                  "folder\n"},
        {{"-c", "--only", "Delete", mail, box}, 0, "1\n"},
        {{"-c", "--only", "SPAM folder", mail, box}, 0, "4\n"},
        {{"-c", "--only", "Show & Save", "--only", "Return", mail, box}, 0, "2\n"},
        {{"-c", "--only", "Retrieve", mail, box}, 1, "0\n"},
        {{"-l", "--only", "SPAM folder", mail, box}, 0, Fx("mail/lottery.eml") + "\n" + box + "\n"},
        {{"-q", "--only", "Save", mail}, 0, ""},
        {{"-q", "--only", "Retrieve", mail}, 1, ""},
        {{"-c", mail}, 0, "2\n"},
        {{"-c", "--only", "Delete", mail, bad}, 2, "1\n"},  // trouble outweighs a selection
        {{"-q", "--only", "Delete", mail, bad}, 0, ""},     // ... except for -q
        {{"-q", "--only", "Retrieve", mail, bad}, 2, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"check", "--quiet"};
        args.insert(args.end(), list.begin(), list.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
    // Without --quiet, -c and -l still print only what was asked: no summary.
    for (const char *only : {"-c", "-l"}) {
        std::vector<std::string> args = {"check", only, "--only", "Delete"};
        args.insert(args.end(), list.begin(), list.end());
        args.push_back(mail);
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << only;
        EXPECT_EQ(r.out, std::string(only) == "-c" ? "1\n" : Fx("mail/lottery.eml") + "\n");
        EXPECT_EQ(r.err, "") << only;
    }
    ToolResult r = RunTool({"check", "-q", "-c", "--filters", Fx("filters.txt"), mail});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exclude each other"), std::string::npos) << r.err;
}

// A rule given inline is the rule add stores for the same names: a whitelist rule (No Action)
// decides the same way in both, whatever names say "no action".
TEST(CliCheck, InlineRulesAreTheRulesAddStores)
{
    for (const char *none : {"No Action", "none", ""}) {
        SCOPED_TRACE(none);
        Workspace ws;
        WriteAll(ws.filters, "All=0x1\r\n");
        const std::string whitelist = std::string("From/Contains/lotto.example/") + none;
        std::vector<std::string> add = {"add",  "--filters", ws.filters,     "--field",
                                        "From", "--text",    "lotto.example"};
        if (*none) {
            add.push_back("--action");
            add.push_back(none);
        }
        ASSERT_EQ(RunTool(add, ws.opts()).status, 0);
        EXPECT_EQ(ReadAll(ws.filters), "All=0x1\r\n<2 1 80000000>:lotto.example\r\n");
        ToolResult inlined = RunTool({"check", "--quiet", "--rule", whitelist, "--rule",
                                      "Subject/Contains/winner/Delete", Fx("mail/lottery.eml")});
        EXPECT_EQ(inlined.status, 0) << inlined.err;
        EXPECT_EQ(inlined.out,
                  Fx("mail/lottery.eml") + ": \"You are a WINNER\" -> 0x80000000 No Action\n");
        ToolResult filed = RunTool(
            {"check", "--quiet", "--filters", ws.filters, Fx("mail/lottery.eml")}, ws.opts());
        EXPECT_EQ(filed.out, inlined.out);
    }
}

// A rule given inline, the matches per rule, one message of an mbox by its number, and only
// the rules that matched, with the header line a whole-header rule found its text in.
TEST(CliCheck, InlineRulesStatsMessageNumbersAndMatchedRules)
{
    ToolResult r = RunTool({"check", "--stats", "--quiet", "--rule",
                            "Subject/Contains/winner/Delete", "--rule", "To/Empty/Save", "--rule",
                            "Subject/Contains any/a/b,invoice/Show & Save & Retrieve", Fx("mail"),
                            Fx("box.mbox")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Fx("mail/invoice.eml") +
                         ": \"Your invoice for December\" -> 0x0000001a Show & Save + Retrieve\n" +
                         Fx("mail/lottery.eml") + ": \"You are a WINNER\" -> 0x00000001 Delete\n" +
                         Fx("box.mbox") + ":1: \"[SPAM] or not?\" -> 0x00000000 None\n" +
                         Fx("box.mbox") + ":2: \"\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 news\" -> " +
                         "0x00000000 None\n" + Fx("box.mbox") +
                         ":3: \"Photos\" -> 0x00000000 None\n"
                         "matches per rule:\n"
                         "  account 000        1  Subject / Contains \"winner\" / Delete\n"
                         "  account 001        0  To / Empty / Save\n"
                         "  account 002        1  Subject / Contains any \"a/b,invoice\" / Show & "
                         "Save + Retrieve\n"
                         "rules that never matched: account 001\n");
    for (const char *bad : {"Subject/Contains/x", "Subject/Contains//Delete", "To/Empty/x/Save",
                            "Cc/Contains/x/Delete", "Subject/Contains/x/Retrieve"}) {
        ToolResult e = RunTool({"check", "--rule", bad, Fx("mail")});
        EXPECT_EQ(e.status, 2) << bad;
        EXPECT_EQ(Lines(e.err), 1u) << e.err;
    }
    EXPECT_EQ(RunTool({"check", "--rule", "To/Empty/Save", "--filters", Fx("filters.txt")}).status,
              2);

    r = RunTool({"explain", "--quiet", "--matched-only", "--filters", Fx("filters.txt"), "--login",
                 "ann", "--address", "ann@example.org", Fx("box.mbox") + ":2",
                 Fx("Maildir/cur/2.host:2,S")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Fx("box.mbox") +
                         ":2: \"\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 news\"\n"
                         "  no rule matched\n"
                         "  no rule decided: the account list's default actions\n"
                         "  result 0x00000080 SPAM folder\n"
                         "  SPAM folder has no effect without Delete: nothing happens to the "
                         "message\n"
                         "  (the default actions hold it for the messages that a rule deletes)\n"
                         "\n" +
                         Fx("Maildir/cur/2.host:2,S") + ": \"Offers\"\n" + "  account list " +
                         Fx("filters.txt") +
                         ":\n"
                         "    001 From / Contains \"@spam.example\" / Delete\n"
                         "        saw \"Deals <deals@spam.example>\": matched: the text was found\n"
                         "        word 0x00000000 -> 0x00000001 Delete\n"
                         "    002 Header / Contains \"X-Spam-Flag: YES\" / Delete\n"
                         "        saw the whole header (122 bytes): matched: the text was found\n"
                         "        in the line \"X-Spam-Flag: YES\"\n"
                         "        word 0x00000001 -> 0x00000001 Delete\n"
                         "  decided by the rules: 0x00000001 Delete\n"
                         "  SPAM folder added: the message is deleted without Save, and the "
                         "default actions keep\n"
                         "  deleted messages in the SPAM folder\n"
                         "  result 0x00000081 Delete + SPAM folder\n");
    r = RunTool({"explain", "--filters", Fx("filters.txt"), Fx("box.mbox") + ":4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("box.mbox has no message 4"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("messages/s"), std::string::npos) << "no rate without a message checked";
}

// A folder inside a plain folder is named once and skipped, or read with -r.
TEST(CliCheck, FoldersWithinFoldersAreReadWithRecursive)
{
    Workspace ws;
    std::string top = ws.dir.file("top");
    fs::create_directories(top + "/sub/deeper");
    fs::create_directories(top + "/other");
    WriteAll(top + "/a.eml", "Subject: a\n\n");
    WriteAll(top + "/sub/b.eml", "Subject: b\n\n");
    WriteAll(top + "/sub/deeper/c.eml", "Subject: c\n\n");
    ToolResult r = RunTool({"check", "--quiet", "--filters", ws.global, top});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, top + "/a.eml: \"a\" -> 0x00000000 None\n");
    EXPECT_EQ(r.err, "rulesift: note: " + top +
                         "/other is a folder and was skipped (-r reads folders within folders)\n");
    r = RunTool({"check", "--quiet", "-r", "--filters", ws.global, top});
    EXPECT_EQ(r.out, top + "/a.eml: \"a\" -> 0x00000000 None\n" + top +
                         "/sub/b.eml: \"b\" -> 0x00000000 None\n" + top +
                         "/sub/deeper/c.eml: \"c\" -> 0x00000000 None\n");
    EXPECT_EQ(r.err, "");
}

// The folders of a Maildir++ (".Sent", ".Lists.work": Maildirs inside the Maildir) are named
// once and skipped, or read with -r; a dot folder that is no Maildir, and tmp/, are not read.
TEST(CliCheck, MaildirPlusPlusFoldersAreReadWithRecursive)
{
    Workspace ws;
    std::string box = ws.dir.file("Maildir");
    for (const char *sub :
         {"/new", "/cur", "/tmp", "/.Sent/cur", "/.Lists.work/new", "/.Trash/tmp", "/.notes"})
        fs::create_directories(box + sub);
    WriteAll(box + "/new/1", "Subject: inbox\n\n");
    WriteAll(box + "/tmp/2", "Subject: being delivered\n\n");
    WriteAll(box + "/.Sent/cur/3:2,S", "Subject: sent\n\n");
    WriteAll(box + "/.Lists.work/new/4", "Subject: list\n\n");
    WriteAll(box + "/.notes/5", "Subject: no maildir\n\n");
    ToolResult r = RunTool({"check", "--quiet", "--filters", ws.global, box});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, box + "/new/1: \"inbox\" -> 0x00000000 None\n");
    EXPECT_EQ(r.err, "rulesift: note: " + box +
                         "/.Lists.work is a folder and was skipped (-r reads folders within "
                         "folders)\n");
    for (const char *jobs : {"1", "4"}) {
        r = RunTool({"check", "--quiet", "-r", "--jobs", jobs, "--filters", ws.global, box});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, box + "/new/1: \"inbox\" -> 0x00000000 None\n" + box +
                             "/.Lists.work/new/4: \"list\" -> 0x00000000 None\n" + box +
                             "/.Sent/cur/3:2,S: \"sent\" -> 0x00000000 None\n")
            << jobs;
        EXPECT_EQ(r.err, "");
    }
}

// The progress bar shares no line with the output: it is cleared before every line written.
TEST(CliCheck, TheProgressBarIsClearedBeforeEveryLine)
{
    Workspace ws;
    std::string box = ws.dir.file("box.mbox"), all;
    for (int i = 0; i < 40000; ++i)
        all += "From x\nSubject: m" + std::to_string(i) + "\n\nbody\n";
    WriteAll(box, all);
    ToolOptions ro;
    ro.mergeErr = true;
    ToolResult r = RunTool({"check", "--progress", "--jobs", "2", "--filters", ws.global, box}, ro);
    EXPECT_EQ(r.status, 0);
    size_t bars = 0;
    for (size_t at = 0; (at = r.out.find("\r[", at)) != std::string::npos; ++at, ++bars) {
        size_t clear = r.out.find("\r\033[K", at), line = r.out.find('\n', at);
        EXPECT_LT(clear, line) << "a line follows a bar that was not cleared";
    }
    EXPECT_GT(bars, 0u);
    EXPECT_NE(r.out.find(box + ":40000: \"m39999\" -> 0x00000000 None\n"), std::string::npos);
}

// Ctrl-C: the run stops before its next message, with whole lines, a summary that says
// "interrupted" and exit status 130.
TEST(CliCheck, AnInterruptStopsAtALineBoundary)
{
    Workspace ws;
    std::string fifo = ws.dir.file("later.mbox");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string outPath = ws.dir.file("out"), errPath = ws.dir.file("err");
    pid_t pid = StartTool({"check", "--filters", ws.global, Fx("box.mbox"), fifo}, ToolOptions(),
                          outPath, errPath);
    // The tool opens the second input only when it is done with the first one.
    int feed = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    kill(pid, SIGINT);
    // The tool may have ended already (it stops waiting for input once interrupted): then the
    // write fails, and this process must not die of SIGPIPE for it.
    std::string more = "From x\nSubject: late\n\n";
    void (*before)(int) = signal(SIGPIPE, SIG_IGN);
    ssize_t written = write(feed, more.data(), more.size());
    (void)written;
    signal(SIGPIPE, before);
    close(feed);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 130);
    std::string out = ReadAll(outPath), err = ReadAll(errPath);
    EXPECT_EQ(Lines(out), 3u) << out;
    EXPECT_EQ(out.find("late"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(err.find("rulesift: 3 messages checked in "), std::string::npos) << err;
    EXPECT_NE(err.find(", interrupted\n"), std::string::npos) << err;
}

// Ctrl-C while the tool waits for input on a pipe that stays open ends the run at once: the
// messages so far, the summary that says "interrupted", exit status 130.
TEST(CliCheck, AnInterruptEndsAWaitForInput)
{
    Workspace ws;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string outPath = ws.dir.file("out"), errPath = ws.dir.file("err");
    pid_t pid = StartTool({"check", "--filters", ws.global, Fx("box.mbox"), "-"}, ToolOptions(),
                          outPath, errPath, fds[0]);
    close(fds[0]);
    // A bounded poll until the tool waits on the pipe, which the writer keeps open.
    std::string wchan;
    for (int i = 0; i < 500 && wchan.find("poll") == std::string::npos; ++i) {
        usleep(10000);
        wchan = ReadAll("/proc/" + std::to_string(pid) + "/wchan");
    }
    EXPECT_NE(wchan.find("poll"), std::string::npos) << wchan;
    kill(pid, SIGINT);
    EXPECT_EQ(WaitChild(pid), 130);
    close(fds[1]);
    EXPECT_EQ(Lines(ReadAll(outPath)), 3u);
    std::string err = ReadAll(errPath);
    EXPECT_NE(err.find("rulesift: 3 messages checked in "), std::string::npos) << err;
    EXPECT_NE(err.find(", interrupted\n"), std::string::npos) << err;
}

// Registry bases natively: listed with the database's path, and deleted on request only.
TEST(CliBases, ListsAndDeletesBases)
{
    Workspace ws;
    std::string db = ws.config + "/rulesift/registry.sqlite3";
    ToolResult r = RunTool({"bases"}, ws.opts());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db + ": no registry bases\n");
    EXPECT_TRUE(fs::is_empty(ws.config));
    ASSERT_EQ(
        RunTool({"copy", "--registry", "Accounts\\Ann", "--from", ws.filters}, ws.opts()).status,
        0);
    ASSERT_EQ(RunTool({"copy", "--registry", "Bob", "--from", ws.global}, ws.opts()).status, 0);
    r = RunTool({"bases"}, ws.opts());
    EXPECT_EQ(r.out, db + ":\n  Accounts\\Ann\n  Bob\n");
    r = RunTool({"delete-base", "--yes", "accounts\\ann"}, ws.opts());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RunTool({"bases"}, ws.opts()).out, db + ":\n  Bob\n");
    EXPECT_EQ(RunTool({"list", "--registry", "Accounts\\Ann"}, ws.opts()).status, 2);
}

}  // namespace
