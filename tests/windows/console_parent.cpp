// SPDX-License-Identifier: MIT
// console_parent.cpp -- starts a program as a console starts a window
// program: no console of its own and no standard handles (unless --stdout
// gives it a file, as "> file" does), then writes what the console shows
// from the row where the program started into REPORT, one line a row, in
// UTF-8. Exits with the program's exit code (125 when it cannot run it).
// Wine hands a window program its parent's console and handles, which
// Windows does not: this shows what a player at a command prompt sees.
//   pluviota-console-parent [--stdout FILE] REPORT PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Quoted(const wchar_t* arg) {
    std::wstring out = L"\"";
    for (const wchar_t* p = arg; *p; ++p) {
        if (*p == L'"') out += L'\\';
        out += *p;
    }
    return out + L"\"";
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int i = 1;
    const wchar_t* stdoutFile = nullptr;
    if (i + 1 < argc && std::wcscmp(argv[i], L"--stdout") == 0) {
        stdoutFile = argv[i + 1];
        i += 2;
    }
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: pluviota-console-parent [--stdout FILE] REPORT PROGRAM [ARGS...]\n");
        return 125;
    }
    const wchar_t* report = argv[i++];
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO before;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &before)) {
        std::fprintf(stderr, "console-parent: no console to start the program from\n");
        return 125;
    }
    std::wstring line;
    for (int a = i; a < argc; ++a) line += (line.empty() ? L"" : L" ") + Quoted(argv[a]);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = nullptr;
    if (stdoutFile) {
        file = CreateFileW(stdoutFile, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "console-parent: cannot create the --stdout file\n");
            return 125;
        }
    }
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = start.hStdError = nullptr;
    start.hStdOutput = file;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, file != nullptr, DETACHED_PROCESS, nullptr, nullptr,
                        &start, &process)) {
        std::fprintf(stderr, "console-parent: cannot start the program (error %lu)\n", GetLastError());
        return 125;
    }
    if (file) CloseHandle(file);
    DWORD code = 125;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 124);
        std::fprintf(stderr, "console-parent: the program did not end within a minute\n");
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    CONSOLE_SCREEN_BUFFER_INFO after;
    GetConsoleScreenBufferInfo(console, &after);
    std::string rows;
    for (SHORT y = before.dwCursorPosition.Y; y <= after.dwCursorPosition.Y; ++y) {
        std::wstring row(static_cast<size_t>(after.dwSize.X), L' ');
        DWORD n = 0;
        COORD at = {0, y};
        ReadConsoleOutputCharacterW(console, &row[0], static_cast<DWORD>(row.size()), at, &n);
        row.resize(n);
        while (!row.empty() && (row.back() == L' ' || row.back() == L'\0')) row.pop_back();
        rows += Utf8(row) + "\n";
    }
    HANDLE out = CreateFileW(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (out == INVALID_HANDLE_VALUE || !WriteFile(out, rows.data(), static_cast<DWORD>(rows.size()), &written, nullptr)) {
        std::fprintf(stderr, "console-parent: cannot write the report\n");
        return 125;
    }
    CloseHandle(out);
    return static_cast<int>(code);
}
