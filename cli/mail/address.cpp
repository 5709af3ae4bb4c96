// Recipient addresses as file names, shared by deliver and the milter.
#include "mail/address.h"

#include <cstring>

std::string AddressFileName(const std::string &address)
{
    std::string a = address;
    if (a.size() >= 2 && a.front() == '<' && a.back() == '>')
        a = a.substr(1, a.size() - 2);
    size_t at = a.rfind('@');
    // (Neither part begins with a dot, so neither is "." or "..", each may stand alone in a path.)
    if (a.empty() || a.size() > 254 || a[0] == '.' || at == std::string::npos || at == 0 ||
        at + 1 == a.size() || a[at + 1] == '.')
        return "";
    static const char kAllowed[] = "!#$%&'*+-.=?^_`{|}~@";
    for (char &c : a) {
        unsigned char u = (unsigned char)c;
        if (u >= 'A' && u <= 'Z')
            c = (char)(u - 'A' + 'a');
        else if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || std::strchr(kAllowed, c)))
            return "";
    }
    return a;
}
