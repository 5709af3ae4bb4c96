// A POP3 mailbox: libcurl connects, verifies the certificate and the host name (TLS or
// STARTTLS) and logs in; the session's commands are then spoken here on that connection, so
// that they can be pipelined where the server offers PIPELINING (its CAPA after the login) and
// go one at a time where it does not. UIDL names the messages, TOP reads them without marking
// anything read, DELE marks a deletion that only the final QUIT commits. Every answer is
// bounded in size, and a step fails once the timeout passes with no answer complete and fewer
// than kLowSpeedBytes received.
#include "protocols/mailbox.h"

#include "mail/account.h"
#include "protocols/trace.h"

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <poll.h>
#include <sys/socket.h>

namespace {

// What the server said in a status line, fit for an error line: printable, at most 200 bytes.
std::string Said(const std::string &status)
{
    std::string s = status.substr(0, 200);
    for (char &c : s)
        if ((unsigned char)c < ' ' || (unsigned char)c == 127)
            c = ' ';
    return s;
}

class Pop3Mailbox : public Mailbox {
public:
    Pop3Mailbox(const Account &a, const ServerUrl &u) : account_(a), url_(u) {}
    ~Pop3Mailbox() override
    {
        // Without Finish nothing is committed: libcurl's own QUIT at cleanup finds the
        // connection shut.
        Close();
        held_.reset();  // libcurl's copies of the password went with the handle
    }

