// The per-account state of the sweep: which messages were decided, with which word, and which of
// their operations began and ended. Each change is one immediate transaction with full
// synchronisation, so what a killed run did is on disk up to its last completed step.
#include "mail/state.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The progress stored in column i; a value this program never writes counts as begun, so that
// the step is looked at again rather than taken as done or repeated blindly.
Progress ProgressAt(sqlite3_stmt *st, int i)
{
    // 0 is the column default and 2 is what Deleted writes. The 1 written by BeginCopy and
    // BeginDeletes goes through the default branch along with unknown values.
    switch (sqlite3_column_int(st, i)) {
    case 0:
        return Progress::NotBegun;
    case 2:
        return Progress::Done;
    case 3:
        return Progress::Refused;
    default:
        return Progress::Begun;
    }
}

// The statement that records the progress of one step: its column is named here only.
const char *SetSql(Step step)
{
    // The names cannot be bound as parameters, hence one whole statement per step. Each takes the
    // value first and the key second, the order in which Exec binds them.
    switch (step) {
    case Step::Save:
        return "UPDATE messages SET save = ? WHERE key = ?";
    case Step::Spam:
        return "UPDATE messages SET spam = ? WHERE key = ?";
    case Step::Bounce:
        return "UPDATE messages SET bounce = ? WHERE key = ?";
    case Step::Delete:
        break;
    }
    return "UPDATE messages SET del = ? WHERE key = ?";
}

// The statement that records a copy as begun under the file name it will have.
const char *BeginCopySql(Step step)
{
    // For Save, Spam and Bounce only: Delete makes no copy and has no file column, yet would get
    // the bounce statement.
    switch (step) {
    case Step::Save:
        return "UPDATE messages SET save = 1, save_file = ? WHERE key = ?";
    case Step::Spam:
        return "UPDATE messages SET spam = 1, spam_file = ? WHERE key = ?";
    case Step::Bounce:
    case Step::Delete:
        break;
    }
    return "UPDATE messages SET bounce = 1, bounce_file = ? WHERE key = ?";
}

// The columns added after the first version, which databases written before lack: the names of
// the copies, and what made the word (NULL: not recorded).
// A read-only look at such a database reads each as its default ("absent").
const struct {
    // The order is fixed: Open appends these after seven other columns, so save_file is result
    // column 7, how is 10 and rules is 11, the numbers Get reads by.
    const char *name, *type, *absent;
} kAddedColumns[] = {{"save_file", "TEXT NOT NULL DEFAULT ''", "''"},
                     {"spam_file", "TEXT NOT NULL DEFAULT ''", "''"},
                     {"bounce_file", "TEXT NOT NULL DEFAULT ''", "''"},
                     {"how", "INTEGER", "NULL"},
                     {"rules", "TEXT", "NULL"}};

// The matched rules as the state stores them: "a5 g2" for rule 5 of the account's list and rule
// 2 of the global list.
std::string RulesText(const std::vector<RuleRef> &rules)
{
    // No matched rules give an empty text, which ParseRules reads back as an empty list; NULL is
    // what stands for "not recorded".
    std::string t;
    for (const RuleRef &r : rules)
        t += (t.empty() ? "" : " ") + std::string(r.account ? "a" : "g") + std::to_string(r.index);
    return t;
}

// Reads RulesText's form into rules; false when text is not in it.
bool ParseRules(const char *text, std::vector<RuleRef> &rules)
{
    // On false, rules may still hold the entries read before the bad one.
    rules.clear();
    for (const char *p = text; *p;) {
        if (*p != 'a' && *p != 'g')
            return false;
        char *end = nullptr;
        long index = std::strtol(p + 1, &end, 10);
        // Refuses a letter without digits, an index that does not fit RuleRef and anything but a
        // blank or the end after the number.
        if (end == p + 1 || index < 0 || index > INT32_MAX || (*end && *end != ' '))
            return false;
        rules.push_back(RuleRef{*p == 'a', (int32_t)index});
        // Steps over the blank to the next letter, or stays on the terminator so that the loop
        // ends.
        p = *end ? end + 1 : end;
    }
    return true;
}

}  // namespace

// sqlite3_close refuses while statements are open, so every method must finalize its own before it
// returns.
SweepState::~SweepState()
{
    if (db_)
        sqlite3_close(db_);
}

