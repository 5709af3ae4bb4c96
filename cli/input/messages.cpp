// Cutting messages and header blocks out of inputs. A header block is copied into a buffer that is
// reused from message to message; message boundaries are found by a search for "F" rather than
// line by line, as most lines of mail do not begin with one.
#include "input/messages.h"

#include "system/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

std::string ErrnoReason(int err)
{
    if (err == ENOENT)
        return "no such file";
    if (err == EACCES || err == EPERM)
        return "permission denied";
    if (err == EISDIR)
        return "is a folder";
    return std::strerror(err);
}

bool IsMbox(const char *data, size_t size)
{
    return size >= 5 && std::memcmp(data, "From ", 5) == 0;
}

bool LooksBinary(const char *data, size_t size)
{
    if (IsMbox(data, size))
        return false;
    const char *p = data, *end = data + std::min<size_t>(size, 8192);
    while (p < end) {
        const char *nl = (const char *)std::memchr(p, '\n', (size_t)(end - p));
        const char *lineEnd = nl ? nl : end;
        if (std::memchr(p, '\0', (size_t)(lineEnd - p)))
            return true;
        if (nl && (nl == p || (nl == p + 1 && *p == '\r')))
            return false;  // the empty line: the body begins
        p = nl ? nl + 1 : end;
    }
    return false;
}

const char *FindMessageStart(const char *p, const char *end)
{
    while (p < end) {
        const char *f = (const char *)std::memchr(p, 'F', (size_t)(end - p));
        if (!f)
            return nullptr;
        if (f[-1] == '\n' && (size_t)(end - f) >= 5 && std::memcmp(f, "From ", 5) == 0)
            return f;
        p = f + 1;
    }
    return nullptr;
}

// Name characters of a header field: printable ASCII except the colon.
static bool IsNameByte(unsigned char c)
{
    return c > 32 && c < 127 && c != ':';
}

HeaderStatus ExtractHeader(const char *message, size_t size, HeaderBuffer &out)
{
    out.length = 0;
    out.complete = false;
    const char *end = message + size;
    const char *p = message;
    while (p < end && IsNameByte((unsigned char)*p))
        ++p;
    if (p == message || p == end || *p != ':')
        return HEADER_NONE;

    p = message;
    while (p < end) {
        const char *nl = (const char *)std::memchr(p, '\n', (size_t)(end - p));
        const char *lineEnd = nl ? nl : end;
        size_t len = (size_t)(lineEnd - p);
        if (len > 0 && p[len - 1] == '\r')
            --len;
        if (len == 0 && nl) {
            out.complete = true;  // the empty line that ends the header block
            break;
        }
        if (out.length + len + 5 >= UINT32_MAX)
            return HEADER_TOO_LARGE;
        if (out.bytes.size() < out.length + len + 5) {
            try {
                out.bytes.resize(std::max(out.bytes.size() * 2, out.length + len + 4096));
            } catch (const std::bad_alloc &) {
                return HEADER_NOMEM;
            }
        }
        char *o = out.bytes.data() + out.length;
        std::memcpy(o, p, len);
        o[len] = '\r';
        o[len + 1] = '\n';
        out.length += len + 2;
        if (!nl)
            break;
        p = nl + 1;
    }
    char *o = out.bytes.data() + out.length;
    o[0] = '\r';
    o[1] = '\n';
    o[2] = '\0';
    out.length += 2;
    if (std::memchr(out.bytes.data(), '\0', out.length))
        return HEADER_BINARY;
    return HEADER_OK;
}

// Sorts paths bytewise. A folder of mail holds names that share a long prefix (the folder, a
// time stamp), so they are ordered first by the eight bytes after the prefix that all share and
// compared whole only where those are equal: a fraction of the comparisons of a plain sort.
std::vector<uint32_t> SortedOrder(const std::vector<std::string> &paths)
{
    std::vector<uint32_t> order(paths.size());
    if (paths.size() < 2) {
        for (size_t i = 0; i < paths.size(); ++i)
            order[i] = (uint32_t)i;
        return order;
    }
    size_t common = paths[0].size();
    for (const std::string &p : paths) {
        size_t n = 0, limit = std::min(common, p.size());
        while (n < limit && p[n] == paths[0][n])
            ++n;
        common = n;
    }
    struct Key {
        uint64_t bytes;
        uint32_t index;
    };
    std::vector<Key> keys(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        uint64_t k = 0;
        for (size_t b = 0; b < 8; ++b)  // big-endian, so that the numbers order as the bytes do
            k = (k << 8) | (common + b < paths[i].size() ? (unsigned char)paths[i][common + b] : 0);
        keys[i] = Key{k, (uint32_t)i};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key &a, const Key &b) {
        if (a.bytes != b.bytes)
            return a.bytes < b.bytes;
        return paths[a.index] < paths[b.index];
    });
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].index;
    return order;
}

