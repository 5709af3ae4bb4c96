// The decision on a message, as every command and front-end that decides makes it.
#ifndef RULESIFT_CLI_DECIDE_H
#define RULESIFT_CLI_DECIDE_H

#include <string>

// The Subject of a header text (CR LF lines) in subject, as the library's rules see it (decoded,
// unfolded, trimmed); false when it has none.
bool SubjectOf(const char *header, std::string &subject);

#endif
