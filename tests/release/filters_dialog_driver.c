/* Drives the sample host's Filters dialog for the release test, from outside the host as a user
 * would:
 *   filters_dialog_driver ROWS HOST.EXE ARGUMENTS...
 * starts the host with its arguments, waits (bounded) for that process's top-level window whose
 * title begins with "Filters" (the dialog adds the account's name), checks that its list view
 * shows ROWS rows, closes it with the close box's message and waits for the host to end. The
 * exit status is the host's, or 90 and up when the dialog did not behave (no window, wrong rows,
 * the host did not end); a host that is left is ended. */
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Search {
    DWORD processId;
    HWND found;
};

static BOOL CALLBACK find_filters(HWND window, LPARAM data)
{
    struct Search *search = (struct Search *)data;
    DWORD owner = 0;
    char title[64];
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window) &&
        GetWindowTextA(window, title, sizeof title) > 0 && strncmp(title, "Filters", 7) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: filters_dialog_driver ROWS HOST.EXE ARGUMENTS...\n");
        return 2;
    }
    int rows = atoi(argv[1]);
    char commandLine[4096] = "";
    for (int i = 2; i < argc; i++) {
        if (strlen(commandLine) + strlen(argv[i]) + 4 >= sizeof commandLine)
            return 2;
        strcat(commandLine, "\"");
        strcat(commandLine, argv[i]);
        strcat(commandLine, i + 1 < argc ? "\" " : "\"");
    }
    STARTUPINFOA startup = {0};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "driver: cannot start %s\n", argv[2]);
        return 91;
    }
    struct Search search = {process.dwProcessId, NULL};
    for (int i = 0; i < 600 && !search.found; i++) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
            break;
        EnumWindows(find_filters, (LPARAM)&search);
    }
    int status = 0;
    if (!search.found) {
        fprintf(stderr, "driver: no Filters dialog appeared\n");
        status = 92;
    } else {
        HWND listView = FindWindowExA(search.found, NULL, "SysListView32", NULL);
        LRESULT shown = listView ? SendMessageA(listView, LVM_GETITEMCOUNT, 0, 0) : -1;
        printf("driver: the Filters dialog shows %ld rows\n", (long)shown);
        if (shown != rows)
            status = 93;
        PostMessageA(search.found, WM_CLOSE, 0, 0);
    }
    DWORD exitCode = 0;
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        fprintf(stderr, "driver: the host did not end\n");
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        status = 94;
    } else if (GetExitCodeProcess(process.hProcess, &exitCode) && status == 0) {
        status = (int)exitCode;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}
