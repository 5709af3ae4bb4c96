// Bounces: whether a message may be answered with a "User Unknown" notification, and the
// notification itself.
#ifndef RULESIFT_CLI_BOUNCE_H
#define RULESIFT_CLI_BOUNCE_H

#include "mail/account.h"

#include <string>

// Why no bounce may be sent for this header ("" when one may), and the envelope sender. Fields
// are recognised also with blanks before their colon; a mail system's address (mailer-daemon or
// postmaster, also with a +detail) is never answered.
std::string BounceRefusal(const char *header, std::string &sender);
// The "User Unknown" delivery status notification for a message: every line ends in CR LF
// (the original header's bare LF and CR included), its MIME boundary and Message-ID are random.
std::string MakeBounce(const Account &account, const std::string &sender, const char *header);

#endif
