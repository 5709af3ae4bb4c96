// Sending mail over SMTP: the bounces of the sweep.
#ifndef RULESIFT_CLI_SMTP_H
#define RULESIFT_CLI_SMTP_H

#include "mail/account.h"

#include <string>

// Sends a bounce through the account's SMTP URL, from the null sender to recipient.
bool SendBounce(const Account &account, const std::string &recipient, const std::string &bytes,
                std::string &error);

#endif
