// The milter's log: one line per message and per change of the lists, on standard error (the
// journal, under systemd).
#ifndef RULESIFT_CLI_MILTER_LOG_H
#define RULESIFT_CLI_MILTER_LOG_H

#include <string>

// Writes "rulesift milter: TEXT" (escaped as a terminal line) in one write, so that the lines of
// libmilter's threads never mix.
void Log(const std::string &text);

#endif
