/* Display texts of the dialogs: field, condition and action words as the Filters list view and
 * the Edit Filter combos show them, and the account name in a dialog title. Platform-free: the
 * strings come through Dlg_LoadString. */
#include "dialogs.h"

#include "../../res/resource.h"

#include <string.h>

/* Appends text to the len characters in buf (DLG_TEXT_SIZE bytes) as far as room is left;
 * returns the new length. */
static int AppendBounded(char *buf, int len, const char *text)
{
    while (*text && len < DLG_TEXT_SIZE - 1)
        buf[len++] = *text++;
    buf[len] = '\0';
    return len;
}

uint32_t Dlg_FieldText(uint32_t field, char *buf)
{
    buf[0] = '\0';
    if (field >= FIELD_TO && field <= FIELD_MESSAGE)
        Dlg_LoadString(IDS_FIELD_BASE + field, buf, DLG_TEXT_SIZE);
    return 0;
}

uint32_t Dlg_ConditionText(uint32_t condition, char *buf)
{
    buf[0] = '\0';
    if (condition >= COND_CONTAINS && condition <= COND_CONTAINS_ALL)
        Dlg_LoadString(IDS_CONDITION_BASE + condition, buf, DLG_TEXT_SIZE);
    return 0;
}

uint32_t Dlg_ActionText(uint32_t actions, char *buf)
{
    /* The order of the parts is fixed and is not the order of the bit values. */
    static const struct {
        uint32_t bit;
        uint32_t id;
    } parts[] = {
        {ACT_NO_NOTIFY, IDS_ACTION_IGNORE},    {ACT_SHOW, IDS_ACTION_SHOW},
        {ACT_SAVE, IDS_ACTION_SAVE},           {ACT_DELETE, IDS_ACTION_DELETE},
        {ACT_RETURN_ERROR, IDS_ACTION_RETURN},
    };
    buf[0] = '\0';
    if (actions == 0) {
        Dlg_LoadString(IDS_ACTION_NONE, buf, DLG_TEXT_SIZE);
        return 0;
    }
    if (actions == ACT_NO_ACTION) {
        Dlg_LoadString(IDS_ACTION_NO_ACTION, buf, DLG_TEXT_SIZE);
        return 0;
    }
    int len = 0;
    int shown = 0;
    for (const auto &part : parts) {
        if (!(actions & part.bit))
            continue;
        if (shown++)
            len = AppendBounded(buf, len, " & ");
        len += Dlg_LoadString(part.id, buf + len, DLG_TEXT_SIZE - len);
    }
    return 0;
}

void Dlg_AppendAccountName(char *title, const char *name)
{
    if (!name)
        return;
    int len = (int)strnlen(title, DLG_TEXT_SIZE - 1);
    len = AppendBounded(title, len, " : ");
    AppendBounded(title, len, name);
}
