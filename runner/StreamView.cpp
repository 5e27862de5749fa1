#include "runner/StreamView.h"

void StreamView::LogLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
}

void StreamView::ReportsDelivered() {
    // A reader (the journal, a pipe) sees the lines as the run goes, a batch at a time.
    std::fflush(out_);
}
