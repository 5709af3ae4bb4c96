/* A small host of rulesift, as a mail-checking program would use it.
 *
 *   host ACCOUNT_LIST GLOBAL_LIST MESSAGE...
 *       loads the account's filter list and the global list, then prints the action word that
 *       each message gets, with the actions it stands for
 *   host --dialog ACCOUNT_LIST          (Windows)
 *       opens the Filters dialog on the account's list; closing it saves the list
 *
 * The account's login and address are those of the example lists (ann, ann@example.org). A
 * real host hands the library the header text as the server sends it (for example the answer
 * to POP3 TOP n 0); here it is read from a message file, cut at the first empty line and given
 * CR LF line ends. Build it against an installed rulesift; see README.md beside this file. */
#include <rulesift.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#endif

/* The header block of the message in path (up to and including the first empty line) with
 * CR LF line ends, as a NUL-terminated string to free; NULL when the file cannot be read. */
static char *read_header(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return NULL;
    size_t size = 0, capacity = 4096;
    char *text = malloc(capacity);
    int c, previous = 0, at_line_start = 1;
    while (text && (c = getc(file)) != EOF) {
        if (size + 3 > capacity) {
            char *grown = realloc(text, capacity *= 2);
            if (!grown) {
                free(text);
                text = NULL;
                break;
            }
            text = grown;
        }
        if (c == '\n' && previous != '\r')
            text[size++] = '\r';
        text[size++] = (char)c;
        if (c == '\n') {
            if (at_line_start)
                break; /* the empty line that ends the header block */
            at_line_start = 1;
        } else if (c != '\r') {
            at_line_start = 0;
        }
        previous = c;
    }
    fclose(file);
    if (text)
        text[size] = '\0';
    return text;
}

/* The file name of path, without its folders. */
static const char *base_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

/* Prints the actions an action word stands for, the way the host would act on them, by the
 * bits' keys as the rulesift tool's JSON names them. */
static void print_actions(uint32_t word)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } actions[] = {
        {ACT_DELETE, "delete"},
        {ACT_RETRIEVE, "retrieve"},
        {ACT_SHOW, "show"},
        {ACT_SAVE, "save"},
        {ACT_RETURN_ERROR, "return"},
        {ACT_NO_NOTIFY, "ignore"},
        {ACT_SPAM_FOLDER, "spam-folder"},
    };
    if (word == ACT_NO_ACTION || word == 0) {
        printf(" none");
        return;
    }
    for (size_t i = 0; i < sizeof actions / sizeof actions[0]; i++)
        if (word & actions[i].bit)
            printf(" %s", actions[i].name);
}

/* Loads a list from its filter file. Returns the handle, or NULL after saying why. */
static FilterList *load_list(const char *account, const char *path)
{
    FilterList *list = NULL;
    uint32_t result = Filter_Initialize(0, account, NULL, path, &list);
    if (result != FLT_OK) {
        fprintf(stderr, "host: cannot load %s: result 0x%08x\n", path, (unsigned)result);
        return NULL;
    }
    return list;
}

#ifdef _WIN32
/* Opens the Filters dialog on the account's list; the library saves the list when it closes. */
static int edit_list(const char *path)
{
    /* The dialog shows the rules in a list view, whose class the host registers. */
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    if (!InitCommonControlsEx(&controls)) {
        fprintf(stderr, "host: cannot register the list-view class\n");
        return 1;
    }
    FilterList *list = load_list("ann", path);
    if (!list)
        return 1;
    uint32_t result = Filter_Modify(list, NULL);
    printf("Filters dialog closed: result 0x%08x, %d rules\n", (unsigned)result,
           (int)Filter_GetCount(list));
    Filter_Close(&list);
    return result == FLT_OK ? 0 : 1;
}
#endif

int main(int argc, char **argv)
{
#ifdef _WIN32
    if (argc == 3 && strcmp(argv[1], "--dialog") == 0)
        return edit_list(argv[2]);
#endif
    if (argc < 4) {
        fprintf(stderr, "usage: host ACCOUNT_LIST GLOBAL_LIST MESSAGE...\n");
#ifdef _WIN32
        fprintf(stderr, "       host --dialog ACCOUNT_LIST\n");
#endif
        return 2;
    }
    FilterList *account = load_list("ann", argv[1]);
    FilterList *global = load_list(NULL, argv[2]);
    if (!account || !global) {
        Filter_Close(&account);
        Filter_Close(&global);
        return 1;
    }
    Filter_AssignGlobal(global);
    Filter_AssignVars(account, "ann", "ann@example.org");

    int status = 0;
    for (int i = 3; i < argc; i++) {
        char *header = read_header(argv[i]);
        if (!header) {
            fprintf(stderr, "host: cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        uint32_t word = Filter_GetMsgAction(account, header);
        printf("%s: 0x%08x", base_name(argv[i]), (unsigned)word);
        print_actions(word);
        printf("\n");
        free(header);
    }

    Filter_AssignGlobal(NULL);
    Filter_Close(&account);
    Filter_Close(&global);
    return status;
}
