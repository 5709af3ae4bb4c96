// Sending mail over SMTP: the bounces of the sweep.
#ifndef RULESIFT_CLI_SMTP_H
#define RULESIFT_CLI_SMTP_H

#include "mail/account.h"

#include <string>

// What became of a message handed to the SMTP server, so that the caller can tell a permanent
// refusal (code 5xx) from a temporary one (4xx, or no reply at all) and a message that may have
// been delivered (dataSent) from one that cannot have been.
struct SmtpOutcome {
    bool sent = false;      // the server accepted the message (2xx after its end)
    bool dataSent = false;  // the whole message went out after DATA: unless the server refused
                            // it (code set), it may have been delivered even without a reply
    int code = 0;           // the refusal: the server's 4xx or 5xx reply code; 0 when none came
                            // (no connection, a TLS failure, a timeout, a close without reply)
                            // and when the login was refused, missing (530) or had no
                            // password: the account's problem, not the message's
    std::string reply;      // that reply line as the server wrote it, printable, at most 200
                            // bytes; "" when code is 0
    std::string error;      // when not sent: one line saying why, with the reply
};

// Sends a bounce through the account's SMTP URL, from the null sender to recipient, logged in as
// smtp-user when given (only over TLS). Every step is bounded by the account's timeout; the
// whole session by four times it.
SmtpOutcome SendBounce(const Account &account, const std::string &recipient,
                       const std::string &bytes);

#endif
