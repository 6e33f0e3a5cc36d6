/*
 * Draws job progress on err_ under one mutex; Interrupt and Done clear or end the in-place line
 * that Update draws.
 */
#include "cli/Progress.h"

Progress::Mode Progress::ModeFor(bool errIsTerminal, bool progressOption, bool quietOption) {
    // A terminal gives kInPlace whether or not --progress is given, and --progress into a pipe
    // gives kLines.
    if (quietOption || !(errIsTerminal || progressOption)) return Mode::kOff;
    return errIsTerminal ? Mode::kInPlace : Mode::kLines;
}

void Progress::Update(const std::string& text) {
    std::lock_guard lock(mutex_);
    // After Interrupt, drawn_ is false, so in-place mode redraws even unchanged text; lines mode
    // never prints the same text twice in a row.
    if (mode_ == Mode::kOff || (text == last_ && (drawn_ || mode_ == Mode::kLines))) return;
    last_ = text;
    if (mode_ == Mode::kLines) {
        err_ << text << '\n' << std::flush;
        return;
    }
    // Back to the start of the line, the new text, the rest of the old one erased.
    err_ << '\r' << text << "\x1b[K" << std::flush;
    drawn_ = true;
}

void Progress::Interrupt() {
    std::lock_guard lock(mutex_);
    if (!drawn_) return;
    err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

void Progress::Done() {
    std::lock_guard lock(mutex_);
    if (!drawn_) return;
    err_ << '\n' << std::flush;
    drawn_ = false;
    last_.clear();
}
