// Recipient addresses as the front-ends that deliver name files by them: a list file, a
// registry base, a Maildir.
#ifndef RULESIFT_CLI_ADDRESS_H
#define RULESIFT_CLI_ADDRESS_H

#include <string>

// The address as a file (or registry base) is named: lower case (Ann@Example.org and
// ann@example.org are one mailbox), without angle brackets; empty when it cannot name a file:
// anything but letters, digits and the other characters RFC 5322 allows in an atom, a dot at
// the start of either part, no "@" with a part on each side of the last one, more than 254
// characters. So nothing a
// sender or an SMTP session writes can reach outside the folder (or key) it is looked up in.
std::string AddressFileName(const std::string &address);

#endif
