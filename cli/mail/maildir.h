// Durable delivery into Maildirs, shared by every front-end that stores mail.
#ifndef RULESIFT_CLI_MAILDIR_H
#define RULESIFT_CLI_MAILDIR_H

#include <string>

// A new name for a message file, as Maildir readers expect it: TIME.UNIQUE.HOST, the unique
// part M<microseconds>P<process>R<64 random bits in hex>, so that nobody can know it in advance.
std::string MaildirNewName();

// Durable delivery into a Maildir under name (from MaildirNewName; a caller that must find the
// copy again after an interruption records it first): the file is created in tmp/ exclusively,
// never through a link, written, flushed, moved to new/ and the folder flushed. The file holds
// LF line ends as every Maildir reader expects: each CR LF of bytes is stored as LF, every
// other byte as given. Creates the Maildir's folders when missing.
bool MaildirDeliver(const std::string &maildir, const std::string &name, const std::string &bytes,
                    std::string &error);
// True when a message of that name is in new/ or (with flags) in cur/.
bool MaildirHas(const std::string &maildir, const std::string &name);

#endif
