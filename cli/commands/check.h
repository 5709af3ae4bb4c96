// What `check` and `explain` share: the explanation of one message.
#ifndef RULESIFT_CLI_CHECK_H
#define RULESIFT_CLI_CHECK_H

#include "filterlists/filterlists.h"

#include <string>

// Evaluates one message header with the library's trace and appends its explanation to out
// (text, or one JSON object when json; only the rules that matched when matchedOnly). file and
// index (0: not in an mbox) name the message. Returns the action word.
uint32_t ExplainMessage(const Lists &lists, const char *header, const std::string &file,
                        uint32_t index, std::string &out, bool json, bool matchedOnly);

#endif
