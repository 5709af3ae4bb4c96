/* The portable half of the file services: atomic replacement of a file (temporary file in the
 * same folder, flushed, renamed over the target), its steps taken through a table of methods
 * that tests may replace. */
#include "base.h"
#include "file_platform.h"

#include <stdio.h>
#include <string.h>

static size_t File_LibraryWrite(const void *data, size_t size, void *stream)
{
    return fwrite(data, 1, size, (FILE *)stream);
}

static int File_LibrarySync(void *stream)
{
    return FilePlatform_Sync((FILE *)stream);
}

static const FileMethods libraryMethods = {File_LibraryWrite, File_LibrarySync,
                                           FilePlatform_Rename};
static const FileMethods *methods = &libraryMethods;

const FileMethods *File_SetMethods(const FileMethods *replacement)
{
    const FileMethods *replaced = methods;
    methods = replacement ? replacement : &libraryMethods;
    return replaced;
}

/* Creates the temporary file beside target: target's name followed by ".~" and eight hex
 * digits. FILE_OK with the stream and the name in replace, FILE_ERR_IO or FILE_ERR_NOMEM. */
static int FileReplace_CreateTemp(FileReplace *replace)
{
    static unsigned serial;
    static const char digits[] = "0123456789abcdef";
    size_t length = strlen(replace->targetPath);
    char *name = (char *)Mem_Alloc(length + 11);
    if (!name)
        return FILE_ERR_NOMEM;
    memcpy(name, replace->targetPath, length);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned tag = FilePlatform_ProcessTag() * 2654435761u + serial++;
        char *p = name + length;
        *p++ = '.';
        *p++ = '~';
        for (int shift = 28; shift >= 0; shift -= 4)
            *p++ = digits[(tag >> shift) & 0xF];
        *p = '\0';
        int taken;
        FILE *stream = FilePlatform_CreateNew(name, replace->targetPath, &taken);
        if (stream) {
            replace->tempPath = name;
            replace->stream = stream;
            return FILE_OK;
        }
        if (!taken)
            break;
    }
    Mem_Free(name);
    return FILE_ERR_IO;
}

int FileReplace_Begin(FileReplace *replace, const char *path)
{
    memset(replace, 0, sizeof *replace);
    if (!path || !path[0])
        return FILE_ERR_IO;
    replace->targetPath = FilePlatform_ResolveTarget(path);
    if (!replace->targetPath)
        return FILE_ERR_NOMEM;
    int exists = FilePlatform_Exists(replace->targetPath);
    int result = FILE_OK;
    int inPlace = 0;
    if (exists && FilePlatform_IsFolder(replace->targetPath)) {
        result = FILE_ERR_IO;
    } else if (exists && !FilePlatform_Writable(replace->targetPath)) {
        result = FILE_ERR_DENIED;
    } else if (exists && !FilePlatform_IsRegular(replace->targetPath)) {
        /* A pipe or a device takes the bytes; renaming over it would put a plain file there. */
        inPlace = 1;
    } else {
        result = FileReplace_CreateTemp(replace);
        /* The folder takes no new file but the file itself may be written: rewrite it in
         * place, as the only way to store the list there at all. */
        inPlace = result == FILE_ERR_IO && exists;
    }
    if (inPlace) {
        replace->stream = fopen(replace->targetPath, "wb");
        result = replace->stream ? FILE_OK : FILE_ERR_IO;
    }
    if (result != FILE_OK) {
        Mem_Free(replace->targetPath);
        replace->targetPath = nullptr;
    }
    return result;
}

int FileReplace_Write(FileReplace *replace, const void *data, size_t size)
{
    if (replace->failed)
        return FILE_ERR_IO;
    if (methods->write(data, size, replace->stream) != size)
        replace->failed = 1;
    return replace->failed ? FILE_ERR_IO : FILE_OK;
}

/* Releases what the replacement holds. */
static void FileReplace_Release(FileReplace *replace)
{
    Mem_Free(replace->targetPath);
    Mem_Free(replace->tempPath);
    memset(replace, 0, sizeof *replace);
}

int FileReplace_Finish(FileReplace *replace)
{
    FILE *stream = (FILE *)replace->stream;
    int ok = !replace->failed && methods->sync(stream);
    ok = fclose(stream) == 0 && ok;
    if (replace->tempPath) {
        ok = ok && methods->rename(replace->tempPath, replace->targetPath);
        if (!ok)
            FilePlatform_Remove(replace->tempPath);
    }
    FileReplace_Release(replace);
    return ok ? FILE_OK : FILE_ERR_IO;
}

void FileReplace_Abort(FileReplace *replace)
{
    fclose((FILE *)replace->stream);
    if (replace->tempPath)
        FilePlatform_Remove(replace->tempPath);
    FileReplace_Release(replace);
}
