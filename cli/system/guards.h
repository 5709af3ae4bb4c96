// Guards that keep the tool from failing silently or replacing what it should not: a path whose
// status cannot be read says why, a text file that is no filter list is not written over, a
// failed write says what the system said, and standard output that cannot be written is an
// error.
#ifndef RULESIFT_CLI_GUARDS_H
#define RULESIFT_CLI_GUARDS_H

#include <string>

// True when something exists at path, false when nothing does; Fail()s naming the reason when
// the status cannot be read for another reason than absence (a loop of symbolic links, a
// folder that may not be searched).
bool PathExists(const std::string &path);

// Fail()s when the existing plain file at path is not empty and holds neither an All= line nor
// one rule line: a text that is no filter list, which writing a list would replace. Devices,
// pipes and empty files pass.
void CheckIsFilterList(const std::string &path);

// Why the file write that just failed failed, as far as errno tells it: " (the disk is full)"
// for a full disk or quota, else "".
std::string WriteFailureReason(int error);

// Keeps the numbers of closed standard streams taken (platform half), so that no file the tool
// opens becomes standard output; writes to a closed standard output then fail.
void GuardStandardStreams();

// True when standard output was closed when the tool started (platform half).
bool StandardOutputWasClosed();

// Flushes standard output. Returns status, or EXIT_BAD_INPUT after an error line on standard
// error when a write or the flush of standard output failed.
int FinishOutput(int status);

// Runs command(argc, argv) as a program of the tool (rulesift, rulesift-sweep): the standard
// streams guarded first; a Fail()ed command's line, or "out of memory", on standard error; the
// edit locks released and standard output finished last. The program's exit status.
int RunProgram(int argc, char **argv, int (*command)(int argc, char **argv));

#endif
