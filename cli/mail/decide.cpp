// The decision on a message, as every command and front-end that decides makes it.
#include "mail/decide.h"

#include "base/base.h"
#include "matching/matching.h"

bool SubjectOf(const char *header, std::string &subject)
{
    char *value = nullptr;
    if (Header_GetField(header, "\nSUBJECT:", &value) != FLT_OK || !value)
        return false;
    subject = value;
    Mem_Free(value);
    return true;
}
