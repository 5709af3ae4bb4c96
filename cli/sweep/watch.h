// `sweep --watch`: the chosen accounts are swept, then swept again as soon as an IMAP server that
// offers IDLE reports a new message in a watched mailbox, and every interval otherwise (POP3,
// servers without IDLE), until SIGTERM or Ctrl-C; SIGHUP reads the configuration again. Only the
// watching runs on threads of its own (one per IMAP mailbox); every sweep runs on the calling
// thread, one mailbox at a time.
#ifndef RULESIFT_CLI_WATCH_H
#define RULESIFT_CLI_WATCH_H

#include "mail/account.h"

#include <functional>
#include <string>
#include <vector>

// Installs the handlers of SIGINT, SIGTERM (a run stops before its next message) and SIGHUP (a
// watch reads its configuration again).
void InstallSweepSignals();

// The signal that asked the run to stop (SIGINT or SIGTERM), or 0.
int StopSignal();

// How long a watch waits before it tries an account again after a failure: 1 s after the first,
// doubling after each failure in a row up to 5 minutes.
int RetryDelaySeconds(int failuresInARow);

// What a watch does.
struct WatchSteps {
    // One sweep of an account's folder (of all its mailboxes when folder is ""); the exit
    // status (0, or 1 when it failed).
    std::function<int(const Account &, const std::string &folder)> sweep;
    // The configuration read again into cfg (after SIGHUP); false when it cannot be (it said
    // why, and the old one stays).
    std::function<bool(SweepConfig &cfg)> reload;
    // One line about an account on standard error and in the log: an error (its watching
    // stopped), or a notice (it watches again; its server offers no IDLE).
    std::function<void(const Account &, const std::string &, bool error)> say;
};

// Watches the accounts of cfg named in chosen (all when empty), sweeping each at once, then as
// the servers report news and every minutes otherwise, until a stop signal. Returns the exit
// status of the whole watch: 0, or 1 when any sweep failed.
int Watch(SweepConfig &cfg, const std::vector<std::string> &chosen, int minutes,
          const WatchSteps &steps);

#endif
