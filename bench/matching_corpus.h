// The deterministic corpus and rule lists of the matching benchmarks, shared by the Google
// Benchmark program (matching_bench.cpp, native) and the self-timed one (matching_timing.cpp,
// both targets, under Wine for the DLL's code): realistic headers of 1 to 16 KB, a mixed list
// of every field and condition, and the long lists that years of "Add filter" build.
#ifndef RULESIFT_BENCH_MATCHING_CORPUS_H
#define RULESIFT_BENCH_MATCHING_CORPUS_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lists/lists.h"

namespace bench {

// A small deterministic generator (64-bit LCG), the same sequence on every machine.
struct Rng {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

const char *const WORDS[] = {"invoice", "meeting",  "report", "offer",   "pills",  "cheap",
                             "winner",  "account",  "urgent", "project", "update", "review",
                             "free",    "discount", "lunch",  "travel",  "budget", "release",
                             "notice",  "security", "order",  "status",  "weekly", "digest"};
const char *const DOMAINS[] = {"example.org",  "mail.example.com", "lists.example.net",
                               "corp.example", "shop.example.biz", "news.example.info"};
const char *const NAMES[] = {"ann", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};

template <size_t N>
const char *Pick(Rng &rng, const char *const (&list)[N])
{
    return list[rng.Below(N)];
}

inline std::string Address(Rng &rng)
{
    return std::string(Pick(rng, NAMES)) + "." + Pick(rng, NAMES) + "@" + Pick(rng, DOMAINS);
}

inline std::string Subject(Rng &rng)
{
    std::string s;
    switch (rng.Below(6)) {
    case 0:  // an encoded UTF-8 word in the middle
        return std::string("Re: ") + Pick(rng, WORDS) + " =?utf-8?Q?caf=C3=A9_" + Pick(rng, WORDS) +
               "?= " + Pick(rng, WORDS);
    case 1:  // KOI8-R in base64, two words
        return "=?koi8-r?B?8NLJ18XU?= =?koi8-r?B?8NLJ18XU?= " + std::string(Pick(rng, WORDS));
    case 2:  // raw 8-bit text (converted by the message charset)
        return std::string("\xF0\xD2\xC9\xD7\xC5\xD4 ") + Pick(rng, WORDS);
    default:
        for (int i = 0, n = 3 + rng.Below(6); i < n; ++i)
            s += std::string(i ? " " : "") + Pick(rng, WORDS);
        return s;
    }
}

// One message header of about `size` bytes, CR LF line ends, ending with an empty line.
inline std::string Header(Rng &rng, size_t size)
{
    std::string h;
    int hop = 0;
    while (h.size() + 1200 < size) {  // the Received chain fills most of the size
        h += "Received: from relay" + std::to_string(hop) + "." + Pick(rng, DOMAINS) + " (relay" +
             std::to_string(hop) + " [10.0." + std::to_string(rng.Below(255)) + "." +
             std::to_string(rng.Below(255)) + "])\r\n\tby mx" + std::to_string(hop + 1) + "." +
             Pick(rng, DOMAINS) + " with ESMTPS id " + std::to_string(rng.Next()) + "\r\n\tfor <" +
             Address(rng) + ">; Tue, 22 Dec 2026 10:" + std::to_string(10 + rng.Below(50)) +
             ":00 +0000\r\n";
        ++hop;
        if (hop % 4 == 0) {
            h += "DKIM-Signature: v=1; a=rsa-sha256; d=" + std::string(Pick(rng, DOMAINS)) +
                 "; s=sel;\r\n\tb=";
            for (int line = 0; line < 4; ++line) {
                for (int i = 0; i < 64; ++i)
                    h += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                        [rng.Below(64)];
                h += "\r\n\t ";
            }
            h += "x\r\n";
        }
    }
    h += "Message-ID: <" + std::to_string(rng.Next()) + "@" + Pick(rng, DOMAINS) + ">\r\n";
    h += "Date: Tue, 22 Dec 2026 10:00:00 +0000\r\n";
    h += "From: \"" + std::string(Pick(rng, NAMES)) + "\" <" + Address(rng) + ">\r\n";
    h += "To: " + Address(rng);
    for (int i = 0, n = rng.Below(4); i < n; ++i)
        h += ",\r\n " + Address(rng);
    h += "\r\nSubject: " + Subject(rng) + "\r\n";
    h += "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n\tcharset=\"";
    h += rng.Below(3) == 0 ? "koi8-r" : "utf-8";
    h += "\"\r\n";
    while (h.size() < size)
        h += "X-Filler-" + std::to_string(h.size()) + ": " + Pick(rng, WORDS) + " " +
             Pick(rng, WORDS) + "\r\n";
    h += "\r\n";
    return h;
}

// The corpus: 64 messages of 1 to 16 KB.
inline const std::vector<std::string> &Corpus()
{
    static const std::vector<std::string> corpus = [] {
        std::vector<std::string> c;
        Rng rng{42};
        for (int i = 0; i < 64; ++i)
            c.push_back(Header(rng, 1024 + rng.Below(15 * 1024)));
        return c;
    }();
    return corpus;
}

// One rule as the generators state it.
struct BenchRule {
    uint32_t field, condition, actions;
    std::string text;  // empty with COND_EMPTY: no text
};

// A list of `count` rules cycling through every field and condition, with texts from the word
// pool (some several words, some with "${LOGIN}").
inline std::vector<BenchRule> MixedRules(size_t count, uint64_t seed)
{
    Rng rng{seed};
    static const uint32_t FIELDS[] = {FIELD_TO, FIELD_FROM, FIELD_SUBJECT, FIELD_HEADER};
    std::vector<BenchRule> rules(count);
    for (BenchRule &r : rules) {
        r.field = FIELDS[rng.Below(4)];
        r.condition = 1 + rng.Below(8);
        r.actions = (rng.Below(2) ? ACT_DELETE : ACT_SHOW) | (rng.Below(4) ? 0 : ACT_SAVE);
        r.text = Pick(rng, WORDS);
        if (r.condition >= COND_CONTAINS_ANY && r.condition != COND_EMPTY)
            r.text += std::string(", ") + Pick(rng, WORDS) + " " + Pick(rng, WORDS);
        else if (rng.Below(8) == 0)
            r.text = "${LOGIN}";
        else if (r.field != FIELD_SUBJECT && rng.Below(2))
            r.text = Pick(rng, DOMAINS);
        if (r.condition == COND_EMPTY)
            r.text.clear();
    }
    return rules;
}

// A long list as users build it: mostly blocked senders and subjects, each "Add filter" one
// more rule. Kinds: From contains an address or a domain (45 %), Subject contains a phrase
// (20 %), Subject or From contains any of a few words (10 %), To contains a list address
// (10 %), Subject begins with a tag or From ends with a domain (5 % each), the whole header
// contains a mailer, campaign or list line (5 %). Texts are made unique by a number, so most
// never match; one rule in 1024 takes a text of the corpus (a word, a name, a domain) and
// matches many messages.
inline std::vector<BenchRule> LongListRules(size_t count, uint64_t seed)
{
    Rng rng{seed};
    static const char *const SPAM[] = {"casino", "jackpot", "bonus",  "replica", "pharmacy",
                                       "loan",   "crypto",  "dating", "lottery", "prize",
                                       "rolex",  "diet",    "viagra", "bitcoin", "forex"};
    std::vector<BenchRule> rules(count);
    for (size_t i = 0; i < count; ++i) {
        BenchRule &r = rules[i];
        std::string n = std::to_string(rng.Below(1000000));
        bool common = rng.Below(1024) == 0;
        r.actions = rng.Below(8)
                        ? ACT_DELETE
                        : (rng.Below(2) ? ACT_DELETE | ACT_RETURN_ERROR : ACT_SHOW | ACT_SAVE);
        r.condition = COND_CONTAINS;
        uint32_t kind = rng.Below(100);
        if (kind < 45) {
            r.field = FIELD_FROM;
            r.text = common         ? std::string(Pick(rng, NAMES)) + "." + Pick(rng, NAMES)
                     : rng.Below(2) ? std::string(Pick(rng, SPAM)) + n + "@" + Pick(rng, SPAM) +
                                          "-mail.example"
                                    : "@" + std::string(Pick(rng, SPAM)) + n + ".example";
        } else if (kind < 65) {
            r.field = FIELD_SUBJECT;
            r.text = common ? std::string(Pick(rng, WORDS))
                            : std::string(Pick(rng, SPAM)) + " " + Pick(rng, WORDS) + " " + n;
        } else if (kind < 75) {
            r.field = rng.Below(2) ? FIELD_SUBJECT : FIELD_FROM;
            r.condition = COND_CONTAINS_ANY;
            r.text = std::string(Pick(rng, SPAM)) + n + ", " + Pick(rng, SPAM) + "-" + n + "; " +
                     (common ? Pick(rng, WORDS) : Pick(rng, SPAM) + std::string("x") + n);
        } else if (kind < 85) {
            r.field = FIELD_TO;
            r.text = common ? std::string(Pick(rng, DOMAINS)) : "list-" + n + "@";
        } else if (kind < 90) {
            r.field = FIELD_SUBJECT;
            r.condition = COND_BEGINS_WITH;
            r.text =
                common ? std::string("Re: ") : "[" + std::string(Pick(rng, SPAM)) + "-" + n + "]";
        } else if (kind < 95) {
            r.field = FIELD_FROM;
            r.condition = COND_ENDS_WITH;
            r.text = common ? std::string(Pick(rng, DOMAINS)) + ">" : "@" + n + ".example>";
        } else {
            r.field = FIELD_HEADER;
            static const char *const LINES[] = {"X-Mailer: ", "X-Campaign-Id: ", "List-Id: <",
                                                "X-Sender-Id: "};
            std::string tool;
            for (int k = 0, len = 4 + rng.Below(6); k < len; ++k)
                tool += (char)((k ? 'a' : 'A') + rng.Below(26));
            r.text = common ? std::string("charset=\"koi8-r\"")
                            : Pick(rng, LINES) + tool + (rng.Below(2) ? " " : "-") + n;
        }
    }
    return rules;
}

// A generated list that the index cannot narrow: most rules are Empty, Begins or Ends with (a
// whole short value: a tag, an address, "${LOGIN}" or "${ADDRESS}") or on the whole header (short
// markers, variables, Does not contain, words of the corpus), drawn from a pool of about 200
// tests (field, condition, text), so that each test is carried by many rules, with varied
// actions; texts repeat in other letter cases.
inline std::vector<BenchRule> RepeatedRules(size_t count, uint64_t seed)
{
    Rng rng{seed};
    static const char *const VALUES[] = {"Re:",        "[",       ">",     "bob",   "${LOGIN}",
                                         "${ADDRESS}", "\"ann\"", ".org>", "Fwd: ", "=?"};
    static const char *const MARKERS[] = {"YES",    "koi8-r",   "${ADDRESS}", "X-Spam-Flag: YES",
                                          "ESMTPS", "List-Id:", "=?utf-8?Q?", "corp.example"};
    struct Test {
        uint32_t field, condition;
        std::string text;
    };
    std::vector<Test> pool;
    for (uint32_t field = FIELD_TO; field <= FIELD_MESSAGE; ++field)
        pool.push_back({field, COND_EMPTY, ""});
    for (uint32_t field = FIELD_TO; field <= FIELD_SUBJECT; ++field)
        for (const char *v : VALUES)
            for (uint32_t condition : {COND_BEGINS_WITH, COND_ENDS_WITH})
                pool.push_back({field, condition, v});
    for (const char *m : MARKERS)
        for (uint32_t condition : {COND_CONTAINS, COND_NOT_CONTAINS, COND_CONTAINS_ANY,
                                   COND_CONTAINS_NONE, COND_CONTAINS_ALL})
            pool.push_back({FIELD_HEADER, condition, m});
    for (const char *w : WORDS)
        pool.push_back({FIELD_SUBJECT, rng.Below(2) ? COND_CONTAINS_ANY : COND_NOT_CONTAINS,
                        std::string(w) + " " + Pick(rng, WORDS)});
    for (uint32_t field = FIELD_TO; field <= FIELD_FROM; ++field)
        for (const char *v : {"${LOGIN}", "${ADDRESS}", "bob", "example"})
            pool.push_back({field, COND_CONTAINS, v});
    static const uint32_t ACTIONS[] = {
        ACT_DELETE,   ACT_SHOW, ACT_SAVE | ACT_SHOW, ACT_DELETE | ACT_RETURN_ERROR, ACT_NO_ACTION,
        ACT_RETRIEVE, ACT_SAVE};
    std::vector<BenchRule> rules(count);
    for (BenchRule &r : rules) {
        // Empty rules a third, then the values compared whole, then the whole header.
        uint32_t kind = rng.Below(100);
        size_t empties = 5, values = 3 * 10 * 2, markers = 8 * 5;
        size_t at = kind < 30   ? rng.Below((uint32_t)empties)
                    : kind < 60 ? empties + rng.Below((uint32_t)values)
                    : kind < 90
                        ? empties + values + rng.Below((uint32_t)markers)
                        : empties + values + markers +
                              rng.Below((uint32_t)(pool.size() - empties - values - markers));
        const Test &t = pool[at];
        r.field = t.field;
        r.condition = t.condition;
        r.actions = ACTIONS[rng.Below(7)];
        r.text = t.text;
        if (rng.Below(4) == 0)  // the same test in another letter case
            for (char &c : r.text)
                c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return rules;
}

// A list built in memory from generated rules; the rules, texts and strings live in the object.
class BenchList {
public:
    explicit BenchList(const std::vector<BenchRule> &rules, uint32_t defaults = ACT_SHOW)
    {
        rules_.resize(rules.size());
        for (size_t i = 0; i < rules.size(); ++i) {
            texts_.push_back(rules[i].text);
            rules_[i] = {rules[i].field, rules[i].condition, rules[i].actions,
                         rules[i].condition == COND_EMPTY ? nullptr : &texts_.back()[0]};
            entries_.push_back(&rules_[i]);
        }
        table_.entries = entries_.data();
        table_.count = (int32_t)rules.size();
        table_.capacity = table_.count;
        list_.rules = &table_;
        list_.defaultActions = defaults;
        list_.login = login_;
        list_.address = address_;
    }
    ~BenchList() { RuleTable_DropCompiled(&table_); }
    BenchList(const BenchList &) = delete;
    BenchList &operator=(const BenchList &) = delete;
    FilterList *get() { return &list_; }

private:
    std::vector<FilterRule> rules_;
    std::vector<FilterRule *> entries_;
    std::deque<std::string> texts_;
    RuleTable table_{};
    FilterList list_{};
    char login_[4] = "bob";
    char address_[16] = "bob@example.org";
};

}  // namespace bench

#endif
