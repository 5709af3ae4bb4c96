// The milter's log lines.
#include "milter/log.h"

#include "output/text.h"

#include <cstdio>

// Builds the complete line, prefix and newline included, before passing it to stderr.
void Log(const std::string &text)
{
    std::string line = "rulesift milter: ";
    AppendPrintable(line, text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}