// Success does not imply an open database: a read-only Open with nothing to read leaves db_ null,
// which Get and OnlyOtherScopes take as an empty state. The methods that write need a writable
// Open first.
bool SweepState::Open(const std::string &path, bool writable, std::string &error)
{
    path_ = path;
    if (!writable && access(path.c_str(), F_OK) != 0)
        return true;  // nothing recorded yet: every message is new
    int flags = writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // SQLite usually hands back a handle even when opening fails; it supplies the message here and
    // is closed by the destructor.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot be opened");
        return false;
    }
    // Waits up to ten seconds for another process's lock before a statement fails as busy.
    sqlite3_busy_timeout(db_, 10000);
    // With WAL, synchronous=FULL flushes the log at each commit, which is what makes a committed
    // step survive a power loss. CREATE TABLE IF NOT EXISTS leaves an older table as it is, so the
    // loop further down adds its missing columns.
    const char *setup = writable ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                   "CREATE TABLE IF NOT EXISTS messages("
                                   " key TEXT PRIMARY KEY, word INTEGER NOT NULL,"
                                   " subject TEXT NOT NULL, decided INTEGER NOT NULL,"
                                   " save INTEGER NOT NULL DEFAULT 0,"
                                   " spam INTEGER NOT NULL DEFAULT 0,"
                                   " bounce INTEGER NOT NULL DEFAULT 0,"
                                   " del INTEGER NOT NULL DEFAULT 0,"
                                   " finished INTEGER NOT NULL DEFAULT 0,"
                                   " save_file TEXT NOT NULL DEFAULT '',"
                                   " spam_file TEXT NOT NULL DEFAULT '',"
                                   " bounce_file TEXT NOT NULL DEFAULT '',"
                                   " how INTEGER, rules TEXT)"
                                 : "SELECT 1";
    char *msg = nullptr;
    if (sqlite3_exec(db_, setup, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = path + ": " + (msg ? msg : "cannot be set up");
        sqlite3_free(msg);
        return false;
    }
    if (!writable) {
        // Only looked at: a database that a killed run left without its table records nothing.
        sqlite3_stmt *st = nullptr;
        // The count yields a row even when it is 0, so no row means a read failure and not a
        // missing table.
        bool read = sqlite3_prepare_v2(db_,
                                       "SELECT count(*) FROM sqlite_master"
                                       " WHERE type = 'table' AND name = 'messages'",
                                       -1, &st, nullptr) == SQLITE_OK &&
                    sqlite3_step(st) == SQLITE_ROW;
        bool table = read && sqlite3_column_int(st, 0) > 0;
        sqlite3_finalize(st);
        if (!read)
            return ReadError(error);
        if (!table) {
            // A null db_ sends later reads down the same path as a missing file.
            sqlite3_close(db_);
            db_ = nullptr;
            return true;
        }
    }
    // Get reads these seven by position, 0 to 6; a change here must be made there too.
    select_ = "SELECT word, subject, save, spam, bounce, del, finished";
    for (const auto &column : kAddedColumns) {
        bool has = HasColumn(column.name);
        // A writable database has the column or gets it just below, so its name is used. A
        // read-only one that lacks it selects the constant instead: without how, the list holds
        // NULL in that place and the later positions do not shift.
        select_ += std::string(", ") + (has || writable ? column.name : column.absent);
        if (!writable || has)
            continue;
        // SQLite accepts a NOT NULL column on an existing table only with a non-null default,
        // which the file name columns carry.
        std::string add =
            std::string("ALTER TABLE messages ADD COLUMN ") + column.name + " " + column.type;
        if (sqlite3_exec(db_, add.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = path + ": " + sqlite3_errmsg(db_);
            return false;
        }
    }
    select_ += " FROM messages WHERE key = ?";
    return true;
}

bool SweepState::HasColumn(const char *column)
{
    sqlite3_stmt *st = nullptr;
    bool has = sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_table_info('messages') WHERE name = ?",
                                  -1, &st, nullptr) == SQLITE_OK &&
               sqlite3_bind_text(st, 1, column, -1, SQLITE_STATIC) == SQLITE_OK &&
               sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return has;
}

// The result is false in every case, so that callers can return it directly. It needs an open db_
// and must come before another SQLite call replaces the message.
bool SweepState::ReadError(std::string &error)
{
    error = path_ + ": the state cannot be read (" + sqlite3_errmsg(db_) +
            "); the account is left alone until the file is mended or removed";
    return false;
}

