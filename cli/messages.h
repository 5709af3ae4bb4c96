// Where the tool's messages come from: message files, Maildir and plain folders, mbox files and
// standard input. An input is held whole in memory (mapped where the platform allows), split into
// messages, and each message's header block is copied out with CR LF line ends, the form in
// which a host hands header text to the library.
#ifndef RULESIFT_CLI_MESSAGES_H
#define RULESIFT_CLI_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One input file (or standard input) held in memory. data/size stay valid until CloseInput.
struct InputFile {
    std::string name;  // as shown in the output ("-" for standard input)
    const char *data = nullptr;
    size_t size = 0;
    bool mapped = false;      // data is a file mapping (else it points into `bytes`)
    std::vector<char> bytes;  // the content when it was read rather than mapped
};

// Opens path and makes its whole content available (messages_posix.cpp maps a regular file,
// messages_win32.cpp reads it). False with a one-line reason in error
// (missing, unreadable, a folder, ...).
bool OpenInput(const std::string &path, InputFile &input, std::string &error);

// A short reason for an errno value ("no such file", "permission denied", ...).
std::string ErrnoReason(int err);

// Reads all of standard input.
bool ReadStdin(InputFile &input, std::string &error);

// Releases what OpenInput/ReadStdin holds.
void CloseInput(InputFile &input);

// One message inside an input.
struct MessageRef {
    const char *data;  // first byte of the message (after an mbox "From " line)
    size_t size;       // bytes up to the next message or the end of the input
    uint32_t number;   // 1, 2, ... within an mbox; 0 for an input that holds one message
};

// True when the content looks like an mbox: it begins with a "From " line.
bool IsMbox(const char *data, size_t size);

// Splits an input into its messages: an mbox at every line that begins with "From ", anything
// else as one message. Appends to out.
void SplitMessages(const char *data, size_t size, std::vector<MessageRef> &out);

// True when a NUL byte comes in the first 8 KB of an input before its first empty line: a
// binary file, not mail. A body may hold NUL bytes (binary content); an mbox is not tested, as
// ExtractHeader tests the header block of each of its messages.
bool LooksBinary(const char *data, size_t size);

enum HeaderStatus {
    HEADER_OK = 0,        // the header block was copied
    HEADER_NONE = 1,      // the message does not begin with a header field
    HEADER_BINARY = 2,    // the header block holds a NUL byte
    HEADER_NOMEM = 3,     // the copy of the header block does not fit in memory
    HEADER_TOO_LARGE = 4  // the header block is longer than the library's 32-bit offsets reach
};

// A growable buffer reused from message to message, so that copying a header allocates only
// when a longer header comes along.
struct HeaderBuffer {
    std::vector<char> bytes;
    size_t length = 0;  // bytes of text in use, without the terminating NUL
    const char *text() const { return bytes.data(); }
};

// Copies the header block of a message (the lines before its first empty line, or the whole
// message when it has none) into out, bare LF line ends made CR LF, followed by the empty line
// (CR LF) and a NUL. A message must begin with a header field ("Name:"), else HEADER_NONE.
// Never throws: a copy that does not fit in memory is HEADER_NOMEM, one of 4 GB or more
// HEADER_TOO_LARGE; out keeps what it had allocated.
HeaderStatus ExtractHeader(const char *message, size_t size, HeaderBuffer &out);

// The message files that a path stands for: the path itself for a file; for a Maildir (a
// folder with cur/ or new/) the files of new/ then cur/; for any other folder the files
// directly inside it. Names are sorted; names starting with "." are skipped. False with a reason
// when the path is missing or cannot be listed.
bool ExpandInputPath(const std::string &path, std::vector<std::string> &files, std::string &error);

#endif
