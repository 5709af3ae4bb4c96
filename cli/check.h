// What `check` and `explain` share: the lists of a run, the Subject of a message, and the
// explanation of one message.
#ifndef RULESIFT_CLI_CHECK_H
#define RULESIFT_CLI_CHECK_H

#include "cli.h"

#include <string>

// The lists of one run.
struct Lists {
    FilterList *account = nullptr;
    FilterList *global = nullptr;
    std::string accountName;  // how the explanation names them
    std::string globalName;
    std::string login, address;  // what "${LOGIN}" and "${ADDRESS}" stand for
};

// The Subject of a header text (CR LF lines) in subject, as the library's rules see it (decoded,
// unfolded, trimmed); false when it has none.
bool SubjectOf(const char *header, std::string &subject);

// Appends the line (or JSON object) that `check` prints for one message to t; subject null when
// it has none.
void AppendCheckLine(std::string &t, const std::string &source, uint32_t word, const char *subject,
                     bool json);

// Evaluates one message header with the library's trace and appends its explanation to out
// (text, or one JSON object when json). Returns the action word.
uint32_t ExplainMessage(const Lists &lists, const char *header, const std::string &source,
                        std::string &out, bool json);

#endif
