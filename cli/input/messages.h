// Where the tool's messages come from: message files, Maildir and plain folders, mbox files and
// standard input. An input is read in place (parts of it at a time) or held whole in memory, split
// into messages, and each message's header block is copied out with CR LF line ends, the form in
// which a host hands header text to the library.
#ifndef RULESIFT_CLI_MESSAGES_H
#define RULESIFT_CLI_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One input: a regular file opened to be read in place (data null, fd open: ReadInputAt reads
// its parts), or one held whole in memory (a pipe, standard input, any file on Windows).
struct InputFile {
    std::string name;  // as shown in the output ("-" for standard input)
    const char *data = nullptr;
    size_t size = 0;          // bytes of the file when it was opened, or of data
    int fd = -1;              // the open file when it is read in place
    std::vector<char> bytes;  // the content when it was read whole
};

// The most a pipe or standard input is read into memory; a longer one is refused (a file of any
// size is read in place).
#define INPUT_READ_LIMIT ((size_t)1 << 30)

// Opens path to be read (in place where the platform allows: messages_posix.cpp; whole into
// memory: messages_win32.cpp). False with a one-line reason in error: missing, unreadable, a
// folder, a device, a pipe longer than INPUT_READ_LIMIT, or, when inFolder (a file found in a
// folder, not named by the user), anything but a regular file, so that a pipe there cannot
// block the run.
bool OpenInput(const std::string &path, InputFile &input, std::string &error,
               bool inFolder = false);

// Reads up to len bytes at offset of an input that is read in place into buf. Returns the bytes
// read: fewer than len only where the file ends (it may have shrunk since it was opened); -1 on
// a read error.
long long ReadInputAt(const InputFile &input, uint64_t offset, char *buf, size_t len);

// A short reason for an errno value ("no such file", "permission denied", ...).
std::string ErrnoReason(int err);

// Reads all of standard input, up to INPUT_READ_LIMIT.
bool ReadStdin(InputFile &input, std::string &error);

// Makes the reads of pipes and standard input that wait for more input give up (OpenInput and
// ReadStdin return false with an empty error) until ResumeInputWaits: Ctrl-C calls it, and it
// may be called from a signal handler, so that a run waiting on a pipe that stays open, or a
// terminal, ends at once. (Windows: the reads are not stopped.)
void StopInputWaits();
void ResumeInputWaits();

// Releases what OpenInput/ReadStdin holds.
void CloseInput(InputFile &input);

// True when the content looks like an mbox: it begins with a "From " line.
bool IsMbox(const char *data, size_t size);

// The first message of an mbox that begins in [p, end): a line that begins with "From " (all
// five bytes before end), p itself included when the byte before it (which must be readable)
// ends a line. Null when there is none.
const char *FindMessageStart(const char *p, const char *end);

// True when a NUL byte comes in the first 8 KB of an input before its first empty line: a
// binary file, not mail. A body may hold NUL bytes (binary content); an mbox is not tested, as
// ExtractHeader tests the header block of each of its messages.
bool LooksBinary(const char *data, size_t size);

enum HeaderStatus {
    HEADER_OK = 0,         // the header block was copied
    HEADER_NONE = 1,       // the message does not begin with a header field
    HEADER_BINARY = 2,     // the header block holds a NUL byte
    HEADER_NOMEM = 3,      // the copy of the header block does not fit in memory
    HEADER_TOO_LARGE = 4,  // the header block is longer than the library's 32-bit offsets reach
    HEADER_SHRANK = 5      // the file ended inside the header block: it shrank while it was read
};

// A growable buffer reused from message to message, so that copying a header allocates only
// when a longer header comes along.
struct HeaderBuffer {
    std::vector<char> bytes;
    size_t length = 0;      // bytes of text in use, without the terminating NUL
    bool complete = false;  // the empty line that ends the block was seen
    const char *text() const { return bytes.data(); }
};

// Copies the header block of a message (the lines before its first empty line, or the whole
// message when it has none) into out, bare LF line ends made CR LF, followed by the empty line
// (CR LF) and a NUL. A message must begin with a header field ("Name:"), else HEADER_NONE.
// Never throws: a copy that does not fit in memory is HEADER_NOMEM, one of 4 GB or more
// HEADER_TOO_LARGE; out keeps what it had allocated.
HeaderStatus ExtractHeader(const char *message, size_t size, HeaderBuffer &out);

// A folder being listed, a batch at a time (messages_posix.cpp, messages_win32.cpp): opened
// (null with a reason when it cannot be listed), read with ListMore, closed (null is fine).
struct FolderListing;
FolderListing *OpenFolderListing(const std::string &dir, std::string &error);
void CloseFolderListing(FolderListing *listing);

// Appends the paths of up to max more regular files directly inside the folder, in no order,
// skipping names that start with ".", and those of its folders to folders when given; end tells
// that the listing is complete. False with a reason when it cannot be listed.
bool ListMore(FolderListing &listing, std::vector<std::string> &paths,
              std::vector<std::string> *folders, size_t max, bool &end, std::string &error);

// Appends the paths of all the regular files directly inside the folder dir, as ListMore does.
bool ListFolder(const std::string &dir, std::vector<std::string> &paths, std::string &error,
                std::vector<std::string> *folders = nullptr);

// Gives the calling thread a table of open files of its own, where the system has one (Linux):
// files it opens and closes then do not wait on the other threads' opens and closes. The files
// that other threads open later are not open in it, and those open when it is called stay open
// in it (their locks too) until the thread ends. Nothing where the system has no such table.
void PrivateFileTable();

// The order in which paths sort by their bytes: the indexes of paths, the first path's first.
std::vector<uint32_t> SortedOrder(const std::vector<std::string> &paths);

// The message files that a path stands for: the path itself for a file; for a Maildir (a
// folder with cur/ or new/) the files of new/ then cur/, then (when recursive) those of its
// Maildir++ folders (".Sent", ".Lists.work": Maildirs inside it whose names begin with "."); for
// any other folder the files directly inside it, then (when recursive) those of its folders,
// each read the same way; without recursive the first folder skipped goes to skipped when that
// is empty. Names are sorted; other names starting with "." are skipped. False with a reason
// when the path is missing or cannot be listed. When path is a Maildir and parts is given, the
// new/ and cur/ of it and its folders go to parts instead, to be listed by the caller.
bool ExpandInputPath(const std::string &path, std::vector<std::string> &files, std::string &error,
                     bool recursive, std::string &skipped,
                     std::vector<std::string> *parts = nullptr);

#endif
