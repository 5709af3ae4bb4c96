// The milter's verdict on the words of a message's recipients, for the combinations the Postfix
// tests do not each send, and the names an SMTP address may give a list file.
#include "mail/address.h"
#include "milter/snapshot.h"
#include "milter/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row gives Judge one action word per recipient and the spam address in force, then compares
// the whole verdict. The order of rules shows in the rows: a message is rejected only when every
// word returns, so {ret, keep} drops recipient 0 and goes on to the other.
TEST(MilterVerdict, RecipientsWordsMakeOneVerdict)
{
    const uint32_t keep = ACT_SHOW, ret = ACT_RETURN_ERROR, del = ACT_DELETE,
                   spam = ACT_DELETE | ACT_SPAM_FOLDER;
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        const char *spamAddress;
        Verdict::Kind kind;
        // Zero-based positions in words. Reject, Discard and Accept rows leave it empty, since
        // those verdicts treat the message as a whole.
        std::vector<size_t> removed;
        // No row sets both. Quarantine holds the whole message, so {spam, keep} without an address
        // removes the spam recipient instead of holding the keeper's mail too.
        bool addSpam, quarantine;
    } cases[] = {
        {"every one returns", {ret, ret | del}, "", Verdict::Reject, {}, false, false},
        {"Return beats the SPAM folder", {ret | spam}, "s@x", Verdict::Reject, {}, false, false},
        {"some return", {ret, keep}, "", Verdict::Change, {0}, false, false},
        {"return and delete, none keeps", {del, ret}, "", Verdict::Discard, {}, false, false},
        {"No SPAM folder wins",
         {spam | ACT_NO_SPAM_FOLDER},
         "",
         Verdict::Discard,
         {},
         false,
         false},
        {"spam alone, quarantine", {spam}, "", Verdict::Change, {}, false, true},
        {"spam alone, address", {spam}, "s@x", Verdict::Change, {0}, true, false},
        {"spam and a keeper, quarantine", {spam, keep}, "", Verdict::Change, {0}, false, false},
        {"spam and a keeper, address", {keep, spam}, "s@x", Verdict::Change, {1}, true, false},
        {"spam and a return, quarantine", {spam, ret}, "", Verdict::Change, {1}, false, true},
        {"spam, delete, spam, address",
         {spam, del, spam},
         "s@x",
         Verdict::Change,
         {0, 1, 2},
         true,
         false},
        {"every one keeps", {keep, ACT_NO_ACTION, 0}, "", Verdict::Accept, {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VerdictSettings settings;
        settings.spamAddress = c.spamAddress;
        Verdict v = Judge(c.words, settings);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.removed, c.removed);
        EXPECT_EQ(v.addSpam, c.addSpam);
        EXPECT_EQ(v.quarantine, c.quarantine);
        // One note per recipient is due whatever the kind, also for those that are kept.
        EXPECT_EQ(v.notes.size(), c.words.size());
        // The header is off unless the settings ask for it, so even Change rows leave it empty.
        EXPECT_EQ(v.header, "");
    }
}

TEST(MilterVerdict, HeaderNamesEachWordOfThoseItGoesTo)
{
    VerdictSettings settings;
    settings.header = true;
    // Recipient 1 returns and is removed, so its word is left out; the two Show words give one
    // entry, and the zero word is still named.
    Verdict v = Judge({ACT_SHOW, ACT_RETURN_ERROR, ACT_SHOW, 0}, settings);
    EXPECT_EQ(v.kind, Verdict::Change);
    EXPECT_EQ(v.header, "0x00000008 Show, 0x00000000 None");
    v = Judge({ACT_DELETE | ACT_SPAM_FOLDER}, settings);  // held: the spam recipient's word
    EXPECT_EQ(v.header, "0x00000081 Delete + SPAM folder");
}

// An empty result means the address is refused as a file name; an accepted one loses its angle
// brackets and is lower-cased.
TEST(MilterVerdict, AddressesNameListFilesSafely)
{
    const struct {
        const char *address, *name;
    } cases[] = {
        {"<Ann@Example.TEST>", "ann@example.test"},
        {"ann+tag@example.test", "ann+tag@example.test"},
        {"<>", ""},
        {"ann", ""},
        {".ann@example.test", ""},
        {"../x@example.test", ""},
        {"a/b@example.test", ""},
        {"a\\b@example.test", ""},
        {"a\x01@example.test", ""},
        {"\xc3\xa4@example.test", ""},
        {"a b@example.test", ""},
        {"ann@..", ""},
        {"ann@", ""},
        {"@example.test", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AddressFileName(c.address), c.name) << c.address;
    // 250 + 7 = 257 characters, well formed otherwise, so only the length can refuse it.
    EXPECT_EQ(AddressFileName(std::string(250, 'a') + "@x.test"), "");
}

}  // namespace
