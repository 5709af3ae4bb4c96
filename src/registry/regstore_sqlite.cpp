/* The registry layer where there is no Windows registry: HKEY_CURRENT_USER is one SQLite
 * database per user, $XDG_CONFIG_HOME/rulesift/registry.sqlite3 (~/.config/... when unset).
 * It keeps what the logic relies on: key paths and value names compare ignoring ASCII case
 * (NOCASE), values enumerate in the order they were first written (an overwrite keeps the
 * row), data keeps its type, and deleting a key removes everything below it. Each key record
 * and each batch holds a reference to a connection; a batch is one immediate transaction, so
 * other processes see a commit whole or not at all. WAL and a busy timeout let several
 * processes share the database. A load reads in one read transaction, so it too sees a commit
 * whole or not at all. No process-wide state: the place is looked up at each open, and the
 * cause of a failure is kept per thread. */
#include "registry.h"
#include "regstore_backend.h"

#include "base/base.h"

#include <errno.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

/* How long a connection waits for another process's write lock. */
#define REG_BUSY_TIMEOUT_MS 10000

/* Pause between attempts where the busy handler cannot wait. */
#define REG_RETRY_MS 5

/* Windows value types kept with the data. */
#define REG_TYPE_SZ    1
#define REG_TYPE_DWORD 4

/* Id of the row that stands for HKEY_CURRENT_USER itself. */
#define REG_ROOT_ID 1

/* Longest part of a key path, as in the Windows registry. */
#define REG_KEY_PART_MAX 255

/* Room for the cause of a failure: a long database path and SQLite's message. */
#define REG_CAUSE_SIZE 2048

/* The cause of the calling thread's last failure (RegStore_LastCause). */
static thread_local char regCause[REG_CAUSE_SIZE];

/* A database connection shared by the key records and the batch that use it. */
struct RegConn {
    sqlite3 *db;
    char *path;      /* the database file, for the causes of failures (owned) */
    int refs;        /* holders; the last to let go closes the connection */
    int batchOpen;   /* a batch's transaction is open: writes belong to it */
    int writeFailed; /* a write of the open batch failed: the batch must not commit */
};

struct RegKey {
    RegConn *conn;      /* the connection this key reads and writes through */
    sqlite3_int64 id;   /* the key's row; ids are never reused, so a deleted key stays dead */
    int reading;        /* a read transaction of RegStore_BeginRead is open */
    uint32_t nextIndex; /* the enumeration index after the last one read ... */
    sqlite3_int64 lastValueId; /* ... and that value's row, so a walk reads on from there */
};

struct RegBatch {
    RegConn *conn; /* holds the open transaction */
};

/* Made inside one immediate transaction, so that processes opening a new database together
 * wait for each other instead of failing. */
static const char REG_SCHEMA[] =
    "CREATE TABLE IF NOT EXISTS regkey("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES regkey(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS regvalue("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL REFERENCES regkey(id),"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, name));"
    "CREATE INDEX IF NOT EXISTS regvalue_order ON regvalue(key, id);"
    "INSERT OR IGNORE INTO regkey(id, parent, name) VALUES(1, NULL, '');"
    "COMMIT;";

/* The first table or view of another program in the database, which then is no registry: the
 * tables of the registry, and the one SQLite keeps for them. */
static const char REG_FOREIGN_TABLE[] =
    "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')"
    " AND name NOT IN ('regkey', 'regvalue', 'sqlite_sequence') LIMIT 1";

/* Sets the thread's cause from a format. */
static void RegCause_Set(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(regCause, sizeof(regCause), format, args);
    va_end(args);
}

/* Sets the thread's cause from the connection's last failure: the database's path, SQLite's
 * message and, when a system call failed, the system's. */
static void RegCause_FromDb(sqlite3 *db, const char *path)
{
    int system = db ? sqlite3_system_errno(db) : 0;
    const char *message = db ? sqlite3_errmsg(db) : "out of memory";
    if (system)
        RegCause_Set("%s: %s (%s)", path, message, strerror(system));
    else
        RegCause_Set("%s: %s", path, message);
}

/* As RegCause_FromDb, where the database could not be opened: a folder or a loop of symbolic
 * links in the database's place is named as such (SQLite's own message would only speak of a
 * file that cannot be opened, or of one that exists). */
