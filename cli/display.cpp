// Display texts of fields, conditions and action words: the dialogs' own texts, from the string
// table the library carries.
#include "cli.h"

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
