/* The registry layer on Windows: the list's key below HKEY_CURRENT_USER through advapi32.
 * The registry has no transactions, so a batch is always none and each write lands at once,
 * and a read sees each value as it is when it is read. */
#include "registry.h"
#include "regstore_backend.h"

#include "base/base.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Size of the sub-key name buffer of the tree deletion. */
#define REG_SUBKEY_NAME_MAX 256

/* Room for the cause of a failure: the system's message for its error code. */
#define REG_CAUSE_SIZE 512

/* The cause of the calling thread's last failure (RegStore_LastCause). */
static thread_local char regCause[REG_CAUSE_SIZE];

/* Sets the thread's cause to the system's message for the error code. */
static void RegCause_FromError(LONG error)
{
    int length = snprintf(regCause, sizeof(regCause), "Windows error %ld: ", (long)error);
    if (length < 0 || (size_t)length >= sizeof(regCause))
        return;
    DWORD made = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                (DWORD)error, 0, regCause + length,
                                (DWORD)(sizeof(regCause) - (size_t)length), nullptr);
    /* The message ends in a line break, which a one-line cause does without. */
    while (made > 0 && (regCause[length + made - 1] == '\n' ||
                        regCause[length + made - 1] == '\r' || regCause[length + made - 1] == '.'))
        regCause[length + --made] = '\0';
}

const char *RegStore_LastCause(void)
{
    return regCause;
}

struct RegKey {
    HKEY handle; /* open with KEY_ALL_ACCESS; none once closed */
};

uint32_t RegStore_BeginBatch(RegBatch **batch)
{
    if (!batch)
        return FLT_ERR_BADARG;
    *batch = nullptr;
    return FLT_OK;
}

static uint32_t RegBackend_EndBatch(RegBatch *batch)
{
    return FLT_OK;
}

uint32_t RegStore_Open(RegKey **place, const char *path)
{
    if (!place)
        return FLT_ERR_BADARG;
    *place = nullptr;
    if (!path)
        return FLT_ERR_REGCREATE;
    RegKey *key = (RegKey *)Mem_Alloc(sizeof(RegKey));
    if (!key)
        return FLT_ERR_NOMEM;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key->handle, nullptr);
    if (rc != ERROR_SUCCESS) {
        RegCause_FromError(rc);
        Mem_Free(key);
        return FLT_ERR_REGCREATE;
    }
    *place = key;
    return FLT_OK;
}

uint32_t RegStore_OpenIn(RegBatch *batch, RegKey **place, const char *path)
{
    return RegStore_Open(place, path);
}

uint32_t RegStore_BeginRead(RegKey *key, const char *path)
{
    return key && key->handle && path ? FLT_OK : FLT_ERR_BADARG;
}

void RegStore_EndRead(RegKey *key) {}

uint32_t RegStore_Close(RegKey *key)
{
    if (key) {
        if (key->handle)
            RegCloseKey(key->handle);
        Mem_Free(key);
    }
    return FLT_OK;
}

uint32_t RegStore_QueryMaxDataSize(RegKey *key, uint32_t *size)
{
    if (!key || !key->handle || !size)
        return FLT_ERR_BADARG;
    DWORD longest = 0;
    if (RegQueryInfoKeyA(key->handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &longest, nullptr, nullptr) != ERROR_SUCCESS)
        return FLT_ERR_REGISTRY;
    *size = longest;
    return FLT_OK;
}

uint32_t RegStore_EnumValue(RegKey *key, uint32_t index, char *name, uint32_t nameSize,
                            unsigned char *data, uint32_t dataSize, uint32_t *dataLength)
{
    if (!key || !key->handle || !name || !data)
        return FLT_ERR_BADARG;
    DWORD nameLength = nameSize;
    DWORD length = dataSize;
    if (RegEnumValueA(key->handle, index, name, &nameLength, nullptr, nullptr, data, &length) !=
        ERROR_SUCCESS)
        return FLT_ERR_REGISTRY;
    if (dataLength)
        *dataLength = length;
    return FLT_OK;
}

static uint32_t RegBackend_SetValue(RegKey *key, const char *name, const void *data, int kind)
{
    if (!key || !key->handle || !name || !data || (kind != REGVAL_TEXT && kind != REGVAL_DWORD))
        return FLT_ERR_BADARG;
    if (kind == REGVAL_DWORD) {
        RegSetValueExA(key->handle, name, 0, REG_DWORD, (const BYTE *)data, 4);
        return FLT_OK;
    }
    const char *text = (const char *)data;
    size_t length = strlen(text);
    if (length == 0)
        RegDeleteValueA(key->handle, name);
    else if (length < 0xFFFFFFFFu)
        RegSetValueExA(key->handle, name, 0, REG_SZ, (const BYTE *)text, (DWORD)(length + 1));
    return FLT_OK;
}

/* Deletes parent\path with everything below it, deepest first. A key that does not exist is
 * success (0); otherwise the first failure's Windows error code. */
static LONG RegStore_DeleteBelow(HKEY parent, const char *path)
{
    HKEY key;
    LONG rc = RegOpenKeyExA(parent, path, 0, KEY_ALL_ACCESS, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    for (;;) {
        /* Index 0 each time: every deletion moves the remaining sub-keys up. */
        char name[REG_SUBKEY_NAME_MAX];
        DWORD nameLength = sizeof(name);
        rc = RegEnumKeyExA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            RegCloseKey(key);
            return RegDeleteKeyA(parent, path);
        }
        if (rc == ERROR_SUCCESS)
            rc = RegStore_DeleteBelow(key, name);
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
    }
}

static uint32_t RegBackend_DeleteTree(RegBatch *batch, const char *path)
{
    /* An empty path would name HKEY_CURRENT_USER itself. */
    if (!path || !path[0])
        return ERROR_INVALID_PARAMETER;
    return (uint32_t)RegStore_DeleteBelow(HKEY_CURRENT_USER, path);
}

const RegMethods RegBackend_Methods = {RegBackend_SetValue, RegBackend_DeleteTree,
                                       RegBackend_EndBatch};

uint32_t RegStore_KeyExists(const char *path)
{
    if (!path || !path[0])
        return FLT_ERR_NOTFOUND;
    HKEY key;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(key);
        return FLT_OK;
    }
    return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND ? FLT_ERR_NOTFOUND
                                                                    : FLT_ERR_REGISTRY;
}

uint32_t RegStore_EnumKey(const char *path, uint32_t index, char *name, uint32_t nameSize)
{
    if (!name || nameSize == 0)
        return FLT_ERR_BADARG;
    name[0] = '\0';
    HKEY key = HKEY_CURRENT_USER;
    if (path && path[0]) {
        LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS)
            return rc == ERROR_FILE_NOT_FOUND ? FLT_ERR_NOTFOUND : FLT_ERR_REGISTRY;
    }
    DWORD length = nameSize;
    LONG rc = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (key != HKEY_CURRENT_USER)
        RegCloseKey(key);
    if (rc == ERROR_SUCCESS)
        return FLT_OK;
    name[0] = '\0';
    return rc == ERROR_NO_MORE_ITEMS ? FLT_ERR_NOTFOUND : FLT_ERR_REGISTRY;
}

uint32_t RegStore_Location(char *buf, uint32_t size)
{
    static const char where[] = "HKEY_CURRENT_USER";
    if (!buf || size < sizeof where)
        return FLT_ERR_REGISTRY;
    memcpy(buf, where, sizeof where);
    return FLT_OK;
}
