// torvane-cli-docs: writes torvane-cli's manual page or its bash completion
// from the declared commands. Run by the build; not installed.
#include <fstream>
#include <iostream>
#include <string>

#include "cli/Docs.h"
#include "common/Version.h"

int main(int argc, char** argv) {
    const std::string what = argc == 3 ? argv[1] : "";
    if (what != "man" && what != "completion") {
        std::cerr << "usage: torvane-cli-docs man|completion FILE\n";
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (what == "man")
        WriteManPage(out, TORVANE_VERSION_TEXT);
    else
        WriteBashCompletion(out);
    out.close();
    if (!out) {
        std::cerr << "torvane-cli-docs: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
