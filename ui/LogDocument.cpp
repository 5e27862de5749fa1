#include "ui/LogDocument.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {
// What the document would take for the start of a paragraph, or shows as a line break.
bool IsBreak(QChar ch) {
    switch (ch.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator:
    case 0xfdd0: // the beginning and the end of a frame
    case 0xfdd1:
        return true;
    default:
        return false;
    }
}

// A CR followed by an LF: the two are one break.
bool IsCrOfCrLf(const QString& text, qsizetype i) {
    return text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
}

// Whether a line ends at text[i] (a CR LF ends at its LF).
bool EndsLine(const QString& text, qsizetype i) {
    return IsBreak(text[i]) && !IsCrOfCrLf(text, i);
}

// Lines in one paragraph: its line separators, and one.
std::size_t LinesOf(const QTextBlock& block) {
    return 1 + static_cast<std::size_t>(block.text().count(QChar::LineSeparator));
}
} // namespace

LogDocument::LogDocument(QTextDocument& document) : QObject(&document), doc_(document) {
    connect(&doc_, &QTextDocument::contentsChange, this, [this] {
        if (!editing_)
            counted_ = false;
    });
}

void LogDocument::count() {
    lines_ = 0;
    lastLines_ = 0;
    if (!doc_.isEmpty()) {
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next())
            lines_ += LinesOf(b);
        lastLines_ = LinesOf(doc_.lastBlock());
    }
    counted_ = true;
}

std::size_t LogDocument::Lines() {
    if (!counted_)
        count();
    return lines_;
}

void LogDocument::drop(std::size_t excess) {
    // Whole paragraphs first, then the first lines of the one where the excess ends.
    std::size_t left = excess;
    QTextBlock b = doc_.begin();
    for (std::size_t n = LinesOf(b); left >= n; n = LinesOf(b)) {
        left -= n;
        b = b.next();
    }
    int end = b.position();
    if (left > 0) {
        const QString text = b.text();
        qsizetype at = 0;
        for (std::size_t n = left; n > 0; --n)
            at = text.indexOf(QChar::LineSeparator, at) + 1;
        end += static_cast<int>(at);
    }
    if (b == doc_.lastBlock())
        lastLines_ -= left;
    lines_ -= excess;
    QTextCursor cursor(&doc_);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

bool LogDocument::Add(const QString& text, std::size_t cap) {
    Lines(); // counted before this class changes the document
    std::size_t lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (EndsLine(text, i))
            ++lines;
    // Of more new lines than the cap, the first are never shown.
    qsizetype from = 0;
    for (std::size_t skip = lines > cap ? lines - cap : 0; skip > 0; ++from)
        if (EndsLine(text, from))
            --skip;
    lines = std::min(lines, cap);

    editing_ = true;
    const bool dropped = lines_ + lines > cap;
    if (dropped && lines == cap) {
        QTextCursor all(&doc_);
        all.select(QTextCursor::Document);
        all.removeSelectedText();
        lines_ = lastLines_ = 0;
    } else if (dropped) {
        drop(lines_ + lines - cap);
    }
    // Each break becomes a line separator, but where its paragraph is full. `inParagraph`
    // counts the lines of the paragraph that the line just passed ends.
    const bool empty = doc_.isEmpty();
    const bool fullLast = lastLines_ == kLinesPerParagraph;
    std::size_t inParagraph = empty || fullLast ? 1 : lastLines_ + 1;
    QString grouped;
    grouped.reserve(text.size() - from + 1);
    if (!empty)
        grouped += fullLast ? QChar::ParagraphSeparator : QChar::LineSeparator;
    for (qsizetype i = from, run = from;; ++i) {
        if (i < text.size() && !IsBreak(text[i]))
            continue;
        grouped += QStringView(text).sliced(run, i - run);
        if (i == text.size())
            break;
        run = i + 1;
        if (IsCrOfCrLf(text, i))
            continue;
        if (inParagraph == kLinesPerParagraph) {
            grouped += QChar::ParagraphSeparator;
            inParagraph = 1;
        } else {
            grouped += QChar::LineSeparator;
            ++inParagraph;
        }
    }
    QTextCursor end(&doc_);
    end.movePosition(QTextCursor::End);
    // One edit: the log's view lays out its last lines and sets its scroll bar once.
    end.beginEditBlock();
    end.insertText(grouped);
    end.endEditBlock();
    editing_ = false;
    lines_ += lines;
    lastLines_ = inParagraph;
    return dropped;
}
