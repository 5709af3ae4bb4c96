// Display texts of fields, conditions and action words: the dialogs' own texts, from the string
// table the library carries.
#include "cli.h"

#ifndef RULESIFT_CLI_EXPORTS_ONLY
#include "dialogs/dialogs.h"

std::string FieldText(uint32_t field)
{
    char buf[DLG_TEXT_SIZE];
    Dlg_FieldText(field, buf);
    return buf;
}

std::string ConditionText(uint32_t condition)
{
    char buf[DLG_TEXT_SIZE];
    Dlg_ConditionText(condition, buf);
    return buf;
}

std::string ActionText(uint32_t word)
{
    char buf[DLG_TEXT_SIZE];
    Dlg_ActionText(word, buf);
    return buf;
}

#else
// The Windows build reaches the library only through rulesift.dll's exports, which do not
// include the display texts; the texts themselves come from the DLL's string table, and the
// action word is put together in the order the dialogs use.
#include <windows.h>

#include "../res/resource.h"

static std::string LoadText(UINT id)
{
    static HMODULE module = GetModuleHandleA("rulesift");
    char buf[260];
    int n = module ? LoadStringA(module, id, buf, sizeof buf) : 0;
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

std::string FieldText(uint32_t field)
{
    return field >= 1 && field <= 5 ? LoadText(IDS_FIELD_BASE + field) : std::string();
}

std::string ConditionText(uint32_t condition)
{
    return condition >= 1 && condition <= 8 ? LoadText(IDS_CONDITION_BASE + condition)
                                            : std::string();
}

std::string ActionText(uint32_t word)
{
    if (word == 0)
        return LoadText(IDS_ACTION_NONE);
    if (word == ACT_NO_ACTION)
        return LoadText(IDS_ACTION_NO_ACTION);
    const struct {
        uint32_t bit;
        UINT id;
    } parts[] = {{ACT_NO_NOTIFY, IDS_ACTION_IGNORE},
                 {ACT_SHOW, IDS_ACTION_SHOW},
                 {ACT_SAVE, IDS_ACTION_SAVE},
                 {ACT_DELETE, IDS_ACTION_DELETE},
                 {ACT_RETURN_ERROR, IDS_ACTION_RETURN}};
    std::string text;
    for (const auto &p : parts)
        if (word & p.bit)
            text += (text.empty() ? "" : " & ") + LoadText(p.id);
    return text;
}
#endif
