/* A host built with the toolchain of Microsoft's format (clang for i686-pc-windows-msvc, linked by
 * lld-link against the SDK's rulesift.lib), without a C run-time: its own entry point, kernel32
 * for output. It shows that the import library's decorated __stdcall names, as this compiler
 * emits them, reach the DLL's exports: every call below has a different argument size, so a
 * wrong convention would unbalance the stack. It loads filters.txt from the current folder and
 * prints one line per check; the exit status is the number of checks that failed. */
#include <rulesift.h>

typedef void *HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int status);

static unsigned failures;

static void put(const char *text)
{
    unsigned long length = 0, written;
    while (text[length])
        length++;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void put_hex(uint32_t value)
{
    char digits[11];
    digits[0] = '0';
    digits[1] = 'x';
    for (int i = 0; i < 8; i++)
        digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
    digits[10] = 0;
    put(digits);
}

/* One check: its name, the value seen and the one expected. */
static void check(const char *name, uint32_t seen, uint32_t expected)
{
    put(seen == expected ? "ok   " : "FAIL ");
    put(name);
    put(" = ");
    put_hex(seen);
    if (seen != expected) {
        put(", expected ");
        put_hex(expected);
        failures++;
    }
    put("\r\n");
}

void start(void)
{
    static const char lottery[] = "From: Prize Office <claims@lotto.example>\r\n"
                                  "To: ann@example.org\r\n"
                                  "Subject: You are our lucky WINNER\r\n"
                                  "\r\n";
    static const char friendly[] = "From: Bob <bob@friends.example>\r\n"
                                   "To: ann@example.org\r\n"
                                   "Subject: Lunch tomorrow?\r\n"
                                   "\r\n";
    FilterList *list = 0;
    check("Filter_Initialize", Filter_Initialize(0, "ann", 0, "filters.txt", &list), FLT_OK);
    check("Filter_GetCount", (uint32_t)Filter_GetCount(list), 7);
    check("Filter_IsEmpty", Filter_IsEmpty(list), 0);
    check("Filter_AssignVars", Filter_AssignVars(list, "ann", "ann@example.org"), FLT_OK);
    check("Filter_GetMsgAction lottery", Filter_GetMsgAction(list, lottery), 0xa1);
    check("Filter_GetMsgAction friend", Filter_GetMsgAction(list, friendly), 0x80);
    check("Filter_Close", Filter_Close(&list), FLT_OK);
    check("Filter_Close again", Filter_Close(&list), 1);
    ExitProcess(failures);
}