// An unknown key is a success with row.exists false; false means that the state could not be read,
// and must not be taken for a new message.
bool SweepState::Get(const std::string &key, StateRow &row, std::string &error)
{
    row = StateRow();
    if (!db_)
        return true;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, select_.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return ReadError(error);
    sqlite3_bind_text(st, 1, key.c_str(), (int)key.size(), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        row.exists = true;
        row.word = (uint32_t)sqlite3_column_int64(st, 0);
        // A NULL column comes back as a null pointer, which a std::string must not be given.
        const unsigned char *s = sqlite3_column_text(st, 1);
        row.subject = s ? (const char *)s : "";
        row.save = ProgressAt(st, 2);
        row.spam = ProgressAt(st, 3);
        row.bounce = ProgressAt(st, 4);
        row.del = ProgressAt(st, 5);
        row.finished = sqlite3_column_int(st, 6) != 0;
        std::string *files[] = {&row.saveFile, &row.spamFile, &row.bounceFile};
        for (int i = 0; i < 3; ++i) {
            const unsigned char *f = sqlite3_column_text(st, 7 + i);
            *files[i] = f ? (const char *)f : "";
        }
        const unsigned char *rules = sqlite3_column_text(st, 11);
        // how and rules count only together: an integer, and a text that parses. An empty text
        // passes, as a decision that no rule matched. Without hasHow, row.rules may be partly
        // filled and is not to be used.
        row.hasHow = sqlite3_column_type(st, 10) == SQLITE_INTEGER && rules &&
                     ParseRules((const char *)rules, row.rules);
        row.how = row.hasHow ? sqlite3_column_int(st, 10) : 0;
    }
    sqlite3_finalize(st);
    // SQLITE_DONE means no such key; any other code is a failed read.
    return rc == SQLITE_ROW || rc == SQLITE_DONE || ReadError(error);
}

bool SweepState::Write(const char *sql, size_t rows,
                       const std::function<void(sqlite3_stmt *, size_t)> &bind, std::string &error)
{
    return Write({Rows{sql, rows, bind}}, error);
}

