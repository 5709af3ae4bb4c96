// Inputs on Windows: a file is read whole into memory.
#include "messages.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

// Reads a file through a fixed chunk into bytes, which data then points into, so mapped stays
// false and CloseInput only has to reset the struct. Folders are walked separately:
// OpenFolderListing starts a listing, ListMore is called until it sets end or fails, and
// CloseFolderListing frees it.
bool OpenInput(const std::string &path, InputFile &input, std::string &error, bool inFolder)
{
    input = InputFile();
    input.name = path;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = ShownPath(path) + ": is a folder";
        return false;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = ShownPath(path) + ": " + ErrnoReason(errno);
        return false;
    }
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        input.bytes.insert(input.bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        error = ShownPath(path) + ": cannot be read";
        return false;
    }
    // Set after the last insert, as a growing vector moves its content.
    input.data = input.bytes.data();
    input.size = input.bytes.size();
    return true;
}

// Every input is held in memory here, so nothing is read in place.
long long ReadInputAt(const InputFile &input, uint64_t offset, char *buf, size_t len)
{
    return -1;
}

void CloseInput(InputFile &input)
{
    input = InputFile();
}

// Keeps the place in a folder between calls of ListMore, with the folder's path for error lines.
struct FolderListing {
    std::string shown;
    fs::directory_iterator it;
};

FolderListing *OpenFolderListing(const std::string &dir, std::string &error)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        error = ShownPath(dir) + ": cannot be listed (" + ec.message() + ")";
        return nullptr;
    }
    FolderListing *l = new (std::nothrow) FolderListing;
    if (!l) {
        error = ShownPath(dir) + ": cannot be listed (out of memory)";
        return nullptr;
    }
    l->shown = dir;
    l->it = std::move(it);
    return l;
}

// Appends up to max files; folders do not count towards max. With max 2 and just two files, the
// first call returns both with end false, and the next adds none and sets end.
bool ListMore(FolderListing &l, std::vector<std::string> &paths, std::vector<std::string> *folders,
              size_t max, bool &end, std::string &error)
{
    end = false;
    std::error_code ec;
    fs::directory_iterator last;
    for (size_t n = 0; n < max; l.it.increment(ec)) {
        // ec comes from the increment after the previous entry. A failed increment also makes the
        // iterator equal to last, so this test must come before that comparison.
        if (ec) {
            error = ShownPath(l.shown) + ": cannot be listed (" + ec.message() + ")";
            return false;
        }
        if (l.it == last) {
            end = true;
            return true;
        }
        std::string name = l.it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // Kept apart from ec: an entry whose type cannot be read is skipped and does not end the
        // listing.
        std::error_code fec;
        if (l.it->is_regular_file(fec)) {
            paths.push_back(l.it->path().string());
            ++n;
        } else if (folders && l.it->is_directory(fec)) {
            folders->push_back(l.it->path().string());
        }
    }
    return true;
}

void CloseFolderListing(FolderListing *l)
{
    delete l;
}

void PrivateFileTable() {}
