// The milter's verdict on a message from its recipients' words.
#include "milter/verdict.h"

#include "mail/decide.h"
#include "output/display.h"
#include "output/text.h"

// Turns action words into one outcome for the whole message. DecideRecipient gives one recipient's
// word, FateOf reduces a word to one of four fates, and Judge weighs the fates together, because
// reject, discard and quarantine act on the message as a whole. Its first pass counts fates; its
// second uses the counts to choose each recipient's note and removal. Undecided builds a verdict
// without any words.
Fate FateOf(uint32_t word)
{
    WordPlan p = PlanFor(word);
    if (p.bounce)
        return Fate::Return;
    if (!p.del)
        return Fate::Keep;
    return p.spam ? Fate::Spam : Fate::Delete;
}

uint32_t DecideRecipient(FilterList *account, FilterList *global, const char *header)
{
    DecideAsk ask;
    ask.subject = false;
    ask.rules = false;  // the compiled index, as the host evaluates
    Decision decision;
    Decide(account, global, header, ask, decision);
    return decision.word;
}

Verdict Judge(const std::vector<uint32_t> &words, const VerdictSettings &settings)
{
    Verdict v;
    // With fates Keep and Spam and no spam address, keep is 1, so spamAside is false and the spam
    // recipient is removed. With two Spam fates keep is 0, and the message is held for both.
    size_t keep = 0, spam = 0, returned = 0;
    for (uint32_t w : words) {
        Fate f = FateOf(w);
        keep += f == Fate::Keep;
        spam += f == Fate::Spam;
        returned += f == Fate::Return;
    }
    // Spam recipients are held with the message only when no recipient takes it as it is: a
    // quarantine holds the whole message.
    bool spamAside = spam > 0 && (!settings.spamAddress.empty() || keep == 0);
    std::vector<uint32_t> shown;  // the words of the recipients the message still goes to
    for (size_t i = 0; i < words.size(); ++i) {
        std::string note;
        switch (FateOf(words[i])) {
        case Fate::Keep:
            note = "kept";
            shown.push_back(words[i]);
            break;
        case Fate::Return:
            note = returned == words.size() ? "rejected: User unknown" : "removed (Return)";
            v.removed.push_back(i);
            break;
        case Fate::Delete:
            note = "removed (Delete)";
            v.removed.push_back(i);
            break;
        case Fate::Spam:
            if (!settings.spamAddress.empty()) {
                note = "sent to " + settings.spamAddress + " instead (Delete, SPAM folder)";
                v.removed.push_back(i);
            } else if (spamAside) {
                note = "held (Delete, SPAM folder: quarantine)";
            } else {
                note = "removed (Delete, SPAM folder: the message goes on to other recipients, "
                       "and a quarantine would hold it for them too)";
                v.removed.push_back(i);
            }
            if (spamAside)
                shown.push_back(words[i]);
            break;
        }
        v.notes.push_back(note);
    }
    // With no words at all this would hold as 0 == 0 and reject, so the caller must pass at least
    // one.
    if (returned == words.size()) {
        v.kind = Verdict::Reject;
        v.removed.clear();
        return v;
    }
    // One Return and one Delete end here, not in Reject, because returned is 1 of 2.
    if (keep == 0 && !spamAside) {  // nobody left: the whole message is dropped
        v.kind = Verdict::Discard;
        v.removed.clear();
        // Spam fates cannot occur here, since with keep at 0 they would set spamAside. Each note
        // therefore starts with "removed", and "removed (Delete)" becomes "discarded (Delete)".
        for (std::string &note : v.notes)
            note.replace(0, std::string("removed").size(), "discarded");
        return v;
    }
    v.addSpam = spamAside && !settings.spamAddress.empty();
    v.quarantine = spamAside && settings.spamAddress.empty();
    if (settings.header) {
        for (size_t i = 0; i < shown.size(); ++i) {
            bool seen = false;
            // Equal words are written once, in order of first appearance: words A, B, A give the
            // texts of A and B.
            for (size_t j = 0; j < i; ++j)
                seen = seen || shown[j] == shown[i];
            if (!seen)
                v.header += (v.header.empty() ? "" : ", ") + WordText(shown[i]);
        }
    }
    v.kind = v.removed.empty() && !v.addSpam && !v.quarantine && v.header.empty() ? Verdict::Accept
                                                                                  : Verdict::Change;
    return v;
}

Verdict Undecided(size_t recipients, const std::string &why, const VerdictSettings &settings)
{
    Verdict v;
    v.notes.assign(recipients, "kept undecided (" + why + ")");
    if (settings.header) {
        // Without the header setting, kind keeps its default, Accept, and removed stays empty
        // either way.
        v.kind = Verdict::Change;
        v.header = "undecided (" + why + ")";
    }
    return v;
}
