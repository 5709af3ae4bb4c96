/* Prints the version resource of a DLL as Windows reads it, for the release test:
 *   dll_version FILE.DLL
 * prints the fixed file and product versions and the US English strings, one per line. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* Reads the whole version resource into one heap block and has VerQueryValueA locate the fixed
   block and the strings in it. A missing string is only reported, so the exit status stays 0. */
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: dll_version FILE.DLL\n");
        return 2;
    }
    DWORD ignored = 0, size = GetFileVersionInfoSizeA(argv[1], &ignored);
    /* A size of 0 leaves data NULL, which takes the error exit below. */
    void *data = size ? malloc(size) : NULL;
    if (!data || !GetFileVersionInfoA(argv[1], 0, size, data)) {
        fprintf(stderr, "dll_version: %s has no version resource\n", argv[1]);
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    /* The length is tested before the signature, so that no field is read from a block too short. */
    if (!VerQueryValueA(data, "\\", (void **)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        fprintf(stderr, "dll_version: no fixed version information\n");
        return 1;
    }
    /* Each DWORD packs two 16-bit parts, high word first: 0x00020005 prints as 2.5. */
    printf("FILEVERSION %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
           fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
           fixed->dwFileVersionLS & 0xFFFF);
    printf("PRODUCTVERSION %lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16,
           fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
           fixed->dwProductVersionLS & 0xFFFF);
    printf("FILETYPE %s\n", fixed->dwFileType == VFT_DLL ? "DLL" : "other");
    static const char *const names[] = {"FileDescription", "FileVersion",    "ProductName",
                                        "ProductVersion",  "LegalCopyright", "OriginalFilename"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        char query[96];
        char *value = NULL;
        /* 0409 is US English and 04E4 is code page 1252, both in hex. */
        snprintf(query, sizeof query, "\\StringFileInfo\\040904E4\\%s", names[i]);
        if (VerQueryValueA(data, query, (void **)&value, &length) && value)
            printf("%s %s\n", names[i], value);
        else
            printf("%s (missing)\n", names[i]);
    }
    /* fixed and value point into this block, so it is freed after the last print. */
    free(data);
    return 0;
}
