// What the milter does with one message, from the action word decided for each recipient: the
// answer at the end of the header (reject, discard, accept) or the changes at the end of the
// message (recipients removed or replaced, the message held, a header line added), and the log
// text for each recipient. Knows nothing of libmilter.
#ifndef RULESIFT_CLI_MILTER_VERDICT_H
#define RULESIFT_CLI_MILTER_VERDICT_H

#include "rulesift.h"

#include <cstdint>
#include <string>
#include <vector>

// What a word asks for one recipient at SMTP time. Return wins over Delete (the sending server
// is told the address is unknown, and nothing is delivered); Delete with the SPAM-folder bit (and
// not No SPAM folder) keeps the message aside; the other bits (Save, Show, Retrieve, No notify)
// need a mailbox and mean nothing here.
enum class Fate { Keep, Return, Delete, Spam };
Fate FateOf(uint32_t word);

// How the milter is set up to act.
struct VerdictSettings {
    std::string spamAddress;  // where Delete with SPAM folder sends a recipient's copy; empty:
                              // the message is quarantined (Postfix's hold queue)
    bool header = false;      // add "X-Rulesift: WORD TEXT" to a message that is delivered
};

// The message's treatment.
struct Verdict {
    enum Kind {
        Accept,   // deliver as it is: answered at the end of the header
        Reject,   // 550 5.1.1 User unknown for the whole message
        Discard,  // accepted and dropped, for every recipient
        Change    // delivered after the changes below, made at the end of the message
    } kind = Accept;
    std::vector<size_t> removed;     // recipients to take off the envelope (indexes)
    bool addSpam = false;            // add the spam address as a recipient
    bool quarantine = false;         // hold the message
    std::string header;              // the X-Rulesift value to add; empty: none
    std::vector<std::string> notes;  // per recipient, what happens to it ("kept", ...)
};

// The verdict for a message whose recipients got these words (at least one).
Verdict Judge(const std::vector<uint32_t> &words, const VerdictSettings &settings);

// The verdict for a message that cannot be decided whole (why says what keeps it): delivered to
// every recipient as it is, never removed on a word decided from a part of it; with the header
// setting under "X-Rulesift: undecided (WHY)".
Verdict Undecided(size_t recipients, const std::string &why, const VerdictSettings &settings);

// The decision for one recipient: the account list (its variables set) and the global list
// (none: no global list) on the header text (CR LF lines, ending with an empty line).
uint32_t DecideRecipient(FilterList *account, FilterList *global, const char *header);

#endif
