// "User Unknown" answers: when one may be sent (an envelope sender that is a plain address, no
// automatic or mailing-list mail) and the delivery status notification itself.
#include "mail/bounce.h"

#include "mail/account.h"

#include "base/base.h"
#include "matching/matching.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include <unistd.h>

namespace {

// The header with the blanks between a field's name and its colon removed ("Auto-Submitted :"
// is the field Auto-Submitted, as mail systems read the older syntax), so that the library's
// field lookup finds such fields too.
std::string WithoutBlanksBeforeColons(const char *header)
{
    std::string out;
    for (const char *line = header; *line;) {
        const char *name = line;
        while ((unsigned char)*name > ' ' && (unsigned char)*name < 127 && *name != ':')
            ++name;
        const char *colon = name;
        while (*colon == ' ' || *colon == '\t')
            ++colon;
        const char *end = std::strchr(line, '\n');
        end = end ? end + 1 : line + std::strlen(line);
        if (name > line && colon > name && *colon == ':')
            out.append(line, name).append(colon, end);
        else
            out.append(line, end);
        line = end;
    }
    return out;
}

// A hard-to-guess text of 32 hexadecimal digits.
std::string RandomHex()
{
    std::random_device random;
    char hex[33];
    std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x", random(), random(), random(), random());
    return hex;
}

// The text with every line ending in CR LF, whatever it ended in (CR LF, a bare LF or a bare
// CR), so that no line end of a sender's header can end an SMTP DATA early.
std::string WithCrLf(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded value of a field anywhere in the header, the first line included; false when
// it is absent.
bool FieldValue(const std::string &header, const char *pattern, std::string &value)
{
    char *v = nullptr;
    if (Header_GetField(header.c_str(), pattern, &v) != FLT_OK || !v)
        return false;
    value = v;
    Mem_Free(v);
    return true;
}

std::string Lower(std::string s)
{
    for (char &c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

// A plain address: local@domain, printable ASCII without blanks, quotes or angle brackets, so
// that it can go into an SMTP command and a header field unchanged.
bool PlainAddress(const std::string &a)
{
    if (a.size() < 3 || a.size() > 254)
        return false;
    size_t at = a.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == a.size())
        return false;
    for (char c : a)
        if ((unsigned char)c <= ' ' || (unsigned char)c >= 127 || std::strchr("<>()[]\\,;:\"", c))
            return false;
    return true;
}

}  // namespace

std::string BounceRefusal(const char *header, std::string &sender)
{
    std::string h = "\n" + WithoutBlanksBeforeColons(header);  // the first line is a field too
    std::string v;
    if (FieldValue(h, "\nAUTO-SUBMITTED:", v) && Lower(v) != "no")
        return "the message is Auto-Submitted";
    if (FieldValue(h, "\nLIST-ID:", v))
        return "the message comes from a mailing list (List-Id)";
    if (FieldValue(h, "\nPRECEDENCE:", v)) {
        std::string p = Lower(v);
        if (p == "bulk" || p == "list" || p == "junk")
            return "the message has Precedence: " + p;
    }
    if (!FieldValue(h, "\nRETURN-PATH:", v))
        return "the message has no Return-Path (no envelope sender)";
    size_t a = v.find('<'), b = v.rfind('>');
    std::string addr =
        a != std::string::npos && b != std::string::npos && b > a ? v.substr(a + 1, b - a - 1) : v;
    if (addr.empty())
        return "the envelope sender is empty (a bounce itself)";
    if (!PlainAddress(addr))
        return "the envelope sender is not a plain address";
    // A mail system's address, with or without a detail after '+': never answered, since its
    // own answer could start a loop of bounces.
    std::string local = Lower(addr.substr(0, addr.rfind('@')));
    local = local.substr(0, local.find('+'));
    if (local == "mailer-daemon" || local == "postmaster")
        return "the envelope sender is a mail system";
    sender = addr;
    return "";
}

std::string MakeBounce(const Account &account, const std::string &sender, const char *header)
{
    std::string domain = account.address.find('@') != std::string::npos
                             ? account.address.substr(account.address.rfind('@') + 1)
                             : "localhost";
    std::string from = !account.bounceFrom.empty() ? account.bounceFrom : "MAILER-DAEMON@" + domain;
    std::string recipient = !account.address.empty() ? account.address : account.user;
    char date[64];
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string boundary = "rulesift-" + RandomHex();
    std::string m;
    m += "From: Mail Delivery System <" + from + ">\r\n";
    m += "To: <" + sender + ">\r\n";
    m += "Subject: Undelivered Mail Returned to Sender\r\n";
    m += std::string("Date: ") + date + "\r\n";
    m += "Message-ID: <rulesift." + RandomHex() + "@" + domain + ">\r\n";
    m += "Auto-Submitted: auto-replied\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/report; report-type=delivery-status;\r\n"
         "\tboundary=\"" +
         boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    m += "Your message could not be delivered to one or more recipients.\r\n\r\n";
    m += "<" + recipient + ">: User Unknown\r\n\r\n";
    m += "--" + boundary + "\r\nContent-Type: message/delivery-status\r\n\r\n";
    m += "Reporting-MTA: dns; " + domain + "\r\n\r\n";
    m += "Final-Recipient: rfc822; " + recipient + "\r\n";
    m += "Action: failed\r\nStatus: 5.1.1\r\nDiagnostic-Code: smtp; 550 5.1.1 User Unknown\r\n\r\n";
    m += "--" + boundary + "\r\nContent-Type: text/rfc822-headers\r\n\r\n";
    std::string h = WithCrLf(header);
    while (h.size() >= 2 && h.compare(h.size() - 2, 2, "\r\n") == 0)
        h.resize(h.size() - 2);
    m += h + "\r\n\r\n--" + boundary + "--\r\n";
    return m;
}
