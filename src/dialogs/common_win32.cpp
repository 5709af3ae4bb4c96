/* The Win32 services the three dialogs share: the module that carries their resources, strings
 * from its table, message boxes, check marks, titles with the account name, read-only mode and
 * reading a control's text. */
#include "dialogs.h"

#include "base/base.h"

#include <stdarg.h>

HINSTANCE moduleInstance;

int Dlg_LoadString(uint32_t id, char *buf, int size)
{
    buf[0] = '\0';
    if (id > 0xFFFF) /* string ids are 16 bits wide; a wider one would alias another */
        return 0;
    int len = LoadStringA(moduleInstance, id, buf, size);
    if (len <= 0) {
        buf[0] = '\0';
        return 0;
    }
    return len;
}

int Dlg_MessageBox(HINSTANCE instance, HWND owner, UINT type, UINT captionId, UINT textId, ...)
{
    char caption[1024];
    char format[1024];
    char text[4096];
    caption[0] = format[0] = text[0] = '\0';
    LoadStringA(instance, captionId, caption, sizeof caption);
    LoadStringA(instance, textId, format, sizeof format);
    va_list args;
    va_start(args, textId);
    wvsprintfA(text, format, args); /* writes at most 1024 characters */
    va_end(args);
    return MessageBoxA(owner, text, caption, type);
}

int Dlg_IsChecked(HWND dialog, int id)
{
    return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Dlg_SetChecked(HWND dialog, int id, int checked)
{
    SendDlgItemMessageA(dialog, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Dlg_SetAccountTitle(HWND dialog, const char *name)
{
    if (!name)
        return;
    char title[DLG_TEXT_SIZE];
    title[0] = '\0';
    GetWindowTextA(dialog, title, sizeof title);
    Dlg_AppendAccountName(title, name);
    SetWindowTextA(dialog, title);
}

/* EnumChildWindows callback of Dlg_SetReadOnly: disables one window, never stops the walk. */
static BOOL CALLBACK DisableChild(HWND child, LPARAM unused)
{
    EnableWindow(child, FALSE);
    return TRUE;
}

void Dlg_SetReadOnly(HWND dialog, int keep1, int keep2, int keep3)
{
    EnumChildWindows(dialog, DisableChild, 0);
    const int keep[3] = {keep1, keep2, keep3};
    for (int id : keep) {
        if (id <= 0)
            continue;
        HWND control = GetDlgItem(dialog, id);
        ShowWindow(control, SW_SHOW);
        EnableWindow(control, TRUE);
    }
}

uint32_t Dlg_ReadEditText(HWND dialog, int id, char **place)
{
    HWND window = id != 0 ? GetDlgItem(dialog, id) : dialog;
    if (!window || !place)
        return FLT_ERR_BADARG;
    Mem_Free(*place);
    *place = nullptr;
    int length = GetWindowTextLengthA(window);
    if (length <= 0)
        return FLT_OK;
    char *text = (char *)Mem_Alloc((size_t)length + 1);
    if (!text)
        return FLT_ERR_NOMEM;
    GetWindowTextA(window, text, length + 1);
    text[length] = '\0';
    *place = text;
    return FLT_OK;
}
