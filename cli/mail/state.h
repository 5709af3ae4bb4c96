// The per-account state of the sweep: what was decided for each message and which of its steps
// were begun and done, so that a run killed at any point and started again repeats nothing.
#ifndef RULESIFT_CLI_STATE_H
#define RULESIFT_CLI_STATE_H

#include "output/json.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The steps that a word may ask of the sweep for one message, each recorded on its own.
enum class Step { Save, Spam, Bounce, Delete };
// How far one step went; the values are what the database stores.
// Refused: a bounce the relay refused for good, never tried again.
enum class Progress { NotBegun = 0, Begun = 1, Done = 2, Refused = 3 };

struct StateRow {
    bool exists = false;
    uint32_t word = 0;
    std::string subject;
    Progress save = Progress::NotBegun, spam = Progress::NotBegun, bounce = Progress::NotBegun,
             del = Progress::NotBegun;
    bool finished = false;
    // How the word came about (a MatchDecision) and the rules that matched, as recorded with the
    // word; false when a version that did not record them decided the message.
    bool hasHow = false;
    int32_t how = 0;
    std::vector<RuleRef> rules;
    // The file names of the copies (Save, SPAM folder, an outbox bounce), recorded as begun.
    std::string saveFile, spamFile, bounceFile;
};

// The per-account state: one SQLite database, one row per message, every change committed on
// its own (an immediate transaction, flushed), so a kill at any point leaves the last completed
// step on disk.
class SweepState {
public:
    ~SweepState();
    // Opens (creating when writable) the database of an account. A read-only open of a missing
    // database gives an empty state.
    bool Open(const std::string &path, bool writable, std::string &error);
    // What is recorded for a message (row.exists false: nothing). False, with a line naming the
    // file, when the database cannot be read: a message whose state is unknown is not "new".
    bool Get(const std::string &key, StateRow &row, std::string &error);
    // The decision on a message: its word, its Subject ("" for none), and what made the word.
    struct Decided {
        std::string key;
        uint32_t word = 0;
        std::string subject;
        int32_t how = 0;  // a MatchDecision
        std::vector<RuleRef> rules;
    };
    // Records the decision on a new message.
    bool Record(const Decided &d, std::string &error);
    // Records how far one step of a message went.
    bool Set(const std::string &key, Step step, Progress progress, std::string &error);
    // Records a copy (Save, Spam or an outbox Bounce) as begun under the file name it will have,
    // so that a later run finds it after an interruption.
    bool BeginCopy(const std::string &key, Step step, const std::string &file, std::string &error);
    bool Finish(const std::string &key, std::string &error);
    // Records decided messages that need no operation as finished, all in one transaction.
    bool RecordFinished(const std::vector<Decided> &done, std::string &error);
    // Records in one transaction the decisions on new messages (as Record does) and the
    // deletion of each of keys (decided ones among them) as begun: a batch of deletions.
    bool BeginDeletes(const std::vector<Decided> &decided, const std::vector<std::string> &keys,
                      std::string &error);
    // Records in one transaction the deletion of each of keys as done, and the message finished.
    bool Deleted(const std::vector<std::string> &keys, std::string &error);
    // other: messages are recorded, none of them with a key that begins with scope (the mailbox
    // was renumbered, a new UIDVALIDITY, since they were). False as Get when it cannot be read.
    bool OnlyOtherScopes(const std::string &scope, bool &other, std::string &error);

private:
    struct sqlite3 *db_ = nullptr;
    std::string path_;
    std::string select_;  // reads one message's row: the columns, or their defaults where absent
    // Sets error to the line for a database that cannot be read; false.
    bool ReadError(std::string &error);
    // True when the messages table has that column.
    bool HasColumn(const char *column);
    // Binds the decision d as parameters 1 to 5 (key, word, subject, how, rules) of st.
    static void BindDecided(struct sqlite3_stmt *st, const Decided &d);
    // A statement stepped once for each of rows, after bind(statement, row) set that row's
    // values.
    struct Rows {
        const char *sql;
        size_t rows;
        std::function<void(struct sqlite3_stmt *, size_t)> bind;
    };
    // Steps each part in turn, all in one immediate transaction: either every row is written or
    // none is.
    bool Write(const std::vector<Rows> &parts, std::string &error);
    bool Write(const char *sql, size_t rows,
               const std::function<void(struct sqlite3_stmt *, size_t)> &bind, std::string &error);
    // Steps sql with value as its first and key as its second parameter, as one transaction.
    bool Exec(const char *sql, const std::string &key, int value, std::string &error);
};

#endif
