/* What the Details tab of a file's properties shows of its version, read
 * as Windows reads it (GetFileVersionInfo and VerQueryValue), one line each,
 * in UTF-8:
 *
 *   file_version FILE
 *
 *   File version 0.1.0.0
 *   Product version 0.1.0.0
 *   NAME: VALUE                for each string of its first translation
 *
 * Exits with 1, saying why, for a file without a version. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

static const wchar_t* const names[] = {
    L"CompanyName",    L"FileDescription",  L"FileVersion", L"InternalName",
    L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion",
};

static void print_utf8(const wchar_t* text) {
    char bytes[1024];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL) > 0) {
        fputs(bytes, stdout);
    }
}

static void print_version(const char* what, DWORD high, DWORD low) {
    printf("%s %lu.%lu.%lu.%lu\n", what, (unsigned long)HIWORD(high), (unsigned long)LOWORD(high),
           (unsigned long)HIWORD(low), (unsigned long)LOWORD(low));
}

int main(void) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count != 2) {
        fprintf(stderr, "usage: file_version FILE\n");
        return 2;
    }
    const DWORD size = GetFileVersionInfoSizeW(arguments[1], NULL);
    void* info = size == 0 ? NULL : malloc(size);
    if (info == NULL || !GetFileVersionInfoW(arguments[1], 0, size, info)) {
        fprintf(stderr, "no version: %lu\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueW(info, L"\\", (void**)&fixed, &length) || length < sizeof *fixed) {
        fprintf(stderr, "no fixed version\n");
        return 1;
    }
    print_version("File version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    print_version("Product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);

    WORD* translation = NULL;
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &length) ||
        length < 2 * sizeof(WORD)) {
        fprintf(stderr, "no translation\n");
        return 1;
    }
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        wchar_t key[128];
        swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                 names[i]);
        wchar_t* value = NULL;
        if (VerQueryValueW(info, key, (void**)&value, &length) && length > 0) {
            print_utf8(names[i]);
            fputs(": ", stdout);
            print_utf8(value);
            fputs("\n", stdout);
        }
    }
    return 0;
}
