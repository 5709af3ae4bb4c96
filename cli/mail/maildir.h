// Durable delivery into Maildirs, shared by every front-end that stores mail.
#ifndef RULESIFT_CLI_MAILDIR_H
#define RULESIFT_CLI_MAILDIR_H

#include <string>

// Durable delivery into a Maildir: the file is written in tmp/, flushed, moved to new/ and the
// folder flushed. name is the file's name, chosen by the caller so that a rerun can tell whether
// an interrupted delivery arrived. Creates the Maildir's folders when missing.
bool MaildirDeliver(const std::string &maildir, const std::string &name, const std::string &bytes,
                    std::string &error);
// True when a message of that name is in new/ or (with flags) in cur/.
bool MaildirHas(const std::string &maildir, const std::string &name);

#endif
