// An IMAP mailbox through libetpan, which reads a whole FETCH answer with its literals (libcurl
// hands over only the response lines). libetpan leaves the certificate to its caller: the chain
// is verified here with GnuTLS against the system's or the configured CA file, host name
// included, before the password is sent. Nothing is marked read: headers and messages are read
// with BODY.PEEK, a dry run opens the mailbox with EXAMINE, and a deletion expunges exactly the
// UIDs it names (UID EXPUNGE) or moves them.
#include "protocols/mailbox.h"

#include "protocols/trace.h"

#include "mail/account.h"

#include <libetpan/libetpan.h>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The last answer of the server, for error lines. A server may echo what it was sent: hide
// (the password) is replaced where it appears.
std::string ServerSaid(mailimap *s, const std::string &hide)
{
    if (!s || !s->imap_response || !*s->imap_response)
        return "";
    std::string r = s->imap_response;
    const std::string hidden = "(the password)";
    for (size_t at = 0; !hide.empty() && (at = r.find(hide, at)) != std::string::npos;
         at += hidden.size())
        r.replace(at, hide.size(), hidden);
    for (char &c : r)
        if ((unsigned char)c < ' ' || (unsigned char)c == 127)
            c = ' ';
    return " (server: " + r.substr(0, 200) + ")";
}

std::string CodeText(int rc)
{
    switch (rc) {
    case MAILIMAP_ERROR_STREAM:
        return "the connection was lost or timed out";
    case MAILIMAP_ERROR_CONNECTION_REFUSED:
        return "the connection was refused";
    case MAILIMAP_ERROR_LOGIN:
        return "login denied";
    case MAILIMAP_ERROR_SSL:
        return "the TLS handshake failed or timed out";
    case MAILIMAP_ERROR_PARSE:
        return "the server's answer could not be read";
    default:
        return "error " + std::to_string(rc);
    }
}

bool IsIpAddress(const std::string &host)
{
    return host.find_first_not_of("0123456789.") == std::string::npos ||
           host.find(':') != std::string::npos;
}

// Verifies the peer's chain for host. False with the reason in error.
bool VerifyChain(mailstream *stream, const std::string &host, const std::string &cafile,
                 std::string &error)
{
    carray *chain = stream ? mailstream_get_certificate_chain(stream) : nullptr;
    if (!chain || carray_count(chain) == 0) {
        if (chain)
            mailstream_certificate_chain_free(chain);
        error = "the server sent no certificate";
        return false;
    }
    unsigned n = carray_count(chain);
    std::vector<gnutls_x509_crt_t> crts(n, nullptr);
    bool ok = true;
    for (unsigned i = 0; i < n && ok; ++i) {
        MMAPString *der = (MMAPString *)carray_get(chain, i);
        gnutls_datum_t d = {(unsigned char *)der->str, (unsigned)der->len};
        ok = gnutls_x509_crt_init(&crts[i]) == 0 &&
             gnutls_x509_crt_import(crts[i], &d, GNUTLS_X509_FMT_DER) == 0;
    }
    mailstream_certificate_chain_free(chain);
    gnutls_x509_trust_list_t trust = nullptr;
    unsigned status = 0;
    if (ok) {
        ok = gnutls_x509_trust_list_init(&trust, 0) == 0;
        int added = !ok ? 0
                    : cafile.empty()
                        ? gnutls_x509_trust_list_add_system_trust(trust, 0, 0)
                        : gnutls_x509_trust_list_add_trust_file(trust, cafile.c_str(), nullptr,
                                                                GNUTLS_X509_FMT_PEM, 0, 0);
        if (ok && added <= 0) {
            error = cafile.empty() ? "no trusted certificates on this system"
                                   : cafile + ": holds no certificate";
            ok = false;
        }
        if (ok) {
            gnutls_typed_vdata_st data[2];
            data[0].type = GNUTLS_DT_DNS_HOSTNAME;
            data[0].data = (unsigned char *)host.c_str();
            data[0].size = 0;
            data[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
            data[1].data = (unsigned char *)GNUTLS_KP_TLS_WWW_SERVER;
            data[1].size = 0;
            if (gnutls_x509_trust_list_verify_crt2(trust, crts.data(), n, data, 2, 0, &status,
                                                   nullptr) != 0) {
                error = "the certificate could not be verified";
                ok = false;
            } else if (status != 0) {
                gnutls_datum_t text = {nullptr, 0};
                gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0);
                error = std::string("the server's certificate is not trusted: ") +
                        (text.data ? (const char *)text.data : "verification failed");
                gnutls_free(text.data);
                ok = false;
            }
        }
    } else if (error.empty()) {
        error = "the server's certificate could not be read";
    }
    if (trust)
        gnutls_x509_trust_list_deinit(trust, 1);
    for (gnutls_x509_crt_t c : crts)
        if (c)
            gnutls_x509_crt_deinit(c);
    return ok;
}

