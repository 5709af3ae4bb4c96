// The explanation of one decision, as `explain` and `check --explain` write it.
#ifndef RULESIFT_CLI_EXPLAIN_H
#define RULESIFT_CLI_EXPLAIN_H

#include "filterlists/filterlists.h"
#include "mail/decide.h"

#include <string>

// Appends to out the explanation of decision d (decided with steps) on the message header: text,
// or one JSON object when json; only the rules that matched when matchedOnly. file and index
// (0: not in an mbox) name the message.
void AppendExplanation(const Lists &lists, const Decision &d, const char *header,
                       const std::string &file, uint32_t index, bool json, bool matchedOnly,
                       std::string &out);

#endif
