// `lint`: names every line of the given filter files that the loader skips or cannot use.
#include "commands/commands.h"
#include "filterlists/filterlists.h"
#include "output/text.h"
#include "system/guards.h"
#include "system/platform.h"

#include <memory>

// Works in two passes: every argument is first checked and resolved to a readable path, then the
// problems are collected and printed together, so a bad argument fails before any line is printed.
// The exit status is 1 when at least one problem was found, otherwise 0.
int RunLint(const Options &opts)
{
    if (opts.args.empty())
        Fail("lint needs the filter files to check (- : standard input)");
    // Declared outside the loop because the copy of standard input is read again in the second
    // pass.
    std::unique_ptr<TempFile> copy;
    std::vector<std::string> paths;
    for (const std::string &arg : opts.args) {
        std::string path = arg;
        if (arg == "-") {
            if (copy)
                Fail("standard input (-) can be read only once");
            copy.reset(new TempFile());
            copy->fillFromStdin();
            path = copy->path;
        } else if (!PathExists(arg)) {
            Fail(ShownPath(arg) + ": no such filter file");
        }
        CheckReadableFilterFile(path);
        paths.push_back(path);
    }
    int status = 0;
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The name comes from the argument, not from paths[i], which for - is the temporary file;
        // both vectors hold the same entries in the same order.
        const std::string &path = opts.args[i];
        for (const LineProblem &p : FindLineProblems(paths[i])) {
            AppendPrintable(out, ShownPath(path));
            out += ":" + std::to_string(p.line) + ": " + p.reason + "\n";
            status = 1;
        }
    }
    std::fputs(out.c_str(), stdout);
    return status;
}