// libetpan writes its own line to standard error when a TLS handshake fails; the sweep says
// what failed in its one line per account, so that line goes to /dev/null while a handshake runs.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2))
    {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            dup2(null, 2);
        if (null >= 0)
            close(null);
    }
    ~QuietStderr()
    {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }

private:
    int saved_;
};

// A TCP connection to host:port within timeout seconds, or -1.
int ConnectTcp(const std::string &host, int port, int timeout)
{
    struct addrinfo hints, *found = nullptr;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            struct pollfd p = {fd, POLLOUT, 0};
            socklen_t len = sizeof err;
            if (poll(&p, 1, timeout * 1000) != 1 ||
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = ETIMEDOUT;
        }
        if (err != 0) {
            close(fd);
            fd = -1;
        } else {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Bounds a TLS handshake as a whole: once its seconds pass, the socket is shut down, so that the
// handshake fails however the server paces its bytes (GnuTLS's own wait restarts with each one).
class HandshakeDeadline {
public:
    HandshakeDeadline(int fd, int seconds)
        : thread_([this, fd, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  expired_ = true;
                  shutdown(fd, SHUT_RDWR);
              }
          })
    {}
    ~HandshakeDeadline() { Finish(); }
    // Ends the watch; true when the deadline passed first (the socket is then shut down).
    bool Finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false, expired_ = false;
    std::thread thread_;  // last: it starts once the others exist
};

// Guards the reads of a session: an answer may not grow past the limit of its step, and a step
// fails once timeout seconds pass with fewer than kLowSpeedBytes received. libetpan bounds only
// each read on its own, so a server that drips an answer or sends one without end would hold
// it for ever or take all memory. The guard sits between the stream and its own driver. Once a
// read is refused or the session failed (why or closed set), nothing more is read or written.
struct StreamGuard;
struct GuardedDriver {
    mailstream_low_driver driver;  // first: the stream points here
    StreamGuard *guard;
};
struct StreamGuard {
    GuardedDriver outer;
    mailstream *stream = nullptr;  // the stream whose buffer the writes come from
    mailstream_low_driver *inner = nullptr;
    int timeout = 30;
    size_t limit = kAnswerLimit, received = 0, lately = 0;
    std::chrono::steady_clock::time_point since;
    std::string why;      // why a read was refused, "" when none was
    bool closed = false;  // the session failed: nothing more is read or written

    // Puts the guard over the stream's driver (again after STARTTLS gave the stream a new one).
    void Install(mailstream *stream)
    {
        if (!stream || !stream->low || stream->low->driver == &outer.driver)
            return;
        this->stream = stream;
        inner = stream->low->driver;
        outer.driver = *inner;
        outer.driver.mailstream_read = Read;
        outer.driver.mailstream_write = Write;
        outer.guard = this;
        stream->low->driver = &outer.driver;
        Begin();
    }
    void Begin()
    {
        received = lately = 0;
        since = std::chrono::steady_clock::now();
    }
    static StreamGuard *Of(mailstream_low *s) { return ((GuardedDriver *)s->driver)->guard; }
    // A command goes out: the answer to it begins. What was sent from the stream's buffer is
    // wiped there (LOGIN carries the password; libetpan only overwrites it with later commands).
    static ssize_t Write(mailstream_low *s, const void *buf, size_t count)
    {
        StreamGuard *g = Of(s);
        if (g->closed || !g->why.empty())
            return -1;
        g->Begin();
        ssize_t n = g->inner->mailstream_write(s, buf, count);
        char *own = g->stream ? g->stream->write_buffer : nullptr;
        if (n > 0 && own && (const char *)buf >= own &&
            (const char *)buf + n <= own + g->stream->buffer_max_size)
            explicit_bzero((char *)buf, (size_t)n);
        return n;
    }
    static ssize_t Read(mailstream_low *s, void *buf, size_t count)
    {
        StreamGuard *g = Of(s);
        if (g->closed || !g->why.empty())
            return -1;
        ssize_t n = g->inner->mailstream_read(s, buf, count);
        if (n <= 0)
            return n;
        g->received += (size_t)n;
        g->lately += (size_t)n;
        auto now = std::chrono::steady_clock::now();
        if (g->received > g->limit) {
            g->why =
                "the server's answer is larger than " + std::to_string(g->limit >> 20) + " MiB";
        } else if (now - g->since >= std::chrono::seconds(g->timeout)) {
            if (g->lately < kLowSpeedBytes)
                g->why = "the server sends too slowly (under " + std::to_string(kLowSpeedBytes) +
                         " bytes in " + std::to_string(g->timeout) + " s)";
            g->since = now;
            g->lately = 0;
        }
        return g->why.empty() ? n : -1;
    }
};

// Sets the name the server is asked for (SNI) when it is a host name.
void SetServerName(struct mailstream_ssl_context *ctx, void *data)
{
    const std::string *host = (const std::string *)data;
    if (!IsIpAddress(*host))
        mailstream_ssl_set_server_name(ctx, (char *)host->c_str());
}

class ImapMailbox : public Mailbox {
public:
    ImapMailbox(const Account &a, const ServerUrl &u) : account_(a), url_(u) {}
    ~ImapMailbox() override
    {
        if (s_ && idleSetUp_)
            mailstream_unsetup_idle(s_->imap_stream);
        if (s_)
            mailimap_free(s_);
    }

    bool Open(const std::string &password, bool readOnly, std::string &error) override
    {
        mailstream_network_delay.tv_sec = account_.timeout;
        mailstream_network_delay.tv_usec = 0;
        s_ = mailimap_new(0, nullptr);
        if (!s_) {
            error = "out of memory";
            return false;
        }
        mailimap_set_timeout(s_, account_.timeout);
        guard_.timeout = account_.timeout;
        // The connection is made here rather than by libetpan so that the guard is in place
        // before the greeting is read.
        int fd = ConnectTcp(url_.host, url_.port, account_.timeout);
        if (fd < 0)
            return Failed("cannot connect", MAILIMAP_ERROR_CONNECTION_REFUSED, error);
        mailstream *stream = nullptr;
        if (url_.tls) {
            mailstream_low *tls = Handshake(fd, false, error);
            if (tls)
                stream = mailstream_new(tls, 8192);
            if (!stream) {
                if (tls)
                    mailstream_low_free(tls);
                close(fd);
                return Refused("cannot connect", error.empty() ? "out of memory" : error, error);
            }
        } else {
            stream = mailstream_socket_open_timeout(fd, account_.timeout);
            if (!stream) {
                close(fd);
                return Refused("cannot connect", "out of memory", error);
            }
        }
        guard_.Install(stream);
        if (ProtocolTraceOn()) {
            trace_.account = account_.name;
            trace_.secret = password;
            mailimap_set_logger(s_, Traced, &trace_);  // the session hands it to its streams
        }
        int rc = mailimap_connect(s_, stream);
        if (rc != MAILIMAP_NO_ERROR_AUTHENTICATED && rc != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
            return Failed("cannot connect", rc, error);
        if (!url_.tls && !StartTls(error))
            return false;
        if (!VerifyChain(s_->imap_stream, url_.host, account_.cafile, error))
            return false;
        struct mailimap_capability_data *caps = nullptr;
        if (account_.oauth2) {
            // The access token by OAUTHBEARER where offered, else XOAUTH2
            if (mailimap_capability(s_, &caps) == MAILIMAP_NO_ERROR && caps)
                mailimap_capability_data_free(caps);
            if (mailimap_has_authentication(s_, (char *)"OAUTHBEARER"))
                rc = OAuthBearer(password);
            else if (mailimap_has_xoauth2(s_))
                rc = mailimap_oauth2_authenticate(s_, account_.user.c_str(), password.c_str());
            else
                return Refused("login failed",
                               "the server offers neither OAUTHBEARER nor XOAUTH2 (auth = xoauth2)",
                               error);
        } else {
            rc = mailimap_login(s_, account_.user.c_str(), password.c_str());
        }
        if (rc != MAILIMAP_NO_ERROR)
            return Failed("login failed", rc, error, password);
        caps = nullptr;
        if (mailimap_capability(s_, &caps) == MAILIMAP_NO_ERROR && caps)
            mailimap_capability_data_free(caps);
        std::string name;  // as the server takes it (checked when the configuration was read)
        ImapMailboxName(url_.mailbox, name);
        rc = readOnly ? mailimap_examine(s_, name.c_str()) : mailimap_select(s_, name.c_str());
        if (rc != MAILIMAP_NO_ERROR)
            return Failed("cannot open " + url_.mailbox, rc, error);
        if (!s_->imap_selection_info || s_->imap_selection_info->sel_uidvalidity == 0) {
            error = "the server gave no UIDVALIDITY for " + url_.mailbox;
            return false;
        }
        uidValidity_ = s_->imap_selection_info->sel_uidvalidity;
        exists_ = s_->imap_selection_info->sel_exists;
        return true;
    }

    bool List(std::vector<RemoteMessage> &out, std::string &error) override
    {
        // 100,000 messages a FETCH, the last one to the end ("*"): libetpan holds the whole
        // answer of a command parsed, some 250 bytes a message.
        const uint64_t chunk = 100000;
        for (uint64_t first = 1; first <= exists_; first += chunk) {
            struct mailimap_fetch_type *ft = mailimap_fetch_type_new_fetch_att_list_empty();
            mailimap_fetch_type_new_fetch_att_list_add(ft, mailimap_fetch_att_new_uid());
            struct mailimap_set *set = mailimap_set_new_interval(
                (uint32_t)first, exists_ - first < chunk ? 0 : (uint32_t)(first + chunk - 1));
            clist *result = nullptr;
            int rc = mailimap_fetch(s_, set, ft, &result);
            mailimap_set_free(set);
            mailimap_fetch_type_free(ft);
            if (rc != MAILIMAP_NO_ERROR)
                return Failed("FETCH (UID) failed", rc, error);
            for (clistiter *it = clist_begin(result); it; it = clist_next(it)) {
                uint32_t uid = 0;
                Parts((struct mailimap_msg_att *)clist_content(it), false, uid, nullptr, nullptr);
                if (uid) {
                    RemoteMessage m;
                    m.uid = uid;
                    m.key = std::to_string(uidValidity_) + ":" + std::to_string(uid);
                    out.push_back(m);
                }
            }
            mailimap_fetch_list_free(result);
        }
        return true;
    }

    bool Headers(const std::vector<const RemoteMessage *> &which, std::vector<std::string> &headers,
                 std::string &error) override
    {
        headers.assign(which.size(), std::string());
        std::map<uint32_t, size_t> index;
        for (size_t i = 0; i < which.size(); ++i)
            index[which[i]->uid] = i;
        // A message that another client expunged meanwhile has no answer: its header stays
        // empty, and the sweep passes over it.
        bool ok = true;
        for (struct mailimap_set *set : UidSets(which)) {
            ok = ok && FetchSection(set, true, index, headers, error);
            mailimap_set_free(set);
        }
        return ok;
    }

    bool Fetch(const RemoteMessage &m, std::string &bytes, std::string &error) override
    {
        std::vector<std::string> out(1);
        std::map<uint32_t, size_t> index{{m.uid, 0}};
        struct mailimap_set *set = mailimap_set_new_single(m.uid);
        guard_.limit = kMessageLimit + 4096;  // and the few words around it
        bool ok = FetchSection(set, false, index, out, error);
        guard_.limit = kAnswerLimit;
        mailimap_set_free(set);
        if (ok && out[0].empty()) {
            error = "the server sent no message for UID " + std::to_string(m.uid);
            ok = false;
        }
        bytes = out[0];
        return ok;
    }

    bool Delete(const std::vector<const RemoteMessage *> &which, std::string &error) override
    {
        if (which.empty())
            return true;
        if (!account_.moveTo.empty() && !mailimap_has_extension(s_, (char *)"MOVE")) {
            error = "the server cannot MOVE; not deleted";
            return false;
        }
        // Without UIDPLUS only a plain EXPUNGE exists, which would also remove messages that
        // others marked \Deleted: then nothing is deleted.
        if (account_.moveTo.empty() && !mailimap_has_extension(s_, (char *)"UIDPLUS")) {
            error = "the server has no UID EXPUNGE (UIDPLUS); not deleted";
            return false;
        }
        std::string name;
        ImapMailboxName(account_.moveTo, name);
        for (struct mailimap_set *set : UidSets(which)) {
            int rc;
            const char *what = "UID MOVE failed";
            if (!account_.moveTo.empty()) {
                rc = mailimap_uid_move(s_, set, name.c_str());
            } else {
                what = "UID EXPUNGE failed";
                struct mailimap_flag_list *flags = mailimap_flag_list_new_empty();
                mailimap_flag_list_add(flags, mailimap_flag_new_deleted());
                struct mailimap_store_att_flags *att =
                    mailimap_store_att_flags_new_add_flags_silent(flags);
                rc = mailimap_uid_store(s_, set, att);
                mailimap_store_att_flags_free(att);
                if (rc == MAILIMAP_NO_ERROR)
                    rc = mailimap_uid_expunge(s_, set);
            }
            mailimap_set_free(set);
            if (rc != MAILIMAP_NO_ERROR)
                return Failed(what, rc, error);
        }
        return true;
    }

    // The UIDs of the messages as sets of ranges ("3:7,9"), each short enough for the command
    // lines that servers are asked to take (about 8000 bytes); the caller frees each set.
    static std::vector<struct mailimap_set *>
    UidSets(const std::vector<const RemoteMessage *> &which)
    {
        std::vector<uint32_t> uids;
        for (const RemoteMessage *m : which)
            uids.push_back(m->uid);
        std::sort(uids.begin(), uids.end());
        std::vector<struct mailimap_set *> sets;
        size_t length = kSetLength;
        for (size_t i = 0; i < uids.size();) {
            size_t last = i;
            while (last + 1 < uids.size() && uids[last + 1] - uids[last] <= 1)
                ++last;
            size_t item = std::to_string(uids[i]).size() + 1 +
                          (last > i ? std::to_string(uids[last]).size() + 1 : 0);
            if (length + item > kSetLength) {
                sets.push_back(mailimap_set_new_empty());
                length = 0;
            }
            mailimap_set_add_interval(sets.back(), uids[i], uids[last]);
            length += item;
            i = last + 1;
        }
        return sets;
    }
    static const size_t kSetLength = 7900;

    std::string KeyScope() const override { return std::to_string(uidValidity_) + ":"; }

    bool CanWait() const override { return s_ && mailimap_has_idle(s_); }

    int Wait(int seconds, std::string &error) override
    {
        if (!idleSetUp_) {
            if (mailstream_setup_idle(s_->imap_stream) != 0) {
                error = "IDLE cannot be set up";
                return -1;
            }
            idleSetUp_ = true;
        }
        if (interrupted_)
            return 0;
        uint32_t before = s_->imap_selection_info ? s_->imap_selection_info->sel_exists : 0;
        int rc = mailimap_idle(s_);
        if (rc != MAILIMAP_NO_ERROR)
            return Failed("IDLE failed", rc, error), -1;
        int waited = mailstream_wait_idle(s_->imap_stream, seconds);
        // DONE ends the wait either way; the server's news comes before its answer to it.
        rc = mailimap_idle_done(s_);
        if (waited == MAILSTREAM_IDLE_ERROR || rc != MAILIMAP_NO_ERROR) {
            // (What the server said last belongs to an earlier command.)
            error = "the connection was lost or timed out while waiting for new mail";
            if (!guard_.why.empty())
                error += " (" + guard_.why + ")";
            return -1;
        }
        // News that matters is a message more: EXISTS grew, or stayed while others went. A
        // server's "still here" or a flag changed elsewhere is no reason to sweep.
        uint32_t after = s_->imap_selection_info ? s_->imap_selection_info->sel_exists : 0;
        clist *gone = s_->imap_response_info ? s_->imap_response_info->rsp_expunged : nullptr;
        return (uint64_t)after + (gone ? (uint64_t)clist_count(gone) : 0) > before ? 1 : 0;
    }

    // (Either Wait sees the flag, or this sees the stream set up for waiting and wakes it.)
    void Interrupt() override
    {
        interrupted_ = true;
        if (idleSetUp_)
            mailstream_interrupt_idle(s_->imap_stream);
    }

    bool Finish(std::string &error) override
    {
        if (idleSetUp_)
            mailstream_unsetup_idle(s_->imap_stream);
        idleSetUp_ = false;
        int rc = mailimap_logout(s_);
        mailimap_free(s_);
        s_ = nullptr;
        return rc == MAILIMAP_NO_ERROR || rc == MAILIMAP_ERROR_STREAM ||
               Failed("LOGOUT failed", rc, error);
    }

private:
    // The TLS half of a connection on fd, its handshake bounded by the account's timeout as a
    // whole; nullptr with the reason in error.
    mailstream_low *Handshake(int fd, bool startTls, std::string &error)
    {
        mailstream_low *tls;
        bool late;
        auto started = std::chrono::steady_clock::now();
        {
            QuietStderr quiet;
            HandshakeDeadline deadline(fd, account_.timeout);
            tls = startTls
                      ? mailstream_low_tls_open_with_callback_timeout(fd, account_.timeout,
                                                                      SetServerName, &url_.host)
                      : mailstream_low_ssl_open_with_callback_timeout(fd, account_.timeout,
                                                                      SetServerName, &url_.host);
            // libetpan's own wait for a silent server may end it at the same moment, by a clock
            // of its own that may call it a little before the timeout by this one's
            late = deadline.Finish() || (!tls && std::chrono::steady_clock::now() - started >=
                                                     std::chrono::seconds(account_.timeout) -
                                                         std::chrono::milliseconds(100));
        }
        if (late || !tls) {
            if (tls)
                mailstream_low_free(tls);
            error = late ? "the TLS handshake took longer than " +
                               std::to_string(account_.timeout) + " s"
                         : "the TLS handshake failed";
            return nullptr;
        }
        return tls;
    }

    // STARTTLS on the plain connection: the server's OK, then the handshake. Whatever the
    // server sent after its OK, before TLS began, could pass for an answer under TLS (a line
    // injected on the way): the session is refused then.
    bool StartTls(std::string &error)
    {
        int rc = mailimap_starttls(s_);
        mailstream *stream = s_->imap_stream;
        if (stream && stream->read_buffer_len > 0)  // libetpan refuses it too
            return Refused("STARTTLS failed",
                           "the server sent more after its answer, before TLS began", error);
        if (rc != MAILIMAP_NO_ERROR)
            return Failed("STARTTLS failed", rc, error);
        mailstream_low *plain = mailstream_get_low(stream);
        std::string why;
        mailstream_low *tls = Handshake(mailstream_low_get_fd(plain), true, why);
        if (!tls)
            return Refused("STARTTLS failed", why, error);
        mailstream_low_free(plain);  // frees the plain driver; the socket stays open for tls
        mailstream_set_low(stream, tls);
        guard_.Install(stream);
        return true;
    }

    // libetpan's logger: what the stream sends and receives, into the session's trace.
    static void Traced(mailimap *, int type, const char *text, size_t size, void *trace)
    {
        ProtocolTrace *t = (ProtocolTrace *)trace;
        if (type == MAILSTREAM_LOG_TYPE_DATA_RECEIVED)
            t->Received(text, size);
        else if (type == MAILSTREAM_LOG_TYPE_DATA_SENT)
            t->Sent(text, size);
        else if (type == MAILSTREAM_LOG_TYPE_DATA_SENT_PRIVATE)
            t->SentPrivate(text, size);
    }

    // AUTHENTICATE OAUTHBEARER (RFC 7628) with the token as the initial response. A refused
    // token is answered with a challenge (the error, in base64) that the client must answer
    // with a dummy response before the server says NO. libetpan has no such exchange: the
    // command is sent and its answers read with libetpan's own pieces. Every copy of the token
    // the command made is wiped.
    int OAuthBearer(const std::string &token)
    {
        std::string message = "n,a=" + account_.user + ",\x01host=" + url_.host +
                              "\x01port=" + std::to_string(url_.port) +
                              "\x01"
                              "auth=Bearer " +
                              token + "\x01\x01";
        gnutls_datum_t in = {(unsigned char *)&message[0], (unsigned)message.size()}, out = {};
        if (gnutls_base64_encode2(&in, &out) != 0) {
            WipeSecret(message);
            return MAILIMAP_ERROR_MEMORY;
        }
        std::string command = "AUTHENTICATE OAUTHBEARER ";
        command.append((const char *)out.data, out.size);
        command += "\r\n";
        explicit_bzero(out.data, out.size);
        gnutls_free(out.data);
        WipeSecret(message);
        mailstream *stream = s_->imap_stream;
        int rc = mailimap_send_current_tag(s_);
        bool sent =
            rc == MAILIMAP_NO_ERROR &&
            mailstream_write(stream, command.data(), command.size()) == (ssize_t)command.size() &&
            mailstream_flush(stream) == 0;
        WipeSecret(command);
        if (!sent || !mailimap_read_line(s_))
            return MAILIMAP_ERROR_STREAM;
        if (s_->imap_stream_buffer->len > 0 && s_->imap_stream_buffer->str[0] == '+') {
            // the refusal's challenge: the dummy response, then the tagged NO
            if (mailstream_write(stream, "AQ==\r\n", 6) != 6 || mailstream_flush(stream) != 0 ||
                !mailimap_read_line(s_))
                return MAILIMAP_ERROR_STREAM;
        }
        struct mailimap_response *response = nullptr;
        rc = mailimap_parse_response(s_, &response);
        if (rc != MAILIMAP_NO_ERROR)
            return rc;
        bool ok = response->rsp_resp_done->rsp_type == MAILIMAP_RESP_DONE_TYPE_TAGGED &&
                  response->rsp_resp_done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type ==
                      MAILIMAP_RESP_COND_STATE_OK;
        mailimap_response_free(response);
        if (!ok)
            return MAILIMAP_ERROR_LOGIN;
        s_->imap_state = MAILIMAP_STATE_AUTHENTICATED;
        return MAILIMAP_NO_ERROR;
    }

    // A failure that ends the session: nothing more goes to the server.
    bool Refused(const std::string &what, const std::string &why, std::string &error)
    {
        guard_.why = why;
        error = what + ": " + why;
        return false;
    }

    // A failure that libetpan reported: the session is not used again, not even for LOGOUT.
    bool Failed(const std::string &what, int rc, std::string &error, const std::string &hide = "")
    {
        guard_.closed = true;
        error =
            what + ": " + (guard_.why.empty() ? CodeText(rc) : guard_.why) + ServerSaid(s_, hide);
        return false;
    }

    // True when a section is the header block (else the whole message).
    static bool IsHeader(const struct mailimap_section *section)
    {
        return section && section->sec_spec &&
               section->sec_spec->sec_type == MAILIMAP_SECTION_SPEC_SECTION_MSGTEXT &&
               section->sec_spec->sec_data.sec_msgtext &&
               section->sec_spec->sec_data.sec_msgtext->sec_type == MAILIMAP_SECTION_MSGTEXT_HEADER;
    }
    static bool IsWhole(const struct mailimap_section *section)
    {
        return !section || !section->sec_spec;
    }

    // The UID and the body section of one FETCH answer: the header block when header, else the
    // whole message; a section the server sends in place of the one asked for is not taken.
    static void Parts(struct mailimap_msg_att *att, bool header, uint32_t &uid, const char **body,
                      size_t *len)
    {
        for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
            struct mailimap_msg_att_item *item = (struct mailimap_msg_att_item *)clist_content(it);
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC)
                continue;
            struct mailimap_msg_att_static *st = item->att_data.att_static;
            if (st->att_type == MAILIMAP_MSG_ATT_UID)
                uid = st->att_data.att_uid;
            else if (st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && body &&
                     st->att_data.att_body_section->sec_body_part &&
                     (header ? IsHeader(st->att_data.att_body_section->sec_section)
                             : IsWhole(st->att_data.att_body_section->sec_section))) {
                *body = st->att_data.att_body_section->sec_body_part;
                *len = st->att_data.att_body_section->sec_length;
            }
        }
    }

    // UID FETCH set (UID BODY.PEEK[HEADER]) when header, else (UID BODY.PEEK[]), each answer
    // into out[index[uid]].
    bool FetchSection(struct mailimap_set *set, bool header,
                      const std::map<uint32_t, size_t> &index, std::vector<std::string> &out,
                      std::string &error)
    {
        struct mailimap_section *section =
            header ? mailimap_section_new_header() : mailimap_section_new(nullptr);
        struct mailimap_fetch_type *ft = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(ft, mailimap_fetch_att_new_uid());
        mailimap_fetch_type_new_fetch_att_list_add(
            ft, mailimap_fetch_att_new_body_peek_section(section));
        clist *result = nullptr;
        int rc = mailimap_uid_fetch(s_, set, ft, &result);
        mailimap_fetch_type_free(ft);
        if (rc != MAILIMAP_NO_ERROR)
            return Failed("UID FETCH failed", rc, error);
        for (clistiter *it = clist_begin(result); it; it = clist_next(it)) {
            uint32_t uid = 0;
            const char *body = nullptr;
            size_t len = 0;
            Parts((struct mailimap_msg_att *)clist_content(it), header, uid, &body, &len);
            auto at = index.find(uid);
            if (at != index.end() && body)
                out[at->second].assign(body, len);
        }
        mailimap_fetch_list_free(result);
        return true;
    }

    const Account &account_;
    ServerUrl url_;
    StreamGuard guard_;    // outlives s_: the stream's driver points into it
    ProtocolTrace trace_;  // with --debug; outlives s_ too: the stream's logger points to it
    mailimap *s_ = nullptr;
    uint32_t uidValidity_ = 0, exists_ = 0;
    std::atomic<bool> idleSetUp_{false};    // mailstream_setup_idle was called for the stream
    std::atomic<bool> interrupted_{false};  // Interrupt was called: no more waiting
};

}  // namespace

std::unique_ptr<Mailbox> NewImapMailbox(const Account &account, const ServerUrl &url)
{
    return std::unique_ptr<Mailbox>(new ImapMailbox(account, url));
}
