/* One Windows program in a console of its own, as in a Command Prompt
 * window: the program writes into the console, and what the window shows
 * is read back from the console's screen buffer once the program has ended,
 * so that a test sees the characters a user sees, not the bytes written.
 * Told to, it presses Ctrl-C as a user does, once the window shows a text
 * (and, given a file, once that file exists); the event reaches every
 * program of the console, and this one ignores it.
 *
 *   console_window COMMAND_LINE [TEXT [FILE]]
 *   console_window --idle     prints "idle" and waits for ever, with
 *                             Windows's own Ctrl-C handling
 *
 * Writes to its own standard output, in UTF-8: the window's lines, then
 *
 *   exit CODE code page BEFORE AFTER
 *
 * CODE is the program's exit code in hexadecimal, as Windows holds it and
 * cmd.exe's %ERRORLEVEL% shows it; BEFORE and AFTER are the console's output
 * code page before the program started and after it ended. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Wider than any line the programs write, so none wraps; taller than the
 * window that Wine gives a console. */
enum { columns = 300, rows = 200 };
/* A test that waits for the sound of a live run names the file at once
 * when it hears it, well within the patience here. */
enum { poll_ms = 50, text_patience_ms = 60000, end_patience_ms = 20000 };

static HANDLE screen;
static wchar_t window[rows][columns + 1];

static BOOL WINAPI ignore_control(DWORD event) {
    (void)event;
    return TRUE;
}

/* Every row of the screen buffer, without the spaces that pad it. */
static void read_window(void) {
    for (SHORT row = 0; row < rows; ++row) {
        COORD at = {0, row};
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, window[row], columns, at, &read);
        window[row][read] = L'\0';
        while (read > 0 && window[row][read - 1] == L' ') {
            window[row][--read] = L'\0';
        }
    }
}

static int window_shows(const wchar_t* text) {
    read_window();
    for (int row = 0; row < rows; ++row) {
        if (wcsstr(window[row], text) != NULL) {
            return 1;
        }
    }
    return 0;
}

static void write_utf8(HANDLE out, const wchar_t* text) {
    char bytes[4 * columns + 2];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes - 1, NULL, NULL);
    DWORD written = 0;
    if (size > 1) {
        WriteFile(out, bytes, (DWORD)(size - 1), &written, NULL);
    }
}

static void report(HANDLE out, DWORD code, UINT code_page_before) {
    int last = rows - 1;
    while (last >= 0 && window[last][0] == L'\0') {
        --last;
    }
    for (int row = 0; row <= last; ++row) {
        write_utf8(out, window[row]);
        write_utf8(out, L"\n");
    }
    wchar_t line[80];
    swprintf(line, 80, L"exit 0x%08lX code page %u %u\n", (unsigned long)code, code_page_before,
             GetConsoleOutputCP());
    write_utf8(out, line);
}

static HANDLE open_inherited(const wchar_t* name) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, OPEN_EXISTING, 0, NULL);
}

static int idle(void) {
    printf("idle\n");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

/* The program, with the console of this one, in a window that shows what it
 * writes; then the window as the report. */
static int run_in_window(wchar_t* command_line, const wchar_t* text, const wchar_t* go) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const UINT code_page_before = GetConsoleOutputCP();
    SetConsoleCtrlHandler(ignore_control, TRUE);
    screen = open_inherited(L"CONOUT$");
    const COORD size = {columns, rows};
    if (!SetConsoleScreenBufferSize(screen, size)) {
        fprintf(stderr, "no wide window: %lu\n", GetLastError());
        return 2;
    }

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open_inherited(L"CONIN$");
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "cannot start: %lu\n", GetLastError());
        return 2;
    }
    if (text != NULL) {
        int waited = 0;
        while (!(window_shows(text) &&
                 (go == NULL || GetFileAttributesW(go) != INVALID_FILE_ATTRIBUTES)) &&
               waited < text_patience_ms &&
               WaitForSingleObject(child.hProcess, poll_ms) == WAIT_TIMEOUT) {
            waited += poll_ms;
        }
        if (WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT) {
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        }
    }
    if (WaitForSingleObject(child.hProcess, end_patience_ms) == WAIT_TIMEOUT) {
        TerminateProcess(child.hProcess, 0xDEAD);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    read_window();
    report(out, code, code_page_before);
    return 0;
}

static HANDLE inherited(DWORD which) {
    HANDLE copy = NULL;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

/* This program once more, in a console of its own, with this one's standard
 * output. CREATE_NO_WINDOW makes that console without a window, which Wine
 * can do without a display. */
static int open_window(void) {
    const wchar_t* rest = GetCommandLineW();
    const wchar_t end = *rest == L'"' ? L'"' : L' ';
    for (rest += *rest == L'"'; *rest != L'\0' && *rest != end; ++rest) {
    }
    rest += *rest == L'"';
    static wchar_t self[MAX_PATH];
    static wchar_t line[32768];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    swprintf(line, sizeof line / sizeof line[0], L"\"%ls\" --window%ls", self, rest);

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
    startup.hStdError = inherited(STD_ERROR_HANDLE);
    PROCESS_INFORMATION inside;
    if (!CreateProcessW(self, line, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &startup,
                        &inside)) {
        fprintf(stderr, "cannot open a console: %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(inside.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(inside.hProcess, &code);
    return (int)code;
}

int main(void) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count == 2 && wcscmp(arguments[1], L"--idle") == 0) {
        return idle();
    }
    if (count >= 3 && count <= 5 && wcscmp(arguments[1], L"--window") == 0) {
        return run_in_window(arguments[2], count >= 4 ? arguments[3] : NULL,
                             count == 5 ? arguments[4] : NULL);
    }
    if (count >= 2 && count <= 4) {
        return open_window();
    }
    fprintf(stderr, "usage: console_window COMMAND_LINE [TEXT [FILE]] | --idle\n");
    return 2;
}
