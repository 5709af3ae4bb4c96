// An IMAP mailbox through libetpan, which reads a whole FETCH answer with its literals (libcurl
// hands over only the response lines). libetpan leaves the certificate to its caller: the chain
// is verified here with GnuTLS against the system's or the configured CA file, host name
// included, before the password is sent. Nothing is marked read: headers and messages are read
// with BODY.PEEK, a dry run opens the mailbox with EXAMINE, and a deletion expunges exactly one
// UID (UID EXPUNGE) or moves it.
#include "sweep.h"

#include <libetpan/libetpan.h>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The last answer of the server, for error lines.
std::string ServerSaid(mailimap *s)
{
    if (!s || !s->imap_response || !*s->imap_response)
        return "";
    std::string r = s->imap_response;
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
        int rc;
        if (url_.tls) {
            QuietStderr quiet;
            rc = mailimap_ssl_connect_with_callback(s_, url_.host.c_str(), (uint16_t)url_.port,
                                                    SetServerName, &url_.host);
        } else {
            rc = mailimap_socket_connect(s_, url_.host.c_str(), (uint16_t)url_.port);
            if (rc != MAILIMAP_NO_ERROR_AUTHENTICATED && rc != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
                return Failed("cannot connect", rc, error);
            QuietStderr quiet;
            rc = mailimap_socket_starttls_with_callback(s_, SetServerName, &url_.host);
        }
        if (rc != MAILIMAP_NO_ERROR && rc != MAILIMAP_NO_ERROR_AUTHENTICATED &&
            rc != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
            return Failed(url_.tls ? "cannot connect" : "STARTTLS failed", rc, error);
        if (!VerifyChain(s_->imap_stream, url_.host, account_.cafile, error))
            return false;
        rc = mailimap_login(s_, account_.user.c_str(), password.c_str());
        if (rc != MAILIMAP_NO_ERROR)
            return Failed("login failed", rc, error);
        struct mailimap_capability_data *caps = nullptr;
        if (mailimap_capability(s_, &caps) == MAILIMAP_NO_ERROR && caps)
            mailimap_capability_data_free(caps);
        rc = readOnly ? mailimap_examine(s_, url_.mailbox.c_str())
                      : mailimap_select(s_, url_.mailbox.c_str());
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
        if (exists_ == 0)
            return true;
        struct mailimap_fetch_type *ft = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(ft, mailimap_fetch_att_new_uid());
        struct mailimap_set *set = mailimap_set_new_interval(1, 0);
        clist *result = nullptr;
        int rc = mailimap_fetch(s_, set, ft, &result);
        mailimap_set_free(set);
        mailimap_fetch_type_free(ft);
        if (rc != MAILIMAP_NO_ERROR)
            return Failed("FETCH (UID) failed", rc, error);
        for (clistiter *it = clist_begin(result); it; it = clist_next(it)) {
            uint32_t uid = 0;
            Parts((struct mailimap_msg_att *)clist_content(it), uid, nullptr, nullptr);
            if (uid) {
                RemoteMessage m;
                m.uid = uid;
                m.key = std::to_string(uidValidity_) + ":" + std::to_string(uid);
                out.push_back(m);
            }
        }
        mailimap_fetch_list_free(result);
        return true;
    }

    bool Headers(const std::vector<const RemoteMessage *> &which, std::vector<std::string> &headers,
                 std::string &error) override
    {
        headers.assign(which.size(), std::string());
        std::map<uint32_t, size_t> index;
        struct mailimap_set *set = mailimap_set_new_empty();
        for (size_t i = 0; i < which.size(); ++i) {
            index[which[i]->uid] = i;
            mailimap_set_add_single(set, which[i]->uid);
        }
        // A message that another client expunged meanwhile has no answer: its header stays
        // empty, and the sweep passes over it.
        bool ok = FetchSection(set, mailimap_section_new_header(), index, headers, error);
        mailimap_set_free(set);
        return ok;
    }

    bool Fetch(const RemoteMessage &m, std::string &bytes, std::string &error) override
    {
        std::vector<std::string> out(1);
        std::map<uint32_t, size_t> index{{m.uid, 0}};
        struct mailimap_set *set = mailimap_set_new_single(m.uid);
        bool ok = FetchSection(set, mailimap_section_new(nullptr), index, out, error);
        mailimap_set_free(set);
        if (ok && out[0].empty()) {
            error = "the server sent no message for UID " + std::to_string(m.uid);
            ok = false;
        }
        bytes = out[0];
        return ok;
    }

    bool Delete(const RemoteMessage &m, std::string &error) override
    {
        struct mailimap_set *set = mailimap_set_new_single(m.uid);
        int rc;
        if (!account_.moveTo.empty()) {
            if (!mailimap_has_extension(s_, (char *)"MOVE")) {
                mailimap_set_free(set);
                error = "the server cannot MOVE; not deleted";
                return false;
            }
            rc = mailimap_uid_move(s_, set, account_.moveTo.c_str());
            mailimap_set_free(set);
            return rc == MAILIMAP_NO_ERROR || Failed("UID MOVE failed", rc, error);
        }
        // Without UIDPLUS only a plain EXPUNGE exists, which would also remove messages that
        // others marked \Deleted: then nothing is deleted.
        if (!mailimap_has_extension(s_, (char *)"UIDPLUS")) {
            mailimap_set_free(set);
            error = "the server has no UID EXPUNGE (UIDPLUS); not deleted";
            return false;
        }
        struct mailimap_flag_list *flags = mailimap_flag_list_new_empty();
        mailimap_flag_list_add(flags, mailimap_flag_new_deleted());
        struct mailimap_store_att_flags *att = mailimap_store_att_flags_new_add_flags_silent(flags);
        rc = mailimap_uid_store(s_, set, att);
        mailimap_store_att_flags_free(att);
        if (rc == MAILIMAP_NO_ERROR)
            rc = mailimap_uid_expunge(s_, set);
        mailimap_set_free(set);
        return rc == MAILIMAP_NO_ERROR || Failed("UID EXPUNGE failed", rc, error);
    }

    std::string KeyScope() const override { return std::to_string(uidValidity_) + ":"; }

    bool Finish(std::string &error) override
    {
        int rc = mailimap_logout(s_);
        mailimap_free(s_);
        s_ = nullptr;
        return rc == MAILIMAP_NO_ERROR || rc == MAILIMAP_ERROR_STREAM ||
               Failed("LOGOUT failed", rc, error);
    }

private:
    bool Failed(const std::string &what, int rc, std::string &error)
    {
        error = what + ": " + CodeText(rc) + ServerSaid(s_);
        return false;
    }

    // The UID and the body section of one FETCH answer.
    static void Parts(struct mailimap_msg_att *att, uint32_t &uid, const char **body, size_t *len)
    {
        for (clistiter *it = clist_begin(att->att_list); it; it = clist_next(it)) {
            struct mailimap_msg_att_item *item = (struct mailimap_msg_att_item *)clist_content(it);
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC)
                continue;
            struct mailimap_msg_att_static *st = item->att_data.att_static;
            if (st->att_type == MAILIMAP_MSG_ATT_UID)
                uid = st->att_data.att_uid;
            else if (st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && body &&
                     st->att_data.att_body_section->sec_body_part) {
                *body = st->att_data.att_body_section->sec_body_part;
                *len = st->att_data.att_body_section->sec_length;
            }
        }
    }

    // UID FETCH set (UID BODY.PEEK[section]), each answer into out[index[uid]]. Takes section.
    bool FetchSection(struct mailimap_set *set, struct mailimap_section *section,
                      const std::map<uint32_t, size_t> &index, std::vector<std::string> &out,
                      std::string &error)
    {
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
            Parts((struct mailimap_msg_att *)clist_content(it), uid, &body, &len);
            auto at = index.find(uid);
            if (at != index.end() && body)
                out[at->second].assign(body, len);
        }
        mailimap_fetch_list_free(result);
        return true;
    }

    const Account &account_;
    ServerUrl url_;
    mailimap *s_ = nullptr;
    uint32_t uidValidity_ = 0, exists_ = 0;
};

}  // namespace

std::unique_ptr<Mailbox> NewImapMailbox(const Account &account, const ServerUrl &url)
{
    return std::unique_ptr<Mailbox>(new ImapMailbox(account, url));
}
