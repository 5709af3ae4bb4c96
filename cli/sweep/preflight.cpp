// `sweep --check`: the configuration read to its end with every problem named, then for each
// account its lists opened as a sweep opens them, its certificate file and its password source
// tried, and with --connect a read-only session (IMAP EXAMINE, POP3 without a deletion). Nothing
// is written: no state, no lock, no log.
#include "sweep/preflight.h"

#include "cli.h"
#include "filterlists/filterlists.h"
#include "output/text.h"
#include "protocols/mailbox.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <unistd.h>

int WarnUnsetVariables(const Account &a, FilterList *list, FilterList *global)
{
    const struct {
        const char *name, *key;
        bool given;
    } vars[] = {{"${LOGIN}", "login", a.hasLogin}, {"${ADDRESS}", "address", a.hasAddress}};
    int said = 0;
    for (const auto &v : vars)
        if (!v.given && (UsesVariable(list, v.name) || UsesVariable(global, v.name))) {
            std::fprintf(stderr,
                         "rulesift: account %s: warning: a rule uses %s but no %s = gives it a "
                         "value: it stands for an empty text\n",
                         a.name.c_str(), v.name, v.key);
            ++said;
        }
    return said;
}

namespace {

// The checks of one account; raises status to what they found.
void CheckAccount(const Account &a, bool connect, int &status)
{
    bool good = true;
    auto problem = [&](const std::string &why, int level) {
        PrintProblem("account " + a.name + ": " + why);
        status = std::max(status, level);
        good = false;
    };
    FilterList *list = nullptr, *global = nullptr;
    try {
        list = OpenList(ListPlace{a.filters, a.registry, "filter list"}, false, false);
        if (!a.global.empty() || !a.globalRegistry.empty())
            global = OpenList(ListPlace{a.global, a.globalRegistry, "global list"}, false, false);
        WarnUnsetVariables(a, list, global);
    } catch (const CliError &e) {
        problem(e.message, EXIT_BAD_INPUT);
    }
    CloseList(global);
    CloseList(list);
    if (!a.cafile.empty() && access(a.cafile.c_str(), R_OK) != 0)
        problem(a.cafile + ": the certificates cannot be read", EXIT_BAD_INPUT);
    ServerUrl url;
    std::string error;
    if (!ParseServerUrl(a.url, url, error))
        return;  // said with the configuration
    std::unique_ptr<Mailbox> box;
    bool open = false;
    {
        SecretHeld held;  // until the password is wiped (a POP3 session holds its own)
        std::string password;
        if (!ResolvePassword(a, url.host, password, error)) {
            problem(error, EXIT_INCOMPLETE);
            return;
        }
        if (connect) {
            box = url.imap ? NewImapMailbox(a, url) : NewPop3Mailbox(a, url);
            open = box->Open(password, true, error);
        }
        WipeSecret(password);
    }
    std::string said = "its lists read, its password found";
    if (connect) {
        std::vector<RemoteMessage> all;
        if (!open || !box->List(all, error)) {
            problem(error, EXIT_INCOMPLETE);
            return;
        }
        std::string ignored;
        box->Finish(ignored);
        said = "logged in to " + url.host + ", " + std::to_string(all.size()) + " message" +
               (all.size() == 1 ? "" : "s") + (url.imap ? " in " + url.mailbox : "");
    }
    if (good) {
        std::string line = "account " + a.name + ": ";
        AppendPrintable(line, said);
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

int CheckAccounts(const std::string &path, const std::vector<std::string> &chosen, bool connect)
{
    std::vector<std::string> problems;
    SweepConfig cfg = LoadSweepConfig(path, &problems);
    int status = problems.empty() ? 0 : EXIT_BAD_INPUT;
    for (const std::string &p : problems)
        PrintProblem(p);
    for (const std::string &name : chosen)
        if (std::none_of(cfg.accounts.begin(), cfg.accounts.end(),
                         [&](const Account &a) { return a.name == name; })) {
            PrintProblem("no account " + name + " in " + path);
            status = EXIT_BAD_INPUT;
        }
    for (const Account &a : cfg.accounts)
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), a.name) != chosen.end())
            CheckAccount(a, connect, status);
    std::fflush(stdout);
    return status;
}