static void SortPaths(std::vector<std::string> &paths)
{
    std::vector<uint32_t> order = SortedOrder(paths);
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (uint32_t i : order)
        sorted.push_back(std::move(paths[i]));
    paths.swap(sorted);
}

bool ListFolder(const std::string &dir, std::vector<std::string> &paths, std::string &error,
                std::vector<std::string> *folders)
{
    FolderListing *l = OpenFolderListing(dir, error);
    if (!l)
        return false;
    bool end = false, ok = true;
    while (ok && !end)
        ok = ListMore(*l, paths, folders, (size_t)-1, end, error);
    CloseFolderListing(l);
    return ok;
}

// Appends the regular files directly inside dir, sorted, skipping names that start with ".";
// its folders are read too when recursive (each as ExpandInputPath reads it; a link to a folder
// is not followed), else the first is noted in skipped (when skipped is empty).
static bool ListFiles(const fs::path &dir, std::vector<std::string> &files, std::string &error,
                      bool recursive, std::string &skipped)
{
    std::vector<std::string> names, folders;
    if (!ListFolder(dir.string(), names, error, &folders))
        return false;
    SortPaths(names);
    files.insert(files.end(), std::make_move_iterator(names.begin()),
                 std::make_move_iterator(names.end()));
    std::sort(folders.begin(), folders.end());
    if (!recursive) {
        if (!folders.empty() && skipped.empty())
            skipped = folders[0];
        return true;
    }
    for (const std::string &f : folders) {
        std::error_code ec;
        if (fs::is_symlink(f, ec))  // as find does without -L: no loop can form
            continue;
        if (!ExpandInputPath(f, files, error, true, skipped))
            return false;
    }
    return true;
}

// The folders of a Maildir as Maildir++ keeps them (Dovecot, Courier): its subfolders whose
// names begin with "." and that are Maildirs themselves (".Sent", ".Lists.work"), sorted; links
// are not followed. False with a reason when dir cannot be listed.
static bool MaildirFolders(const fs::path &dir, std::vector<std::string> &folders,
                           std::string &error)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        std::string name = p.filename().string();
        if (name.size() < 2 || name[0] != '.' || name == ".." || fs::is_symlink(p, ec))
            continue;
        if (fs::is_directory(p / "cur", ec) || fs::is_directory(p / "new", ec))
            folders.push_back(p.string());
    }
    if (ec) {
        error = ShownPath(dir.string()) + ": cannot be listed (" + ec.message() + ")";
        return false;
    }
    std::sort(folders.begin(), folders.end());
    return true;
}

bool ExpandInputPath(const std::string &path, std::vector<std::string> &files, std::string &error,
                     bool recursive, std::string &skipped, std::vector<std::string> *parts)
{
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        error = ShownPath(path) + ": no such file or folder";
        return false;
    }
    if (!fs::is_directory(st)) {
        files.push_back(path);
        return true;
    }
    fs::path dir(path);
    bool isMaildir = fs::is_directory(dir / "cur", ec) || fs::is_directory(dir / "new", ec);
    if (!isMaildir)
        return ListFiles(dir, files, error, recursive, skipped);
    std::string inside;  // the folders of new/ and cur/ are no part of the Maildir
    for (const char *sub : {"new", "cur"}) {
        if (!fs::is_directory(dir / sub, ec))
            continue;
        if (parts)
            parts->push_back((dir / sub).string());
        else if (!ListFiles(dir / sub, files, error, false, inside))
            return false;
    }
    std::vector<std::string> folders;
    if (!MaildirFolders(dir, folders, error))
        return false;
    if (!recursive) {
        if (!folders.empty() && skipped.empty())
            skipped = folders[0];
        return true;
    }
    for (const std::string &f : folders)
        if (!ExpandInputPath(f, files, error, true, skipped, parts))
            return false;
    return true;
}
