// What the tool needs from the platform beyond standard C++: the terminal, access checks, reading
// a whole input, and how a path is shown. Each platform has its own file (platform_posix.cpp,
// platform_win32.cpp); the rest of the tool is the same on both.
#ifndef RULESIFT_CLI_PLATFORM_H
#define RULESIFT_CLI_PLATFORM_H

#include <cstdio>
#include <string>

// True when stream is a terminal (a console on Windows).
bool IsTerminal(FILE *stream);

// True when the existing path may be read by this process.
bool MayRead(const std::string &path);

// True when the existing path (a file, or a folder whose entries may be created and removed) may
// be written by this process.
bool MayWrite(const std::string &path);

// A path as the platform's users write it: as given on POSIX systems, with "\\" for "/" on
// Windows, where the tool's own joins and the user's arguments may mix the two.
std::string ShownPath(const std::string &path);

// Creates a new, empty file of this user only in folder, under a name no other file has (made
// and opened in one step, so no link put there first can redirect it), and gives its path.
// False when none can be made.
bool MakeTempFile(const std::string &folder, std::string &path);

// Puts standard input into binary mode, so that its bytes arrive unchanged (CR LF stays CR LF).
void SetStdinBinary();

#endif