// All parts are committed together or not at all, in the order given. An UPDATE whose key has no
// row changes nothing and still counts as success.
bool SweepState::Write(const std::vector<Rows> &parts, std::string &error)
{
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here, before any row
    // is touched.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = std::string("the state database is busy: ") + sqlite3_errmsg(db_);
        return false;
    }
    int rc = SQLITE_OK;
    for (const Rows &part : parts) {
        sqlite3_stmt *st = nullptr;
        // After a failure the remaining parts are skipped: st stays null, and finalizing null does
        // nothing.
        if (rc == SQLITE_OK)
            rc = sqlite3_prepare_v2(db_, part.sql, -1, &st, nullptr);
        for (size_t i = 0; rc == SQLITE_OK && i < part.rows; ++i) {
            // Bindings survive the reset, so bind must set every parameter for each row or the
            // previous row's value is written again.
            part.bind(st, i);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
            // A statement that has been stepped must be reset before it can be bound again.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    if (rc != SQLITE_OK || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The message is taken before ROLLBACK, which would replace it.
        error = std::string("the state could not be written: ") + sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

// For statements with an integer as the first parameter and the key as the second.
bool SweepState::Exec(const char *sql, const std::string &key, int value, std::string &error)
{
    return Write(
        sql, 1,
        [&](sqlite3_stmt *st, size_t) {
            sqlite3_bind_int64(st, 1, value);
            sqlite3_bind_text(st, 2, key.c_str(), (int)key.size(), SQLITE_TRANSIENT);
        },
        error);
}

// The order key, word, subject, how, rules is shared by kRecordSql and the INSERT in
// RecordFinished. SQLITE_TRANSIENT makes SQLite copy the texts; rules needs that, since it is gone
// before the statement runs.
void SweepState::BindDecided(sqlite3_stmt *st, const Decided &d)
{
    std::string rules = RulesText(d.rules);
    sqlite3_bind_text(st, 1, d.key.c_str(), (int)d.key.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, d.word);
    sqlite3_bind_text(st, 3, d.subject.c_str(), (int)d.subject.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, d.how);
    sqlite3_bind_text(st, 5, rules.c_str(), (int)rules.size(), SQLITE_TRANSIENT);
}

// Records the decision on a new message; one recorded before keeps its row.
const char kRecordSql[] = "INSERT OR IGNORE INTO messages(key, word, subject, how, rules, decided)"
                          " VALUES(?, ?, ?, ?, ?, strftime('%s','now'))";

// The progress columns are not named in the INSERT, so a new row starts with each step at 0, not
// begun.
bool SweepState::Record(const Decided &d, std::string &error)
{
    return Write(
        kRecordSql, 1, [&](sqlite3_stmt *st, size_t) { BindDecided(st, d); }, error);
}

// The decisions go first so that the UPDATE finds rows for keys decided in this same call. Since
// both share one transaction, a run killed later leaves the deletions marked as begun, never a
// mark without its decision.
bool SweepState::BeginDeletes(const std::vector<Decided> &decided,
                              const std::vector<std::string> &keys, std::string &error)
{
    return Write({Rows{kRecordSql, decided.size(),
                       [&](sqlite3_stmt *st, size_t i) { BindDecided(st, decided[i]); }},
                  Rows{"UPDATE messages SET del = 1 WHERE key = ?", keys.size(),
                       [&](sqlite3_stmt *st, size_t i) {
                           sqlite3_bind_text(st, 1, keys[i].c_str(), (int)keys[i].size(),
                                             SQLITE_TRANSIENT);
                       }}},
                 error);
}

bool SweepState::Deleted(const std::vector<std::string> &keys, std::string &error)
{
    // Saves an empty transaction and its lock.
    if (keys.empty())
        return true;
    // 2 is what ProgressAt reads as Done. One UPDATE sets both columns, so no row is left deleted
    // here but unfinished.
    return Write(
        "UPDATE messages SET del = 2, finished = 1 WHERE key = ?", keys.size(),
        [&](sqlite3_stmt *st, size_t i) {
            sqlite3_bind_text(st, 1, keys[i].c_str(), (int)keys[i].size(), SQLITE_TRANSIENT);
        },
        error);
}

bool SweepState::Set(const std::string &key, Step step, Progress progress, std::string &error)
{
    // The number stored must be one that ProgressAt maps back to the same Progress.
    return Exec(SetSql(step), key, (int)progress, error);
}

// Call it before the file is written: mark and name are stored in one UPDATE, so after an
// interruption the name is there to look for with MaildirHas. The row must exist already.
bool SweepState::BeginCopy(const std::string &key, Step step, const std::string &file,
                           std::string &error)
{
    return Write(
        BeginCopySql(step), 1,
        [&](sqlite3_stmt *st, size_t) {
            sqlite3_bind_text(st, 1, file.c_str(), (int)file.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, key.c_str(), (int)key.size(), SQLITE_TRANSIENT);
        },
        error);
}

bool SweepState::Finish(const std::string &key, std::string &error)
{
    // The 1 is passed as a value because Exec binds two parameters.
    return Exec("UPDATE messages SET finished = ? WHERE key = ?", key, 1, error);
}

// A key that already has a row is ignored, so its finished flag is not raised here; Finish does
// that.
bool SweepState::RecordFinished(const std::vector<Decided> &done, std::string &error)
{
    if (done.empty())
        return true;
    return Write(
        "INSERT OR IGNORE INTO messages(key, word, subject, how, rules, decided, finished)"
        " VALUES(?, ?, ?, ?, ?, strftime('%s','now'), 1)",
        done.size(), [&](sqlite3_stmt *st, size_t i) { BindDecided(st, done[i]); }, error);
}

// Sets other when rows exist but none of their keys starts with scope. With scope "B:", keys "A:1"
// and "A:2" give true; adding "B:1" gives false. An empty table or scope gives false.
bool SweepState::OnlyOtherScopes(const std::string &scope, bool &other, std::string &error)
{
    other = false;
    if (!db_ || scope.empty())
        return true;
    sqlite3_stmt *st = nullptr;
    // Each comparison yields 1 or 0, so the sum counts the matching keys; over no rows it is NULL,
    // which coalesce turns into 0.
    if (sqlite3_prepare_v2(db_,
                           "SELECT count(*), coalesce(sum(substr(key, 1, ?) = ?), 0) FROM messages",
                           -1, &st, nullptr) != SQLITE_OK)
        return ReadError(error);
    sqlite3_bind_int(st, 1, (int)scope.size());
    sqlite3_bind_text(st, 2, scope.c_str(), (int)scope.size(), SQLITE_TRANSIENT);
    bool read = sqlite3_step(st) == SQLITE_ROW;
    other = read && sqlite3_column_int64(st, 0) > 0 && sqlite3_column_int64(st, 1) == 0;
    sqlite3_finalize(st);
    return read || ReadError(error);
}
