// Converting into UTF-8 with the C library's iconv.
#include "output/codepage.h"

#include <cerrno>
#include <iconv.h>

// Converts in one iconv call and assigns utf8 only on success, so a failure leaves the caller's
// string untouched.
bool ToUtf8(const std::string &bytes, const std::string &codePage, std::string &utf8)
{
    iconv_t cd = iconv_open("UTF-8", codePage.c_str());
    if (cd == (iconv_t)-1)
        return false;
    std::string out(bytes.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(bytes.data()), *to = &out[0];
    size_t inLeft = bytes.size(), outLeft = out.size();
    bool ok = iconv(cd, &in, &inLeft, &to, &outLeft) != (size_t)-1 && inLeft == 0;
    iconv_close(cd);
    if (!ok)
        return false;
    // outLeft is the unused tail: 3 input bytes get 16 bytes of room, and 5 written leave 11 to
    // cut.
    out.resize(out.size() - outLeft);
    utf8 = out;
    return true;
}