static void RegCause_FromPlace(sqlite3 *db, const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        RegCause_Set("%s: is a folder, not a database", path);
    else if (stat(path, &st) != 0 && errno == ELOOP)
        RegCause_Set("%s: is a loop of symbolic links, not a database", path);
    else if (!db)
        RegCause_Set("%s: %s", path, strerror(errno));
    else
        RegCause_FromDb(db, path);
}

const char *RegStore_LastCause(void)
{
    return regCause;
}

/* Makes the folder unless it exists. 0 on success. */
static int RegDb_MakeDir(const char *path)
{
    if (mkdir(path, 0700) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

/* Puts the database's path in *path (a new heap string), its folders made when make is 1.
 * Results as RegStore_DatabasePath. */
static uint32_t RegDb_PathMade(char **path, int make)
{
    *path = nullptr;
    const char *config = getenv("XDG_CONFIG_HOME");
    const char *middle = "/rulesift";
    if (!config || config[0] != '/') {
        config = getenv("HOME");
        if (!config || !config[0]) {
            RegCause_Set("there is no per-user place for the registry database (neither an "
                         "absolute XDG_CONFIG_HOME nor HOME is set)");
            return FLT_ERR_REGCREATE;
        }
        middle = "/.config/rulesift";
    }
    const char *file = "/registry.sqlite3";
    size_t length = strlen(config) + strlen(middle) + strlen(file) + 1;
    char *made = (char *)Mem_Alloc(length);
    if (!made) {
        RegCause_Set("out of memory");
        return FLT_ERR_NOMEM;
    }
    snprintf(made, length, "%s%s", config, middle);
    /* Make every folder of the place that is missing, from the top. */
    for (char *slash = strchr(made + 1, '/'); make; slash = strchr(slash + 1, '/')) {
        if (slash)
            *slash = '\0';
        int failed = RegDb_MakeDir(made);
        if (failed)
            RegCause_Set("%s: the folder of the registry database cannot be made (%s)", made,
                         strerror(errno));
        if (slash)
            *slash = '/';
        if (failed) {
            Mem_Free(made);
            return FLT_ERR_REGCREATE;
        }
        if (!slash)
            break;
    }
    snprintf(made, length, "%s%s%s", config, middle, file);
    *path = made;
    return FLT_OK;
}

uint32_t RegStore_DatabasePath(char **path)
{
    return RegDb_PathMade(path, 1);
}

/* A monotonic clock in milliseconds. */
static long long RegDb_Milliseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Runs sql, again while the database is busy, until the busy timeout has passed. The busy
 * handler alone does not wait where waiting could deadlock (a new database switching to WAL
 * while another process opens it too), so such a failure is tried again from the start. */
static int RegDb_ExecPatiently(sqlite3 *db, const char *sql)
{
    long long start = RegDb_Milliseconds();
    for (;;) {
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY || RegDb_Milliseconds() - start >= REG_BUSY_TIMEOUT_MS)
            return rc;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_sleep(REG_RETRY_MS);
    }
}

/* 1 when the database holds a table of another program; its name then is the cause. A
 * database that cannot be read gives 0: the schema's statements then fail with the cause. */
static int RegDb_IsForeign(sqlite3 *db, const char *path)
{
    sqlite3_stmt *stmt = nullptr;
    int foreign = 0;
    if (sqlite3_prepare_v2(db, REG_FOREIGN_TABLE, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(stmt, 0);
        RegCause_Set("%s: is another program's SQLite database, not a registry (it holds the "
                     "table \"%.200s\")",
                     path, name ? (const char *)name : "");
        foreign = 1;
    }
    sqlite3_finalize(stmt);
    return foreign;
}

/* Opens a new connection with the schema in place into *place, one reference held. A database
 * of another program is left untouched. FLT_OK; FLT_ERR_REGCREATE when the database can be
 * neither opened nor created or is no registry; FLT_ERR_NOMEM. */
static uint32_t RegConn_Open(RegConn **place)
{
    *place = nullptr;
    RegConn *conn = (RegConn *)Mem_AllocZero(sizeof(RegConn));
    if (!conn) {
        RegCause_Set("out of memory");
        return FLT_ERR_NOMEM;
    }
    uint32_t result = RegStore_DatabasePath(&conn->path);
    if (result != FLT_OK) {
        Mem_Free(conn);
        return result;
    }
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(conn->path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_busy_timeout(db, REG_BUSY_TIMEOUT_MS);
    if (rc == SQLITE_OK)
        rc = RegDb_ExecPatiently(db, "PRAGMA journal_mode=WAL");
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = RegDb_ExecPatiently(db, "BEGIN IMMEDIATE");
    int foreign = rc == SQLITE_OK && RegDb_IsForeign(db, conn->path);
    if (rc == SQLITE_OK && !foreign)
        rc = sqlite3_exec(db, REG_SCHEMA, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && !foreign)
        RegCause_FromPlace(db, conn->path);
    if (rc != SQLITE_OK || foreign) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        Mem_Free(conn->path);
        Mem_Free(conn);
        return FLT_ERR_REGCREATE;
    }
    conn->db = db;
    conn->refs = 1;
    *place = conn;
    return FLT_OK;
}

/* Lets go of one reference; the last closes the connection. None is ignored. */
static void RegConn_Release(RegConn *conn)
{
    if (!conn || --conn->refs > 0)
        return;
    sqlite3_close(conn->db);
    Mem_Free(conn->path);
    Mem_Free(conn);
}

/* Gives the batch's connection with one more reference in *place, or a new connection when
 * there is no batch. Results as RegConn_Open. */
static uint32_t RegConn_For(RegBatch *batch, RegConn **place)
{
    if (!batch)
        return RegConn_Open(place);
    batch->conn->refs++;
    *place = batch->conn;
    return FLT_OK;
}

/* Runs one statement that takes no parameters. SQLite result code. */
static int RegConn_Exec(RegConn *conn, const char *sql)
{
    return sqlite3_exec(conn->db, sql, nullptr, nullptr, nullptr);
}

/* Prepares sql; none on failure. */
static sqlite3_stmt *RegConn_Prepare(RegConn *conn, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(conn->db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

/* Finds the child of parent named by the component [name, name + length), making it when
 * create is 1. Its id in *id; SQLITE_OK, SQLITE_NOTFOUND when it is missing and not made, or
 * the failure's code. */
static int RegKey_Child(RegConn *conn, sqlite3_int64 parent, const char *name, int length,
                        int create, sqlite3_int64 *id)
{
    if (create) {
        sqlite3_stmt *insert =
            RegConn_Prepare(conn, "INSERT OR IGNORE INTO regkey(parent, name) VALUES(?1, ?2)");
        if (!insert)
            return SQLITE_ERROR;
        sqlite3_bind_int64(insert, 1, parent);
        sqlite3_bind_text(insert, 2, name, length, SQLITE_STATIC);
        int rc = sqlite3_step(insert);
        sqlite3_finalize(insert);
        if (rc != SQLITE_DONE)
            return rc;
    }
    sqlite3_stmt *select =
        RegConn_Prepare(conn, "SELECT id FROM regkey WHERE parent = ?1 AND name = ?2");
    if (!select)
        return SQLITE_ERROR;
    sqlite3_bind_int64(select, 1, parent);
    sqlite3_bind_text(select, 2, name, length, SQLITE_STATIC);
    int rc = sqlite3_step(select);
    if (rc == SQLITE_ROW)
        *id = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    return rc == SQLITE_ROW ? SQLITE_OK : rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
}

/* Resolves a key path below the root (components split at "\"), making missing keys when
 * create is 1. An empty path, an empty component or one over REG_KEY_PART_MAX characters is no
 * key (SQLITE_MISUSE, with the reason as the thread's cause). Codes as for RegKey_Child. */
static int RegKey_Resolve(RegConn *conn, const char *path, int create, sqlite3_int64 *id)
{
    sqlite3_int64 current = REG_ROOT_ID;
    const char *start = path;
    for (;;) {
        const char *end = strchr(start, '\\');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        if (length == 0 || length > REG_KEY_PART_MAX) {
            RegCause_Set(length ? "a part of the key name is longer than %d characters"
                                : "the key name has an empty part (at its start or end, or "
                                  "between two backslashes)",
                         REG_KEY_PART_MAX);
            return SQLITE_MISUSE;
        }
        int rc = RegKey_Child(conn, current, start, (int)length, create, &current);
        if (rc != SQLITE_OK)
            return rc;
        if (!end)
            break;
        start = end + 1;
    }
    *id = current;
    return SQLITE_OK;
}

uint32_t RegStore_BeginBatch(RegBatch **batch)
{
    if (!batch)
        return FLT_ERR_BADARG;
    *batch = nullptr;
    RegBatch *made = (RegBatch *)Mem_Alloc(sizeof(RegBatch));
    if (!made)
        return FLT_ERR_NOMEM;
    uint32_t result = RegConn_Open(&made->conn);
    if (result == FLT_OK && RegConn_Exec(made->conn, "BEGIN IMMEDIATE") != SQLITE_OK) {
        RegCause_FromDb(made->conn->db, made->conn->path);
        result = FLT_ERR_REGISTRY;
    }
    if (result == FLT_OK)
        made->conn->batchOpen = 1;
    if (result != FLT_OK) {
        RegConn_Release(made->conn);
        Mem_Free(made);
        return result == FLT_ERR_NOMEM ? FLT_ERR_NOMEM : FLT_ERR_REGISTRY;
    }
    *batch = made;
    return FLT_OK;
}

static uint32_t RegBackend_EndBatch(RegBatch *batch)
{
    if (!batch)
        return FLT_OK;
    uint32_t result = FLT_OK;
    /* A batch that lost a write is not made visible in part: the old state stays whole. */
    if (batch->conn->writeFailed || RegConn_Exec(batch->conn, "COMMIT") != SQLITE_OK) {
        if (!batch->conn->writeFailed)
            RegCause_FromDb(batch->conn->db, batch->conn->path);
        RegConn_Exec(batch->conn, "ROLLBACK");
        result = FLT_ERR_REGISTRY;
    }
    batch->conn->batchOpen = 0;
    batch->conn->writeFailed = 0;
    RegConn_Release(batch->conn);
    Mem_Free(batch);
    return result;
}

uint32_t RegStore_Open(RegKey **place, const char *path)
{
    return RegStore_OpenIn(nullptr, place, path);
}

uint32_t RegStore_OpenIn(RegBatch *batch, RegKey **place, const char *path)
{
    if (!place)
        return FLT_ERR_BADARG;
    *place = nullptr;
    if (!path)
        return FLT_ERR_REGCREATE;
    RegKey *key = (RegKey *)Mem_AllocZero(sizeof(RegKey));
    if (!key)
        return FLT_ERR_NOMEM;
    uint32_t result = RegConn_For(batch, &key->conn);
    if (result != FLT_OK) {
        Mem_Free(key);
        return result;
    }
    /* A key path is made whole or not at all: on its own in a transaction of its own, in a
     * batch under a savepoint. */
    int rc = RegConn_Exec(key->conn, batch ? "SAVEPOINT regopen" : "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
        rc = RegKey_Resolve(key->conn, path, 1, &key->id);
        const char *end =
            batch ? (rc == SQLITE_OK ? "RELEASE regopen" : "ROLLBACK TO regopen; RELEASE regopen")
                  : (rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
        if (RegConn_Exec(key->conn, end) != SQLITE_OK && rc == SQLITE_OK)
            rc = SQLITE_ERROR;
    }
    if (rc != SQLITE_OK) {
        if (rc != SQLITE_MISUSE)
            RegCause_FromDb(key->conn->db, key->conn->path);
        RegConn_Release(key->conn);
        Mem_Free(key);
        return FLT_ERR_REGCREATE;
    }
    *place = key;
    return FLT_OK;
}

uint32_t RegStore_BeginRead(RegKey *key, const char *path)
{
    if (!key || !key->conn || !path || key->reading)
        return FLT_ERR_BADARG;
    /* Inside a batch the batch's own transaction already keeps every read consistent. */
    if (!sqlite3_get_autocommit(key->conn->db))
        return FLT_OK;
    if (RegConn_Exec(key->conn, "BEGIN") != SQLITE_OK) {
        RegCause_FromDb(key->conn->db, key->conn->path);
        return FLT_ERR_REGISTRY;
    }
    /* The first read fixes what the whole read sees; the key found then is the one to read. A
     * key deleted meanwhile stays the old one, which reads as gone. */
    sqlite3_int64 id = 0;
    int rc = RegKey_Resolve(key->conn, path, 0, &id);
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) {
        if (rc != SQLITE_MISUSE)
            RegCause_FromDb(key->conn->db, key->conn->path);
        RegConn_Exec(key->conn, "ROLLBACK");
        return FLT_ERR_REGISTRY;
    }
    if (rc == SQLITE_OK && id != key->id) {
        key->id = id;
        key->nextIndex = 0;
    }
    key->reading = 1;
    return FLT_OK;
}

void RegStore_EndRead(RegKey *key)
{
    if (key && key->reading) {
        RegConn_Exec(key->conn, "COMMIT");
        key->reading = 0;
    }
}

uint32_t RegStore_Close(RegKey *key)
{
    if (key) {
        RegStore_EndRead(key);
        RegConn_Release(key->conn);
        Mem_Free(key);
    }
    return FLT_OK;
}

uint32_t RegStore_QueryMaxDataSize(RegKey *key, uint32_t *size)
{
    if (!key || !key->conn || !size)
        return FLT_ERR_BADARG;
    sqlite3_stmt *stmt = RegConn_Prepare(
        key->conn, "SELECT EXISTS(SELECT 1 FROM regkey WHERE id = ?1),"
                   " (SELECT coalesce(max(length(data)), 0) FROM regvalue WHERE key = ?1)");
    if (!stmt)
        return FLT_ERR_REGISTRY;
    sqlite3_bind_int64(stmt, 1, key->id);
    uint32_t result = FLT_ERR_REGISTRY;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0)) {
        *size = (uint32_t)sqlite3_column_int64(stmt, 1);
        result = FLT_OK;
    }
    sqlite3_finalize(stmt);
    return result;
}

uint32_t RegStore_EnumValue(RegKey *key, uint32_t index, char *name, uint32_t nameSize,
                            unsigned char *data, uint32_t dataSize, uint32_t *dataLength)
{
    if (!key || !key->conn || !name || !data)
        return FLT_ERR_BADARG;
    /* A walk from 0 upwards reads on after the previous value; any other index counts. */
    int following = index != 0 && index == key->nextIndex;
    sqlite3_stmt *stmt = RegConn_Prepare(
        key->conn, following ? "SELECT id, name, data FROM regvalue WHERE key = ?1 AND id > ?2"
                               " ORDER BY id LIMIT 1"
                             : "SELECT id, name, data FROM regvalue WHERE key = ?1 ORDER BY id"
                               " LIMIT 1 OFFSET ?2");
    if (!stmt)
        return FLT_ERR_REGISTRY;
    sqlite3_bind_int64(stmt, 1, key->id);
    sqlite3_bind_int64(stmt, 2, following ? key->lastValueId : (sqlite3_int64)index);
    uint32_t result = FLT_ERR_REGISTRY;
    key->nextIndex = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char *valueName = sqlite3_column_text(stmt, 1);
        size_t nameLength = (size_t)sqlite3_column_bytes(stmt, 1);
        const void *valueData = sqlite3_column_blob(stmt, 2);
        size_t length = (size_t)sqlite3_column_bytes(stmt, 2);
        if (valueName && nameLength < nameSize && length <= dataSize) {
            memcpy(name, valueName, nameLength + 1);
            if (length)
                memcpy(data, valueData, length);
            if (dataLength)
                *dataLength = (uint32_t)length;
            key->nextIndex = index + 1;
            key->lastValueId = sqlite3_column_int64(stmt, 0);
            result = FLT_OK;
        }
    }
    sqlite3_finalize(stmt);
    return result;
}

static uint32_t RegBackend_SetValue(RegKey *key, const char *name, const void *data, int kind)
{
    if (!key || !key->conn || !name || !data || (kind != REGVAL_TEXT && kind != REGVAL_DWORD))
        return FLT_ERR_BADARG;
    unsigned char word[4];
    const void *bytes = data;
    int length = 4;
    int type = REG_TYPE_DWORD;
    if (kind == REGVAL_DWORD) {
        uint32_t value = *(const uint32_t *)data;
        for (int i = 0; i < 4; i++)
            word[i] = (unsigned char)(value >> (8 * i));
        bytes = word;
    } else {
        size_t textLength = strlen((const char *)data);
        if (textLength >= (size_t)INT32_MAX)
            return FLT_OK; /* more than a value can hold: not written, as a failed write */
        length = (int)textLength + 1;
        type = REG_TYPE_SZ;
    }
    sqlite3_stmt *stmt = RegConn_Prepare(
        key->conn, length == 1
                       ? "DELETE FROM regvalue WHERE key = ?1 AND name = ?2"
                       : "INSERT INTO regvalue(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                         " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type,"
                         " data = excluded.data");
    /* A batch that SQLite rolled back on a failure (a full disk) takes no more writes: each
     * would land on its own. */
    int failed = !stmt || (key->conn->batchOpen && sqlite3_get_autocommit(key->conn->db));
    if (!failed) {
        sqlite3_bind_int64(stmt, 1, key->id);
        sqlite3_bind_text(stmt, 2, name, -1, SQLITE_STATIC);
        if (length > 1) {
            sqlite3_bind_int(stmt, 3, type);
            sqlite3_bind_blob(stmt, 4, bytes, length, SQLITE_STATIC);
        }
        failed = sqlite3_step(stmt) != SQLITE_DONE;
    }
    if (failed && !key->conn->writeFailed)
        RegCause_FromDb(key->conn->db, key->conn->path);
    if (failed && key->conn->batchOpen)
        key->conn->writeFailed = 1;
    sqlite3_finalize(stmt);
    return FLT_OK;
}

/* Deletes the key with the id and everything below it: the values first, then the keys. */
static int RegKey_DeleteBelow(RegConn *conn, sqlite3_int64 id)
{
    static const char *const steps[] = {
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
        " SELECT regkey.id FROM regkey JOIN tree ON regkey.parent = tree.id)"
        " DELETE FROM regvalue WHERE key IN tree",
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
        " SELECT regkey.id FROM regkey JOIN tree ON regkey.parent = tree.id)"
        " DELETE FROM regkey WHERE id IN tree",
    };
    for (const char *sql : steps) {
        sqlite3_stmt *stmt = RegConn_Prepare(conn, sql);
        if (!stmt)
            return SQLITE_ERROR;
        sqlite3_bind_int64(stmt, 1, id);
        int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_OK;
}

static uint32_t RegBackend_DeleteTree(RegBatch *batch, const char *path)
{
    if (!path)
        return SQLITE_MISUSE;
    RegConn *conn = nullptr;
    if (RegConn_For(batch, &conn) != FLT_OK)
        return SQLITE_CANTOPEN;
    int rc = batch ? SQLITE_OK : RegConn_Exec(conn, "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
        sqlite3_int64 id = 0;
        rc = RegKey_Resolve(conn, path, 0, &id);
        if (rc == SQLITE_OK)
            rc = RegKey_DeleteBelow(conn, id);
        else if (rc == SQLITE_NOTFOUND)
            rc = SQLITE_OK;
        if (rc != SQLITE_OK && rc != SQLITE_MISUSE)
            RegCause_FromDb(conn->db, conn->path);
        if (rc != SQLITE_OK && batch)
            conn->writeFailed = 1;
        if (!batch && RegConn_Exec(conn, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK") != SQLITE_OK &&
            rc == SQLITE_OK)
            rc = SQLITE_ERROR;
    }
    RegConn_Release(conn);
    return (uint32_t)rc;
}

const RegMethods RegBackend_Methods = {RegBackend_SetValue, RegBackend_DeleteTree,
                                       RegBackend_EndBatch};

/* Opens the existing database, creating nothing, into *place. FLT_OK; FLT_ERR_NOTFOUND when
 * there is no database; FLT_ERR_REGISTRY when it cannot be opened; FLT_ERR_NOMEM. */
static uint32_t RegConn_OpenExisting(RegConn **place)
{
    *place = nullptr;
    char *path = nullptr;
    uint32_t result = RegDb_PathMade(&path, 0);
    if (result != FLT_OK)
        return result == FLT_ERR_NOMEM ? result : FLT_ERR_NOTFOUND;
    struct stat st;
    if (stat(path, &st) != 0) {
        int missing = errno == ENOENT || errno == ENOTDIR;
        if (!missing)
            RegCause_FromPlace(nullptr, path);
        Mem_Free(path);
        return missing ? FLT_ERR_NOTFOUND : FLT_ERR_REGISTRY;
    }
    RegConn *conn = (RegConn *)Mem_AllocZero(sizeof(RegConn));
    if (!conn) {
        Mem_Free(path);
        return FLT_ERR_NOMEM;
    }
    conn->path = path;
    int rc = sqlite3_open_v2(path, &conn->db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_busy_timeout(conn->db, REG_BUSY_TIMEOUT_MS);
    if (rc != SQLITE_OK)
        RegCause_FromPlace(conn->db, path);
    if (rc != SQLITE_OK || RegDb_IsForeign(conn->db, path)) {
        sqlite3_close(conn->db);
        Mem_Free(conn->path);
        Mem_Free(conn);
        return FLT_ERR_REGISTRY;
    }
    conn->refs = 1;
    *place = conn;
    return FLT_OK;
}

/* Resolves path (none or empty: the root) in the existing database without making keys.
 * FLT_OK with the id, FLT_ERR_NOTFOUND, FLT_ERR_REGISTRY or FLT_ERR_NOMEM; *conn is released
 * by the caller when set. */
static uint32_t RegKey_FindExisting(const char *path, RegConn **conn, sqlite3_int64 *id)
{
    uint32_t result = RegConn_OpenExisting(conn);
    if (result != FLT_OK)
        return result;
    *id = REG_ROOT_ID;
    if (!path || !path[0])
        return FLT_OK;
    int rc = RegKey_Resolve(*conn, path, 0, id);
    if (rc == SQLITE_OK)
        return FLT_OK;
    if (rc == SQLITE_NOTFOUND || rc == SQLITE_MISUSE)
        return FLT_ERR_NOTFOUND;
    RegCause_FromPlace((*conn)->db, (*conn)->path);
    return FLT_ERR_REGISTRY;
}

uint32_t RegStore_KeyExists(const char *path)
{
    if (!path || !path[0])
        return FLT_ERR_NOTFOUND;
    RegConn *conn = nullptr;
    sqlite3_int64 id = 0;
    uint32_t result = RegKey_FindExisting(path, &conn, &id);
    RegConn_Release(conn);
    return result;
}

uint32_t RegStore_EnumKey(const char *path, uint32_t index, char *name, uint32_t nameSize)
{
    if (!name || nameSize == 0)
        return FLT_ERR_BADARG;
    name[0] = '\0';
    RegConn *conn = nullptr;
    sqlite3_int64 id = 0;
    uint32_t result = RegKey_FindExisting(path, &conn, &id);
    if (result == FLT_OK) {
        sqlite3_stmt *stmt = RegConn_Prepare(
            conn, "SELECT name FROM regkey WHERE parent = ?1 AND id != ?1 ORDER BY id "
                  "LIMIT 1 OFFSET ?2");
        int rc = SQLITE_ERROR;
        if (stmt) {
            sqlite3_bind_int64(stmt, 1, id);
            sqlite3_bind_int64(stmt, 2, (sqlite3_int64)index);
            rc = sqlite3_step(stmt);
        }
        if (rc == SQLITE_ROW) {
            const char *text = (const char *)sqlite3_column_text(stmt, 0);
            size_t length = text ? strlen(text) : 0;
            if (length < nameSize)
                memcpy(name, text ? text : "", length + 1);
            else
                result = FLT_ERR_REGISTRY;
        } else {
            result = rc == SQLITE_DONE ? FLT_ERR_NOTFOUND : FLT_ERR_REGISTRY;
        }
        sqlite3_finalize(stmt);
    }
    RegConn_Release(conn);
    return result;
}

uint32_t RegStore_Location(char *buf, uint32_t size)
{
    char *path = nullptr;
    uint32_t result = RegDb_PathMade(&path, 0);
    if (result != FLT_OK)
        return result;
    size_t length = strlen(path);
    if (length < size)
        memcpy(buf, path, length + 1);
    else
        result = FLT_ERR_REGISTRY;
    Mem_Free(path);
    return result;
}
