// Sending mail over SMTP through libcurl: the sweep's bounces, from the null sender, over TLS
// with the certificate verified.
#include "protocols/smtp.h"

#include "mail/account.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace {

struct Upload {
    const std::string *bytes;
    size_t done;
};

size_t ReadUpload(char *buf, size_t size, size_t count, void *user)
{
    Upload *u = (Upload *)user;
    size_t n = std::min(size * count, u->bytes->size() - u->done);
    std::memcpy(buf, u->bytes->data() + u->done, n);
    u->done += n;
    return n;
}

bool IsLoopback(const std::string &url)
{
    size_t a = url.find("://") + 3;
    std::string host = url.substr(a, url.find_first_of(":/", a) - a);
    return host == "127.0.0.1" || host == "localhost" || url.compare(a, 5, "[::1]") == 0;
}

}  // namespace

bool SendBounce(const Account &account, const std::string &recipient, const std::string &bytes,
                std::string &error)
{
    CURL *c = curl_easy_init();
    if (!c) {
        error = "cannot start libcurl";
        return false;
    }
    struct curl_slist *rcpt = curl_slist_append(nullptr, ("<" + recipient + ">").c_str());
    Upload up{&bytes, 0};
    std::string netrc = account.netrc.empty() ? "" : account.netrc;
    curl_easy_setopt(c, CURLOPT_URL, account.smtp.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, "<>");
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &up);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, (curl_off_t)bytes.size());
    // A plain smtp:// must turn to TLS (STARTTLS) unless the listener is on this machine.
    if (account.smtp.compare(0, 7, "smtp://") == 0 && !IsLoopback(account.smtp))
        curl_easy_setopt(c, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
    if (!account.cafile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, account.cafile.c_str());
    curl_easy_setopt(c, CURLOPT_NETRC, (long)CURL_NETRC_OPTIONAL);
    if (!netrc.empty())
        curl_easy_setopt(c, CURLOPT_NETRC_FILE, netrc.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, (long)account.timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, (long)account.timeout * 4);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) {
        error = std::string("the bounce could not be sent: ") + curl_easy_strerror(rc);
        return false;
    }
    return true;
}
