/* The platform half of the file services, private to src/base: what differs between the
 * native C library and the Windows C runtime. file.cpp builds the portable services on it. */
#ifndef RULESIFT_FILE_PLATFORM_H
#define RULESIFT_FILE_PLATFORM_H

#include <stdio.h>

/* The file that writing to path replaces: path itself, or with symbolic links followed the file
 * they point to (which need not exist). A heap string (Mem_*), or none when memory runs out. */
char *FilePlatform_ResolveTarget(const char *path);

/* 1 when target exists (as anything), else 0. */
int FilePlatform_Exists(const char *target);

/* 1 when target is a folder. */
int FilePlatform_IsFolder(const char *target);

/* 1 when the existing target is a plain file (not a pipe, a device, ...). */
int FilePlatform_IsRegular(const char *target);

/* 1 when the existing target may be written. */
int FilePlatform_Writable(const char *target);

/* Creates the file name, which must not exist yet, and opens it for binary writing. It gets the
 * permission bits of target when that exists (natively also its owner, when allowed), else
 * those a newly created file gets. None when it cannot be created; *taken is then 1 when a file
 * of that name exists already. */
FILE *FilePlatform_CreateNew(const char *name, const char *target, int *taken);

/* A number that differs between processes, for names of temporary files. */
unsigned FilePlatform_ProcessTag(void);

/* Removes the file name; failures are ignored. */
void FilePlatform_Remove(const char *name);

/* Flushes the stream's buffers and the file's data to the disk (a pipe or a device, which
 * has no data to sync, only its buffers). 1 on success. */
int FilePlatform_Sync(FILE *stream);

/* Renames temp over target (replacing it) and makes the rename durable. 1 on success. */
int FilePlatform_Rename(const char *temp, const char *target);

#endif /* RULESIFT_FILE_PLATFORM_H */
