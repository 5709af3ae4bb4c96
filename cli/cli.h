// The rulesift command-line tool: what every part of it shares, the way a command fails and the
// exit statuses. The tool runs messages through filter lists exactly as a host does, explains the
// decisions, manages lists through the library's exports, and acts on mail (sweep, deliver,
// milter). Its parts, each in a folder with its own header: commands/, filterlists/, input/,
// output/, system/, mail/, protocols/ and the front-ends that act on mail.
#ifndef RULESIFT_CLI_H
#define RULESIFT_CLI_H

#include "rulesift.h"

#include <string>

// Exit statuses.
#define EXIT_INCOMPLETE 1  // some messages could not be read, or a change was not written whole
#define EXIT_BAD_INPUT  2  // bad arguments or input; nothing was written

// A failure that ends the command: a one-line message (without the "rulesift: " prefix) and
// the exit status.
struct CliError {
    std::string message;
    int status = EXIT_BAD_INPUT;
};
// Throws CliError; RunProgram (system/guards.h) prints it and exits with its status.
[[noreturn]] void Fail(const std::string &message, int status = EXIT_BAD_INPUT);
// The value of the option argv[i], which is argv[i + 1]: i moves on to it. Fail()s with
// "OPTION needs a value" when the option is the last argument.
std::string OptionValue(int argc, char **argv, int &i);

#endif