    bool Open(const std::string &password, bool readOnly, std::string &error) override
    {
        curl_ = curl_easy_init();
        if (!curl_) {
            error = "cannot start libcurl";
            return false;
        }
        std::string host =
            url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
        address_ = std::string(url_.tls ? "pop3s://" : "pop3://") + host + ":" +
                   std::to_string(url_.port) + "/";
        curl_easy_setopt(curl_, CURLOPT_URL, address_.c_str());
        curl_easy_setopt(curl_, CURLOPT_USERNAME, account_.user.c_str());
        held_.reset(new SecretHeld);
        // copied by libcurl; a token goes by SASL OAUTHBEARER, or XOAUTH2 where only that is
        // offered
        curl_easy_setopt(curl_, account_.oauth2 ? CURLOPT_XOAUTH2_BEARER : CURLOPT_PASSWORD,
                         password.c_str());
        if (!url_.tls)
            curl_easy_setopt(curl_, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!account_.cafile.empty())
            curl_easy_setopt(curl_, CURLOPT_CAINFO, account_.cafile.c_str());
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, (long)account_.timeout);
        curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, (long)account_.timeout);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, (long)kLowSpeedBytes);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, (long)account_.timeout);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf_);
        // The login's first answer goes with its AUTH command (RFC 4954's initial response):
        // one round trip less on a slow link.
        curl_easy_setopt(curl_, CURLOPT_SASL_IR, 1L);
        // Greeting, STARTTLS, certificate and login: libcurl's; nothing more.
        curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
        if (ProtocolTraceOn()) {
            trace_.account = account_.name;
            trace_.secret = password;
        }
        // What the server says while libcurl logs in: its CAPA before the login tells whether
        // the first commands after it may go out together.
        curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, Heard);
        curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
        CURLcode rc = curl_easy_perform(curl_);
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (rc == CURLE_OK)
            rc = curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &fd);
        if (rc != CURLE_OK || fd == CURL_SOCKET_BAD) {
            std::string why = curl_easy_strerror(rc);
            if (errbuf_[0] && std::strcmp(errbuf_, why.c_str()) != 0)
                why += std::string(": ") + errbuf_;
            error = "cannot open the mailbox: " + why;
            return false;
        }
        fd_ = fd;
        // CAPA as the logged-in session has it (a server without CAPA offers nothing), then
        // UIDL; both at once where the CAPA before the login offered PIPELINING.
        bool before = HasCapability(heard_, "PIPELINING");
        WipeSecret(heard_);
        std::string capa;
        bool offered = false, capaDone = false;
        if (!Exchange(
                {"CAPA", "UIDL"}, true, kAnswerLimit, before ? 2 : 1,
                [&](size_t i, bool ok, std::string &body) {
                    if (i == 0) {
                        offered = ok;
                        capaDone = true;
                        capa.swap(body);
                        return true;
                    }
                    if (!ok)
                        error = Refused("UIDL", body);
                    uidl_.swap(body);
                    return ok;
                },
                error)) {
            error = "cannot open the mailbox: " + (capaDone ? error : "CAPA failed: " + error);
            return false;
        }
        pipelining_ = offered && HasCapability(capa, "PIPELINING");
        return true;
    }

    bool List(std::vector<RemoteMessage> &out, std::string &error) override
    {
        // The UIDL answer of Open: "n uidl" per line.
        size_t pos = 0;
        while (pos < uidl_.size()) {
            size_t end = uidl_.find('\n', pos);
            if (end == std::string::npos)
                end = uidl_.size();
            std::string line = uidl_.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t sp = line.find(' ');
            if (sp == std::string::npos)
                continue;
            RemoteMessage m;
            m.number = Number(line.substr(0, sp));
            m.key = line.substr(sp + 1);
            // A unique-id is 1 to 70 printable characters; anything else is not trusted to name
            // the message in the state.
            bool printable = true;
            for (char c : m.key)
                printable = printable && c > ' ' && c < 127;
            // The numbers rise: a number twice would let one message's header decide another.
            if (m.number == 0 || (!out.empty() && m.number <= out.back().number) || m.key.empty() ||
                m.key.size() > 70 || !printable) {
                error = "the server sent a bad UIDL line";
                return false;
            }
            out.push_back(m);
        }
        return true;
    }

    bool Headers(const std::vector<const RemoteMessage *> &which, std::vector<std::string> &headers,
                 std::string &error) override
    {
        std::vector<std::string> commands = TopCommands(which);
        if (!ahead_.empty() && commands == ahead_.front().commands) {  // asked for already
            Batch &b = ahead_.front();
            bool ok = b.drained || HeaderAnswers(b.commands, b.headers, b.commands.size(),
                                                 ahead_.size() > 1, error);
            headers.swap(b.headers);
            ahead_.pop_front();
            return ok;
        }
        if (!Drain(error))
            return false;
        ahead_.clear();  // not the messages read ahead: their headers go unused
        return HeaderAnswers(commands, headers, 0, false, error);
    }

    // Sends the TOP commands for the headers of next where the server takes commands
    // pipelined (two batches at most), so that their answers come while the sweep reads and
    // handles the messages before.
    void Ahead(const std::vector<const RemoteMessage *> &next) override
    {
        if (!pipelining_ || broken_ || ahead_.size() >= 2 || next.empty())
            return;
        ahead_.push_back(Batch{TopCommands(next), {}, false});
        for (const std::string &command : ahead_.back().commands)
            Queue(command);
        bool moved;
        std::string ignored;  // a failure shows in the exchange that reads the answers
        Send(moved, ignored);
    }

    bool Fetch(const RemoteMessage &m, std::string &bytes, std::string &error) override
    {
        if (!Drain(error))
            return false;
        // TOP with every line of the body: the whole message, which RETR would mark as read.
        return Command("TOP " + std::to_string(m.number) + " 2147483647", true, kMessageLimit,
                       bytes, error) ||
               Failed("TOP", error);
    }

    bool Delete(const std::vector<const RemoteMessage *> &which, std::string &error) override
    {
        if (!Drain(error))
            return false;
        marked_ = true;
        std::vector<std::string> commands;
        for (const RemoteMessage *m : which)
            commands.push_back("DELE " + std::to_string(m->number));
        return Exchange(
                   commands, false, kAnswerLimit, Window(),
                   [&](size_t i, bool ok, std::string &status) {
                       if (!ok)
                           error = Refused(commands[i], status);
                       return ok;
                   },
                   error) ||
               Failed("DELE", error);
    }

    bool Finish(std::string &error) override
    {
        // QUIT commits the deletions; its +OK says they were carried out. With none marked
        // there is nothing to wait for: QUIT goes out, and the connection ends (a round trip
        // less on a slow link).
        std::string answer;
        bool moved;
        bool ok = Drain(error) && (!marked_ ? (Queue("QUIT"), Send(moved, error), true)
                                            : Command("QUIT", false, kAnswerLimit, answer, error) ||
                                                  Failed("QUIT", error));
        Close();
        held_.reset();
        return ok;
    }

