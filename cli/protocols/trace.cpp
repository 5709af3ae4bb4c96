// The protocol trace of `sweep --debug`. A client line that logs in (IMAP LOGIN and
// AUTHENTICATE, POP3 PASS, APOP and AUTH, SMTP AUTH) keeps its command words only; while the
// server answers such an exchange with continuations ("+ ", "334"; POP3's "+OK" is none),
// everything the client sends is hidden; and the session's secret is replaced wherever it
// appears, server lines too.
#include "protocols/trace.h"

#include "mail/account.h"
#include "output/text.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdio>

namespace {

std::atomic<bool> traceOn{false};

std::string Upper(std::string s)
{
    for (char &c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// The words of a line, up to count of them.
std::string FirstWords(const std::string &line, int count)
{
    size_t end = 0;
    for (int i = 0; i < count && end != std::string::npos; ++i) {
        size_t word = line.find_first_not_of(' ', end);
        end = word == std::string::npos ? word : line.find(' ', word);
    }
    return end == std::string::npos ? line : line.substr(0, end);
}

// How many leading words of a client line stay when it logs in (the rest is hidden), or -1 when
// it does not log in. An IMAP line begins with its tag.
int LoginWords(const std::string &line)
{
    std::string w = Upper(FirstWords(line, 2));
    size_t tagEnd = w.find(' ');
    std::string second = tagEnd == std::string::npos ? "" : w.substr(tagEnd + 1);
    std::string first = w.substr(0, tagEnd);
    if (first == "PASS" || first == "APOP")
        return 1;
    if (first == "AUTH")
        return 2;  // AUTH MECHANISM, then its initial response hidden
    if (second == "LOGIN")
        return 3;  // TAG LOGIN USER, then the password hidden
    if (second == "AUTHENTICATE")
        return 3;  // TAG AUTHENTICATE MECHANISM
    return -1;
}

}  // namespace

void SetProtocolTrace(bool on)
{
    traceOn = on;
}

bool ProtocolTraceOn()
{
    return traceOn;
}

void ProtocolTrace::Line(bool fromClient, std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::string shown = line;
    if (fromClient) {
        int keep = LoginWords(line);
        if (keep >= 0) {
            std::string kept = FirstWords(line, keep);
            WipeSecret(shown);
            shown = kept.size() < line.size() ? kept + " (hidden)" : kept;
            WipeSecret(kept);
            inLogin_ = true;
        } else if (inLogin_) {
            WipeSecret(shown);
            shown = "(hidden)";
        }
    } else if (!(line == "+" || line.compare(0, 2, "+ ") == 0 || line.compare(0, 3, "334") == 0)) {
        inLogin_ = false;  // the exchange is over: the server answered with no continuation
    }
    for (size_t at; !secret.empty() && (at = shown.find(secret)) != std::string::npos;)
        shown.replace(at, secret.size(), "(hidden)");
    WipeSecret(line);  // what the session sent as it was: a login's words are not kept
    std::string out = "rulesift: account " + account + (fromClient ? ": C: " : ": S: ");
    AppendPrintable(out, shown);
    std::fprintf(stderr, "%s\n", out.c_str());
}

ProtocolTrace::~ProtocolTrace()
{
    WipeSecret(secret);
    WipeSecret(sent_);
}

void ProtocolTrace::Sent(const char *data, size_t size)
{
    sent_.append(data, size);
    size_t done = 0;
    for (size_t nl; (nl = sent_.find('\n', done)) != std::string::npos; done = nl + 1)
        Line(true, sent_.substr(done, nl - done));
    if (done == 0)
        return;
    // The lines written are wiped with the buffer they came in; the part of a line kept moves.
    std::string rest = sent_.substr(done);
    WipeSecret(sent_);
    sent_.swap(rest);
}

void ProtocolTrace::Received(const char *data, size_t size)
{
    received_.append(data, size);
    for (size_t nl; (nl = received_.find('\n')) != std::string::npos; received_.erase(0, nl + 1))
        Line(false, received_.substr(0, nl));
}

void ProtocolTrace::SentPrivate(const char *data, size_t size)
{
    sent_ += "(hidden)";
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\n')
            Sent("\n", 1);
}

int CurlTrace(void *, int type, char *data, size_t size, void *trace)
{
    ProtocolTrace *t = (ProtocolTrace *)trace;
    if (type == CURLINFO_HEADER_OUT)
        t->Sent(data, size);
    else if (type == CURLINFO_HEADER_IN)
        t->Received(data, size);
    return 0;
}
