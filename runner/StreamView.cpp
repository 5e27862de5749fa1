#include "runner/StreamView.h"

#include "platform/text/ControlText.h"

#include <cerrno>
#include <cstring>

void StreamView::LogLine(std::string_view text) {
    // Reuses the buffer: one line per row, on the per-row path.
    line_.clear();
    ControlText::Append(line_, text, ControlText::Style::LogLine);
    line_ += '\n';
    if (std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size())
        noteProblem();
}

void StreamView::ReportsDelivered() {
    // A reader (the journal, a pipe) sees the lines as the run goes, a batch at a time.
    if (std::fflush(out_) != 0)
        noteProblem();
}

void StreamView::noteProblem() {
    if (writeProblem_.empty())
        writeProblem_ = std::strerror(errno);
    std::clearerr(out_);
}
