// A POP3 mailbox through libcurl: one handle, one session (the connection is reused from request
// to request), certificate and host name verified. UIDL names the messages, TOP reads them
// without marking anything read, DELE marks a deletion that only the final QUIT commits.
#include "protocols/mailbox.h"

#include "mail/account.h"
#include "protocols/trace.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

namespace {

class Pop3Mailbox : public Mailbox {
public:
    Pop3Mailbox(const Account &a, const ServerUrl &u) : account_(a), url_(u) {}
    ~Pop3Mailbox() override
    {
        if (curl_)
            curl_easy_cleanup(curl_);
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
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        if (ProtocolTraceOn()) {
            trace_.account = account_.name;
            trace_.secret = password;
            curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
            curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, CurlTrace);
            curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, &trace_);
        }
        return Request("UIDL", false, error);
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
        headers.clear();
        for (const RemoteMessage *m : which) {
            if (!Request("TOP " + std::to_string(m->number) + " 0", false, error, kHeaderLimit))
                return false;
            headers.push_back(body_);
        }
        return true;
    }

    bool Fetch(const RemoteMessage &m, std::string &bytes, std::string &error) override
    {
        // TOP with every line of the body: the whole message, which RETR would mark as read.
        if (!Request("TOP " + std::to_string(m.number) + " 2147483647", false, error,
                     kMessageLimit))
            return false;
        bytes = body_;
        return true;
    }

    bool Delete(const RemoteMessage &m, std::string &error) override
    {
        return Request("DELE " + std::to_string(m.number), true, error);
    }

    bool Finish(std::string &error) override
    {
        // QUIT commits the deletions; its +OK says they were carried out.
        bool ok = Request("QUIT", true, error);
        curl_easy_cleanup(curl_);
        curl_ = nullptr;
        held_.reset();
        return ok;
    }

private:
    // A message number of UIDL: digits only, 1 to 4294967295; 0 for anything else.
    static uint32_t Number(const std::string &text)
    {
        if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
            return 0;
        unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
        return n > 0xffffffffull ? 0 : (uint32_t)n;
    }

    // Collects an answer; one that grows past its limit ends the transfer.
    static size_t Collect(char *data, size_t size, size_t count, void *user)
    {
        Pop3Mailbox *box = (Pop3Mailbox *)user;
        if (box->body_.size() + size * count > box->limit_) {
            box->over_ = true;
            return 0;
        }
        box->body_.append(data, size * count);
        return size * count;
    }

    bool Request(const std::string &command, bool noBody, std::string &error,
                 size_t limit = kAnswerLimit)
    {
        body_.clear();
        limit_ = limit;
        over_ = false;
        errbuf_[0] = '\0';
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, command.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOBODY, noBody ? 1L : 0L);
        CURLcode rc = curl_easy_perform(curl_);
        if (rc != CURLE_OK) {
            std::string why = std::string(curl_easy_strerror(rc));
            if (over_)
                why = "the server's answer is larger than " + std::to_string(limit >> 20) + " MiB";
            else if (errbuf_[0] && std::strcmp(errbuf_, why.c_str()) != 0)
                why += std::string(": ") + errbuf_;
            error = command == "UIDL" ? "cannot open the mailbox: " + why
                                      : command.substr(0, command.find(' ')) + " failed: " + why;
            return false;
        }
        if (command == "UIDL")
            uidl_ = body_;
        return true;
    }

    const Account &account_;
    ServerUrl url_;
    ProtocolTrace trace_;  // with --debug
    CURL *curl_ = nullptr;
    std::unique_ptr<SecretHeld> held_;  // while libcurl holds the password
    std::string address_, body_, uidl_;
    size_t limit_ = kAnswerLimit;
    bool over_ = false;
    char errbuf_[CURL_ERROR_SIZE] = {0};
};

}  // namespace

std::unique_ptr<Mailbox> NewPop3Mailbox(const Account &account, const ServerUrl &url)
{
    return std::unique_ptr<Mailbox>(new Pop3Mailbox(account, url));
}
