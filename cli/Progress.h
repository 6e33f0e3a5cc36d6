#pragma once
// A job's progress for a person: on standard error only, never mixed into the
// results on standard output. On a terminal one line is redrawn in place;
// elsewhere (--progress into a pipe or a file) each new state is a line of its
// own. Off unless standard error is a terminal or --progress is given, and
// always off with --quiet.
#include <mutex>
#include <ostream>
#include <string>

class Progress {
public:
    enum class Mode { kOff, kLines, kInPlace };

    // The mode the user asked for: errIsTerminal is whether err is one.
    static Mode ModeFor(bool errIsTerminal, bool progressOption, bool quietOption);

    Progress(std::ostream& err, Mode mode) : err_(err), mode_(mode) {}
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool Enabled() const { return mode_ != Mode::kOff; }
    // Shows the job's state; the same text as last time shows nothing.
    void Update(const std::string& text);
    // Takes the in-place line off the terminal before something else is
    // written there; the next Update draws it again.
    void Interrupt();
    // Ends the in-place line so that what follows starts on a line of its own.
    void Done();

private:
    std::mutex mutex_;
    std::ostream& err_;
    const Mode mode_;
    std::string last_;
    bool drawn_ = false;  // an in-place line is on the terminal
};