private:
    // The commands in flight at once: all of a batch where the server takes them pipelined.
    size_t Window() const { return pipelining_ ? (size_t)-1 : 1; }

    static std::vector<std::string> TopCommands(const std::vector<const RemoteMessage *> &which)
    {
        std::vector<std::string> commands;
        for (const RemoteMessage *m : which)
            commands.push_back("TOP " + std::to_string(m->number) + " 0");
        return commands;
    }

    // The headers that the TOP commands ask for, the first sent of them sent already (more:
    // commands after them too): answer i is the header of the message of commands[i] (the
    // answers come in the order of the commands), at most kHeaderLimit each and kAnswerLimit
    // in all.
    bool HeaderAnswers(const std::vector<std::string> &commands, std::vector<std::string> &headers,
                       size_t sent, bool more, std::string &error)
    {
        headers.assign(commands.size(), std::string());
        size_t total = 0;
        return Exchange(
                   commands, true, kHeaderLimit, Window(),
                   [&](size_t i, bool ok, std::string &body) {
                       total += body.size();
                       if (!ok || total > kAnswerLimit) {
                           error = !ok ? Refused(commands[i], body)
                                       : "the server's answers are larger than " +
                                             std::to_string(kAnswerLimit >> 20) + " MiB";
                           return false;
                       }
                       headers[i].swap(body);
                       return true;
                   },
                   error, sent, more) ||
               Failed("TOP", error);
    }

    // Reads the answers to the commands sent ahead, if any, before anything else is asked.
    bool Drain(std::string &error)
    {
        for (size_t i = 0; i < ahead_.size(); ++i) {
            Batch &b = ahead_[i];
            if (!b.drained && !HeaderAnswers(b.commands, b.headers, b.commands.size(),
                                             i + 1 < ahead_.size(), error))
                return false;
            b.drained = true;
        }
        return true;
    }

    // Puts a command in the bytes to send.
    void Queue(const std::string &command)
    {
        out_ += command + "\r\n";
        if (ProtocolTraceOn())
            trace_.Sent(command.data(), command.size()), trace_.Sent("\n", 1);
    }

    // Sends what the connection takes now of the bytes to send; moved when it took some.
    bool Send(bool &moved, std::string &error)
    {
        moved = false;
        while (outAt_ < out_.size()) {
            size_t n = 0;
            CURLcode rc = curl_easy_send(curl_, out_.data() + outAt_, out_.size() - outAt_, &n);
            if (rc == CURLE_AGAIN)
                break;
            if (rc != CURLE_OK)
                return Lost(rc, error);
            outAt_ += n;
            moved = true;
        }
        if (outAt_ == out_.size())
            out_.clear(), outAt_ = 0;
        return true;
    }

    // True when a CAPA answer lists the capability (its first word, in any case).
    static bool HasCapability(const std::string &capa, const char *name)
    {
        size_t n = std::strlen(name);
        for (size_t pos = 0; pos < capa.size();) {
            size_t end = capa.find("\r\n", pos);
            if (end == std::string::npos)
                end = capa.size();
            if (end - pos >= n && strncasecmp(capa.c_str() + pos, name, n) == 0 &&
                (end - pos == n || capa[pos + n] == ' '))
                return true;
            pos = end + 2;
        }
        return false;
    }

    // A message number of UIDL: digits only, 1 to 4294967295; 0 for anything else.
    static uint32_t Number(const std::string &text)
    {
        if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
            return 0;
        unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
        return n > 0xffffffffull ? 0 : (uint32_t)n;
    }

    // The reason for a -ERR answer to command (status holds the status line).
    static std::string Refused(const std::string &command, const std::string &status)
    {
        return "the server refused " + command.substr(0, command.find(' ')) + " (" + Said(status) +
               ")";
    }

    // Prefixes a failure of a command with its name ("TOP failed: ..."); false.
    static bool Failed(const char *command, std::string &error)
    {
        error = std::string(command) + " failed: " + error;
        return false;
    }

    // One command and its answer (multi-line when multiline, at most limit bytes): the body, or
    // for a single-line answer the status line, into answer. A -ERR fails.
    bool Command(const std::string &command, bool multiline, size_t limit, std::string &answer,
                 std::string &error)
    {
        return Exchange(
            {command}, multiline, limit, 1,
            [&](size_t, bool ok, std::string &body) {
                if (!ok)
                    error = Refused(command, body);
                answer.swap(body);
                return ok;
            },
            error);
    }

    // Sends the commands, at most window of them awaiting their answers at once, and reads the
    // answers in order, each multi-line when multiline (dot-unstuffed, without its final ".")
    // and at most limit bytes. done(i, ok, body) takes the answer to commands[i] as it
    // completes: ok for +OK; body is the multi-line body, or the status line for a single-line
    // answer and for every -ERR. False from done ends the exchange (it set error). False with
    // the reason in error when the connection fails, an answer is too large, or timeout seconds
    // pass with no answer complete and fewer than kLowSpeedBytes received; the session is then
    // unusable. The first sent commands went out before (Ahead); more: commands sent after
    // these await their answers too.
    bool Exchange(const std::vector<std::string> &commands, bool multiline, size_t limit,
                  size_t window, const std::function<bool(size_t, bool, std::string &)> &done,
                  std::string &error, size_t sent = 0, bool more = false)
    {
        if (broken_) {
            error = "the session failed before";
            return false;
        }
        broken_ = true;  // until the exchange ends well
        using Clock = std::chrono::steady_clock;
        size_t next = sent, answered = 0, lately = 0;
        Clock::time_point since = Clock::now();
        stage_ = Stage::Status;
        while (answered < commands.size()) {
            // Bytes before anything is asked, or beyond the answers asked for, are no answer
            // to a command: taken for one, they would make every later answer another's.
            if (answered == next && inAt_ < in_.size())
                return Unasked(error);
            for (; next < commands.size() && next - answered < window; ++next)
                Queue(commands[next]);
            bool moved = false;
            if (!Send(moved, error))
                return false;
            size_t n = 0;
            CURLcode rc = curl_easy_recv(curl_, buffer_, sizeof buffer_, &n);
            if (rc == CURLE_OK && n == 0) {
                error = "the server closed the connection";
                return false;
            }
            if (rc != CURLE_OK && rc != CURLE_AGAIN)
                return Lost(rc, error);
            if (rc == CURLE_OK) {
                in_.append(buffer_, n);
                lately += n;
                moved = true;
            }
            while (answered < next) {
                bool ok = false;
                std::string body;
                int got = Answer(multiline, limit, ok, body, error);
                if (got < 0)
                    return false;
                if (got == 0)
                    break;
                if (!done(answered, ok, body))
                    return false;
                ++answered;
                since = Clock::now();
                lately = 0;
            }
            Compact();
            if (answered == commands.size() || moved)
                continue;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            since + std::chrono::seconds(account_.timeout) - Clock::now())
                            .count();
            if (left <= 0) {
                if (lately < kLowSpeedBytes) {
                    error = lately == 0
                                ? "no answer within " + std::to_string(account_.timeout) + " s"
                                : "the server sends too slowly (under " +
                                      std::to_string(kLowSpeedBytes) + " bytes in " +
                                      std::to_string(account_.timeout) + " s)";
                    return false;
                }
                since = Clock::now();
                lately = 0;
                continue;
            }
            struct pollfd p = {fd_, (short)(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
            poll(&p, 1, (int)left);
        }
        if (!more && inAt_ < in_.size())
            return Unasked(error);
        broken_ = false;
        return true;
    }

    static bool Unasked(std::string &error)
    {
        error = "the server sent an answer that was not asked for";
        return false;
    }

    // Takes the next whole answer out of what was received: 1 (ok and body set), 0 when it is
    // not all there yet, -1 with the reason in error when it cannot be one.
    int Answer(bool multiline, size_t limit, bool &ok, std::string &body, std::string &error)
    {
        const std::string tooLarge =
            "the server's answer is larger than " + (limit >= ((size_t)1 << 20)
                                                         ? std::to_string(limit >> 20) + " MiB"
                                                         : std::to_string(limit) + " bytes");
        if (stage_ == Stage::Status) {
            size_t nl = in_.find('\n', inAt_);
            if (nl == std::string::npos) {
                if (in_.size() - inAt_ > limit) {
                    error = tooLarge;
                    return -1;
                }
                return 0;
            }
            std::string line = in_.substr(inAt_, nl - inAt_);
            inAt_ = nl + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (ProtocolTraceOn())
                trace_.Received(line.data(), line.size()), trace_.Received("\n", 1);
            bool positive = line.compare(0, 3, "+OK") == 0;
            if (!positive && line.compare(0, 4, "-ERR") != 0) {
                error = "the server sent neither +OK nor -ERR (" + Said(line) + ")";
                return -1;
            }
            current_.clear();
            if (!positive || !multiline) {
                ok = positive;
                body.swap(line);
                return 1;
            }
            stage_ = Stage::Body;
        }
        // Lines end in CR LF; a line "." ends the body, and a line that begins with a dot had
        // a dot put before it.
        const char *data = in_.data();
        for (;;) {
            size_t from = inAt_;
            const char *nl = nullptr;
            for (size_t at = from; at < in_.size();) {
                const char *lf = (const char *)std::memchr(data + at, '\n', in_.size() - at);
                if (!lf)
                    break;
                if (lf > data + from && lf[-1] == '\r') {
                    nl = lf;
                    break;
                }
                at = (size_t)(lf - data) + 1;
            }
            if (!nl) {
                if (current_.size() + (in_.size() - inAt_) > limit) {
                    error = tooLarge;
                    return -1;
                }
                return 0;
            }
            size_t end = (size_t)(nl - data) - 1;  // the CR
            inAt_ = (size_t)(nl - data) + 1;
            if (end - from == 1 && data[from] == '.') {
                stage_ = Stage::Status;
                ok = true;
                body.swap(current_);
                current_.clear();
                return 1;
            }
            if (data[from] == '.')
                ++from;
            if (current_.size() + (end - from) + 2 > limit) {
                error = tooLarge;
                return -1;
            }
            current_.append(data + from, end - from).append("\r\n");
        }
    }

    // Drops what was taken out of the received bytes.
    void Compact()
    {
        in_.erase(0, inAt_);
        inAt_ = 0;
    }

    bool Lost(CURLcode rc, std::string &error)
    {
        error = std::string("the connection was lost (") + curl_easy_strerror(rc) + ")";
        return false;
    }

    // libcurl's debug function during the login: what the server said, kept (at most 64 KiB)
    // for its capabilities, and the trace with --debug.
    static int Heard(CURL *c, curl_infotype type, char *data, size_t size, void *self)
    {
        Pop3Mailbox *b = (Pop3Mailbox *)self;
        if (ProtocolTraceOn())
            CurlTrace(c, type, data, size, &b->trace_);
        if (type == CURLINFO_HEADER_IN && b->heard_.size() + size <= ((size_t)64 << 10))
            b->heard_.append(data, size);
        return 0;
    }

    // Ends the connection without a word more: libcurl's QUIT at cleanup finds it shut.
    void Close()
    {
        if (fd_ != CURL_SOCKET_BAD)
            shutdown(fd_, SHUT_RDWR);
        fd_ = CURL_SOCKET_BAD;
        if (curl_)
            curl_easy_cleanup(curl_);
        curl_ = nullptr;
    }

    const Account &account_;
    ServerUrl url_;
    ProtocolTrace trace_;  // with --debug
    CURL *curl_ = nullptr;
    curl_socket_t fd_ = CURL_SOCKET_BAD;  // the connection libcurl set up and logged in on
    std::unique_ptr<SecretHeld> held_;    // while libcurl holds the password
    std::string address_, uidl_;
    std::string out_;  // to send, outAt_ sent already
    size_t outAt_ = 0;
    // TOP commands sent ahead (Ahead) for the next calls of Headers, in order, and once drained
    // (read before another command), their answers.
    struct Batch {
        std::vector<std::string> commands, headers;
        bool drained;
    };
    std::deque<Batch> ahead_;
    bool pipelining_ = false;  // the server takes commands before it answered the last
    bool broken_ = false;      // an exchange failed: the session is unusable
    bool marked_ = false;      // a DELE was sent: QUIT's answer says whether it was committed
    std::string heard_;        // the server's lines while libcurl logged in
    // The answers: the bytes received (inAt_ taken out already), the answer being read.
    enum class Stage { Status, Body } stage_ = Stage::Status;
    std::string in_, current_;
    size_t inAt_ = 0;
    char buffer_[65536];
    char errbuf_[CURL_ERROR_SIZE] = {0};
};

}  // namespace

std::unique_ptr<Mailbox> NewPop3Mailbox(const Account &account, const ServerUrl &url)
{
    return std::unique_ptr<Mailbox>(new Pop3Mailbox(account, url));
}
