// The protocol trace of `sweep --debug`: every line that a session sends and receives, on
// standard error, with what would give a login away replaced by "(hidden)": passwords, AUTH and
// AUTHENTICATE exchanges, tokens, and the password itself wherever a server repeats it.
#ifndef RULESIFT_CLI_TRACE_H
#define RULESIFT_CLI_TRACE_H

#include <cstddef>
#include <string>

// Turns the trace on for every session from here on.
void SetProtocolTrace(bool on);
bool ProtocolTraceOn();

// The trace of one session. Sent and Received take the bytes as they go, in pieces of any size;
// each whole line is written as "rulesift: account NAME: C: ..." (client) or "S: ..." (server),
// escaped as the tool escapes text.
struct ProtocolTrace {
    std::string account;
    std::string secret;  // the password or token of the session: never written
    ~ProtocolTrace();    // wipes the secret
    void Sent(const char *data, size_t size);
    void Received(const char *data, size_t size);
    // Bytes that the library itself marks private (a password): written as "(hidden)".
    void SentPrivate(const char *data, size_t size);

private:
    std::string sent_, received_;  // parts of lines not ended yet
    bool inLogin_ = false;         // a login exchange runs: what the client sends is hidden
    void Line(bool fromClient, std::string line);
};

// libcurl's debug function for a handle whose CURLOPT_DEBUGDATA is a ProtocolTrace: the commands
// and answers of the session (message data is not traced).
int CurlTrace(void *handle, int type, char *data, size_t size, void *trace);

#endif
