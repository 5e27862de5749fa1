// The standard streams of the front ends without a window, on Windows: no journal, no
// descriptors to reopen (a missing standard handle makes writes fail, never lands in a file
// opened later), no SIGPIPE.

#include "app/FrontEnds.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace FrontEnds {

bool JournalIsStderr() {
    return false;
}

void OpenStandardStreams() {
    // Log lines are UTF-8 bytes written as they are: no CR LF or code page translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows those bytes as the letters they are ("Feijão", not "FeijÃ£o").
    ::SetConsoleOutputCP(CP_UTF8);
}

void IgnoreBrokenPipes() {
}

} // namespace FrontEnds
