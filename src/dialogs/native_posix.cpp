/* The dialogs on the native target, which has no windowing platform: the string table is
 * compiled in from the same source as the Windows resources, and no dialog can be created. */
#include "dialogs.h"

#include "../../res/resource.h"

#include <string.h>

/* The string table, as strings.inc lists it. */
static const struct {
    uint32_t id;
    const char *text;
} stringTable[] = {
#define RULESIFT_STRING(id, text) {id, text},
#include "../../res/strings.inc"
#undef RULESIFT_STRING
};

int Dlg_LoadString(uint32_t id, char *buf, int size)
{
    buf[0] = '\0';
    for (const auto &entry : stringTable) {
        if (entry.id != id)
            continue;
        int len = (int)strnlen(entry.text, (size_t)(size - 1));
        memcpy(buf, entry.text, (size_t)len);
        buf[len] = '\0';
        return len;
    }
    return 0;
}

intptr_t FiltersDlg_Show(void *owner, FilterList *list)
{
    return DLG_RESULT_FAILED;
}

intptr_t AddFilterDlg_Show(void *owner, FilterList *list, const char *fromText, const char *toText,
                           const char *subjectText)
{
    return DLG_RESULT_FAILED;
}
