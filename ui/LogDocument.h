#pragma once
// The window's log as its text document holds it: lines grouped several to a paragraph, joined
// by line separators (shown, and copied, as line breaks), because a paragraph costs the document
// far more to add and to drop than its text does, and a log of 100 000 lines takes thousands of
// new lines a second during a run. It keeps the log within its cap, counting lines as the cap
// does, and counts them again after the operator has edited the log.

#include <QObject>
#include <QString>

#include <cstddef>

class QTextDocument;

class LogDocument final : public QObject {
public:
    // Lines one paragraph holds before the next begins.
    static constexpr std::size_t kLinesPerParagraph = 8;

    // Keeps the log of `document`, which owns it; its text may be there already.
    explicit LogDocument(QTextDocument& document);

    // Lines in the log.
    std::size_t Lines();
    // Adds `text` at the end: one line or more, broken by LF, CR LF, CR or a line or paragraph
    // separator; the oldest lines go first, so that the log never holds more than `cap` (of
    // more new lines than that, the last `cap`). True when lines were dropped.
    bool Add(const QString& text, std::size_t cap);

private:
    // Counts the lines afresh: at the start, and after edits made by anyone else.
    void count();
    // Drops the oldest `excess` lines, fewer than Lines().
    void drop(std::size_t excess);

    QTextDocument& doc_;
    std::size_t lines_ = 0;
    std::size_t lastLines_ = 0; // lines in the last paragraph; 0 when the log is empty
    bool counted_ = false;
    bool editing_ = false; // the document changes through this class
};
