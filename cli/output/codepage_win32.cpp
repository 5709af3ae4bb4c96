// The Windows tool shows the bytes as they are: its console is seldom UTF-8.
#include "output/codepage.h"

bool ToUtf8(const std::string &, const std::string &, std::string &)
{
    return false;
}
