/* Base services every area of the library uses: the one allocator (whose methods a test may
 * replace) and the reusable buffer, the text helpers, file status and atomic file replacement
 * (whose steps a test may replace). Nothing here knows about filter lists. */
#ifndef RULESIFT_BASE_H
#define RULESIFT_BASE_H

#include <stddef.h>
#include <stdint.h>

/* ---- Memory ------------------------------------------------------------------------------ */

/* Allocates size bytes (size 0 counts as 1) through the allocator's methods. Returns none when
 * memory runs out. Every block of the library comes from here. */
void *Mem_Alloc(size_t size);

/* As Mem_Alloc, with the block filled with zero bytes. */
void *Mem_AllocZero(size_t size);

/* Releases a block from Mem_Alloc; none is ignored. */
void Mem_Free(void *block);

/* A heap copy of text; none when text is none or memory runs out. */
char *Mem_StrDup(const char *text);

/* A heap copy of the first length bytes of text, terminated; none when memory runs out. */
char *Mem_StrDupLen(const char *text, size_t length);

/* A reusable buffer: its bytes stay allocated from use to use and grow on demand (Mem_*).
 * All zero is an empty buffer; Buffer_Release frees it. */
struct Buffer {
    char *bytes; /* owned; none until the first Buffer_Reserve */
    size_t size; /* bytes allocated */
};

/* Makes buffer hold at least need bytes, keeping its contents: a larger need grows it to need
 * or twice its size, whichever is more; a smaller one keeps it as it is. 0, or -1 when memory
 * runs out (the buffer then stays as it was). */
int Buffer_Reserve(Buffer *buffer, size_t need);

/* Frees the buffer's bytes; it is empty again. */
void Buffer_Release(Buffer *buffer);

/* The allocator's methods; the library's own are malloc and free. */
struct MemMethods {
    void *(*alloc)(size_t size);  /* a block of size bytes (never 0), or none */
    void (*release)(void *block); /* releases a block from alloc (never none) */
};

/* Installs methods (none: the library's own) and returns those replaced. For tests, which
 * install theirs before the library allocates anything. */
const MemMethods *Mem_SetMethods(const MemMethods *methods);

/* ---- Text helpers (ASCII case only; bytes >= 0x80 compare exactly) ------------------------ */

/* Every byte's ASCII lower case; bytes outside A-Z map to themselves. */
extern const unsigned char TEXT_FOLD[256];

/* 1 when both texts are absent, an absent and an empty text, or the same bytes; else 0. */
int Text_Equal(const char *a, const char *b);

/* 1 when the count bytes at a and b are equal ignoring case. Stops at the first difference, so
 * a text shorter than count (its terminator differs) is never read past. */
int Text_EqualNoCase(const char *a, const char *b, size_t count);

/* Trims leading and trailing spaces and tabs in place; returns text (none for none). */
char *Text_Trim(char *text);

/* Copies source into dest: at most size-1 bytes when size > 0, unbounded when size <= 0; always
 * terminated. Source none gives "". Returns dest (none when dest is none). */
char *Text_CopyBounded(char *dest, const char *source, int32_t size);

/* 1 when text holds nothing but spaces and tabs (also when it is empty or none): the test
 * "empty after trimming" without writing the text. */
int Text_IsBlank(const char *text);

/* ---- Files ------------------------------------------------------------------------------- */

/* Results of the file services. */
#define FILE_OK         0 /* success */
#define FILE_ERR_NOMEM  1 /* memory ran out */
#define FILE_ERR_DENIED 2 /* the file exists and may not be written; it was left as it was */
#define FILE_ERR_IO     3 /* the file could not be created, written, flushed or put in place */

/* Reads the status of the file at path: its modification time in seconds (the file-status
 * call's time, cut to 32 bits) into *time and its size in bytes (cut to 32 bits) into *size.
 * Returns 1 on success; 0 when the status cannot be read (path none or empty, the file is
 * missing, ...), with both set to 0. time and size may be none. */
int File_GetStatus(const char *path, int32_t *time, int32_t *size);

/* Results of File_TestReadWrite. */
#define FILE_RW_OK      0 /* the file exists and may be read and written */
#define FILE_RW_MISSING 1 /* no file of that name exists */
#define FILE_RW_DENIED  2 /* any other failure of the access test (read-only, no access, ...) */

/* The access test for reading and writing (access mode 6) of the file at path; none or empty
 * counts as missing. */
int File_TestReadWrite(const char *path);

/* An atomic replacement of one file in progress. The new contents go to a temporary file in the
 * target's folder; FileReplace_Finish flushes it to disk and renames it over the target, so the
 * target holds either its old contents or the whole new ones, also after a crash. Only a
 * target that is no plain file (a pipe, a device), or one whose folder takes no new file while
 * the file itself may be written, is written in place, without that promise. Plain struct
 * owned by the caller; the fields are the writer's own. */
struct FileReplace {
    char *targetPath; /* the file replaced: the path with symbolic links followed (owned) */
    char *tempPath;   /* the temporary file, or none when the target is written in place
                         (owned) */
    void *stream;     /* the open output stream (a FILE) */
    int failed;       /* a write failed; Finish will discard the new contents */
};

/* Starts replacing the file at path; a missing file is created, a symbolic link replaces the
 * file it points to, and the new file keeps the old one's permission bits (natively also its
 * owner, where allowed). FILE_OK, or FILE_ERR_DENIED (the file is read-only: nothing was
 * touched), FILE_ERR_IO (path none or empty, a folder, or no file can be created there),
 * FILE_ERR_NOMEM; after a failure there is nothing to finish or abort. */
int FileReplace_Begin(FileReplace *replace, const char *path);

/* Appends size bytes to the new contents through one write of the file methods. FILE_OK or
 * FILE_ERR_IO; after a failure further writes do nothing and fail. */
int FileReplace_Write(FileReplace *replace, const void *data, size_t size);

/* Flushes the new contents to disk and puts them in place of the target, releasing everything.
 * FILE_OK; FILE_ERR_IO when a write had failed or flushing, syncing or renaming fails: then
 * the temporary file is removed and the target holds its old contents. */
int FileReplace_Finish(FileReplace *replace);

/* Discards the new contents, leaving the target as it was, and releases everything. */
void FileReplace_Abort(FileReplace *replace);

/* The steps of a replacement that a full disk or a crash can interrupt: a write, the flush to
 * disk and the rename. The library's own are the C library's and the platform's; a test
 * replaces them to make a write fail part-way or to end the process between the steps. */
struct FileMethods {
    size_t (*write)(const void *data, size_t size, void *stream); /* bytes written (a FILE) */
    int (*sync)(void *stream); /* flushes buffers and data to the disk; 1 on success */
    int (*rename)(const char *temp, const char *target); /* durable rename; 1 on success */
};

/* Installs methods (none: the library's own) and returns those replaced. For tests. */
const FileMethods *File_SetMethods(const FileMethods *methods);

#endif /* RULESIFT_BASE_H */
