#include "runner/StreamView.h"

void StreamView::LogLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    // As it happens: a reader (the journal, a pipe) sees each line when it is logged.
    std::fflush(out_);
}
