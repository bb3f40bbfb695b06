/* The loader calls of dlfcn.h, on Windows's own; one error for the
   whole program, as glibc keeps one for each thread. */

#include "dlfcn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static char dlfcn_error[1024];
static int dlfcn_failed;

/* The last error as "NAME: reason", or Windows's sentence with NAME in
   it where the sentence has a place for one ("%1 is not a valid Win32
   application"); without its closing period, which the callers add. */
static void dlfcn_fail(const char* name, const char* what) {
    char reason[512];
    const DWORD code = GetLastError();
    const char* insert;
    size_t length;
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                        reason, sizeof reason, NULL))
        snprintf(reason, sizeof reason, "error %lu", (unsigned long)code);
    length = strlen(reason);
    while (length > 0 && strchr(" .\r\n", reason[length - 1]))
        reason[--length] = '\0';
    insert = strstr(reason, "%1");
    if (insert)
        snprintf(dlfcn_error, sizeof dlfcn_error, "%.*s%s%s", (int)(insert - reason), reason, name,
                 insert + 2);
    else if (what)
        snprintf(dlfcn_error, sizeof dlfcn_error, "%s: %s: %s", name, reason, what);
    else
        snprintf(dlfcn_error, sizeof dlfcn_error, "%s: %s", name, reason);
    dlfcn_failed = 1;
}

/* Backslashes, which LoadLibrary() asks for; and a name without an
   extension gets a closing '.', so that LoadLibrary() opens that file
   and not the ".dll" beside it, as dlopen() would. */
void* dlopen(const char* file, int mode) {
    const size_t length = strlen(file);
    char* path = (char*)malloc(length + 2);
    const char* name;
    HMODULE module;
    size_t i;
    (void)mode;
    if (!path) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        dlfcn_fail(file, NULL);
        return NULL;
    }
    for (i = 0; i <= length; ++i)
        path[i] = file[i] == '/' ? '\\' : file[i];
    name = strrchr(path, '\\');
    name = name ? name + 1 : path;
    if (*name != '\0' && !strchr(name, '.'))
        strcat(path, ".");
    /* No message box for a drive without a disk or an entry point that a
       DLL's own import lacks: the caller hears of it through dlerror(). */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module = LoadLibraryA(path);
    free(path);
    if (!module)
        dlfcn_fail(file, NULL);
    return (void*)module;
}

void* dlsym(void* handle, const char* symbol) {
    FARPROC address = GetProcAddress((HMODULE)handle, symbol);
    if (!address) {
        const DWORD code = GetLastError();
        char file[MAX_PATH];
        if (!GetModuleFileNameA((HMODULE)handle, file, sizeof file))
            strcpy(file, "?");
        SetLastError(code);
        dlfcn_fail(file, symbol);
        return NULL;
    }
    return (void*)address;
}

int dlclose(void* handle) {
    if (!FreeLibrary((HMODULE)handle)) {
        dlfcn_fail("FreeLibrary", NULL);
        return -1;
    }
    return 0;
}

char* dlerror(void) {
    if (!dlfcn_failed)
        return NULL;
    dlfcn_failed = 0;
    return dlfcn_error;
}
