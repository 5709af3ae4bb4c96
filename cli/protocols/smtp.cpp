// Sending mail over SMTP through libcurl: the sweep's bounces, from the null sender, over TLS
// with the certificate verified. The server's replies are read as they come (libcurl's debug
// callback) so that a refusal is reported with its code and text.
#include "protocols/smtp.h"

#include "protocols/trace.h"

#include "mail/account.h"
#include "protocols/mailbox.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// The state of one session: the message going out and the server's replies coming in.
struct Session {
    const std::string *bytes;
    size_t done = 0;
    bool dataSent = false;
    std::string partial;  // a reply line not ended yet
    int code = 0;         // the last refusal's code (4xx, 5xx): QUIT's 221 comes after it
    std::string reply;    // and its line
    std::unique_ptr<ProtocolTrace> trace;  // with --debug
};

size_t ReadUpload(char *buf, size_t size, size_t count, void *user)
{
    Session *s = (Session *)user;
    size_t n = std::min(size * count, s->bytes->size() - s->done);
    std::memcpy(buf, s->bytes->data() + s->done, n);
    s->done += n;
    // All of it is handed over (libcurl, knowing the size, may not ask again): it ends the data
    // with CR LF . CR LF next.
    if (s->done == s->bytes->size())
        s->dataSent = true;
    return n;
}

// Keeps the last refusal the server sent: its code and its line, printable and short.
int WatchReplies(CURL *c, curl_infotype type, char *data, size_t size, void *user)
{
    Session *s = (Session *)user;
    if (s->trace)
        CurlTrace(c, type, data, size, s->trace.get());
    if (type != CURLINFO_HEADER_IN)
        return 0;
    s->partial.append(data, size);
    size_t nl;
    while ((nl = s->partial.find('\n')) != std::string::npos) {
        std::string line = s->partial.substr(0, nl);
        s->partial.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 3 || line.find_first_not_of("0123456789") < 3 || line[0] < '4')
            continue;
        s->code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        line.resize(std::min(line.size(), (size_t)200));
        for (char &c : line)
            if ((unsigned char)c < ' ' || (unsigned char)c >= 127)
                c = '?';
        s->reply = line;
    }
    return 0;
}

// The host of an smtp:// or smtps:// URL, without the brackets of an IPv6 address.
std::string HostOf(const std::string &url)
{
    size_t a = url.find("://") + 3;
    if (url.compare(a, 1, "[") == 0)
        return url.substr(a + 1, url.find(']', a) - a - 1);
    return url.substr(a, url.find_first_of(":/", a) - a);
}

bool IsLoopback(const std::string &host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace

SmtpOutcome SendBounce(const Account &account, const std::string &recipient,
                       const std::string &bytes)
{
    SmtpOutcome out;
    std::string host = HostOf(account.smtp);
    // A login: the password as the mailbox's is found (the SMTP host's netrc entry), held only
    // for this session.
    std::optional<SecretHeld> held;
    std::string password;
    if (!account.smtpUser.empty()) {
        held.emplace();
        Account login = account;
        login.user = account.smtpUser;
        if (!account.smtpPasswordCommand.empty())
            login.passwordCommand = account.smtpPasswordCommand;
        std::string why;
        if (!ResolvePassword(login, host, password, why)) {
            out.error = "the bounce could not be sent: " + why;
            return out;
        }
    }
    CURL *c = curl_easy_init();
    if (!c) {
        WipeSecret(password);
        out.error = "the bounce could not be sent: cannot start libcurl";
        return out;
    }
    struct curl_slist *rcpt = curl_slist_append(nullptr, ("<" + recipient + ">").c_str());
    Session s;
    s.bytes = &bytes;
    if (ProtocolTraceOn()) {
        s.trace.reset(new ProtocolTrace);
        s.trace->account = account.name;
    }
    curl_easy_setopt(c, CURLOPT_URL, account.smtp.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, "<>");
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &s);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, (curl_off_t)bytes.size());
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, WatchReplies);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &s);
    // A plain smtp:// must turn to TLS (STARTTLS); a listener on this machine may stay plain
    // when it offers no STARTTLS, unless there is a login: a password never goes out in plain
    // text. libcurl reads no netrc of its own: without smtp-user there is no AUTH.
    bool plainAllowed = IsLoopback(host) && account.smtpUser.empty();
    if (account.smtp.compare(0, 7, "smtp://") == 0)
        curl_easy_setopt(c, CURLOPT_USE_SSL,
                         (long)(plainAllowed ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    if (!account.cafile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, account.cafile.c_str());
    curl_easy_setopt(c, CURLOPT_NETRC, (long)CURL_NETRC_IGNORED);
    if (!account.smtpUser.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, account.smtpUser.c_str());
        curl_easy_setopt(c, account.oauth2 ? CURLOPT_XOAUTH2_BEARER : CURLOPT_PASSWORD,
                         password.c_str());  // copied by libcurl
        WipeSecret(password);
    }
    // The connection with its greeting and TLS within timeout, each reply within timeout, and
    // no step under 1 KiB in timeout seconds (libcurl waits for the reply after the data without
    // looking at its total time, but it checks the speed there): a dripping relay cannot hold
    // the sweep. The whole session within four times timeout.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, (long)account.timeout);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, (long)account.timeout);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, (long)kLowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (long)account.timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, (long)account.timeout * 4);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    out.dataSent = s.dataSent;
    if (rc == CURLE_OK) {
        out.sent = true;
        return out;
    }
    // A refused or missing login (535, or 530: authentication required) is the account's
    // problem, not a refusal of this message.
    bool login = rc == CURLE_LOGIN_DENIED || s.code == 530;
    out.code = login ? 0 : s.code;
    out.reply = login ? "" : s.reply;
    out.error = std::string("the bounce could not be sent: ") +
                (rc == CURLE_LOGIN_DENIED ? "the SMTP login was refused" : curl_easy_strerror(rc)) +
                (s.code ? " (server: " + s.reply + ")" : std::string());
    return out;
}
