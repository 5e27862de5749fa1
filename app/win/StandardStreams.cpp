// The standard streams of the front ends without a window, on Windows: no journal, no
// descriptors to reopen (a missing standard handle makes writes fail, never lands in a file
// opened later), no SIGPIPE.

#include "app/FrontEnds.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace FrontEnds {

namespace {

bool validHandle(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE;
}

} // namespace

bool JournalIsStderr() {
    return false;
}

void OpenStandardStreams() {
    // importador.exe is windowed and gets no console. Started with an option from a console
    // anyway (typed as "importador.exe" rather than "importador", which finds importador.com),
    // it writes to that console rather than nowhere; redirected output stays where it was sent.
    // The window never attaches: Ctrl+C in that console would end it.
    if (__argc > 1 && !::GetConsoleWindow() && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!validHandle(STD_OUTPUT_HANDLE))
            std::freopen("CONOUT$", "w", stdout);
        if (!validHandle(STD_ERROR_HANDLE))
            std::freopen("CONOUT$", "w", stderr);
    }
    // Log lines are UTF-8 bytes written as they are: no CR LF or code page translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows those bytes as the letters they are ("Feijão", not "FeijÃ£o").
    ::SetConsoleOutputCP(CP_UTF8);
}

void IgnoreBrokenPipes() {
}

} // namespace FrontEnds
