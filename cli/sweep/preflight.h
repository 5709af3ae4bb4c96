// `sweep --check`: what a sweep would need, looked at before any sweep runs: the configuration,
// each account's lists and password source, and with --connect a login to each server.
#ifndef RULESIFT_CLI_PREFLIGHT_H
#define RULESIFT_CLI_PREFLIGHT_H

#include "mail/account.h"

#include "rulesift.h"

#include <string>
#include <vector>

// Says once on standard error, for an account whose rules use ${LOGIN} or ${ADDRESS} without
// the account giving that value, that it stands for an empty text. Returns how many it said.
int WarnUnsetVariables(const Account &account, FilterList *list, FilterList *global);

// Checks the configuration at path and the accounts named in chosen (all when empty): every
// problem is one line on standard error, each account that is fine one line on standard
// output. With connect, logs in to each server and opens its mailbox read-only. Nothing is
// recorded or changed. Returns 0 when all is well, 1 when an account cannot be used as it is
// (its password cannot be had, its server refuses it), 2 when the configuration or a list is
// wrong.
int CheckAccounts(const std::string &path, const std::vector<std::string> &chosen, bool connect);

#endif
