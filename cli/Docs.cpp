/*
 * Writes the manual page and the bash completion of torvane-cli from the same parser
 * BuildCliParser builds, so both follow the declared commands and options. The helpers at the top
 * read each CLI11 option's names, its type name and its expected value counts. The man page passes
 * all text through Roff and lists the program options, then each command with its synopsis,
 * positionals, own options and footer. The completion maps every value-taking long option to a way
 * of completing its value, then writes one case per command giving its options and positional
 * words.
 */
#include "cli/Docs.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "cli/Format.h"
#include "cli/Parser.h"

namespace {

// ---- What the declarations say ----

bool IsProgramOption(const CLI::Option* o) {
    // Matched on the first long name only; an option with no long name is never a program option.
    static const std::set<std::string> kNames = {"--home", "--interface", "--progress", "--quiet"};
    return !o->get_lnames().empty() && kNames.count("--" + o->get_lnames().front()) > 0;
}

std::string LongName(const CLI::Option* o) { return o->get_lnames().empty() ? "" : "--" + o->get_lnames().front(); }

// The value's kind without the validators' descriptions the parser appends
// ("TEXT:{list,import}" -> "TEXT").
std::string TypeName(const CLI::Option* o) {
    // With no ':' find gives npos, and substr keeps the whole type name.
    const std::string full = o->get_type_name();
    return full.substr(0, full.find(':'));
}

// The words a value must be one of, when a check says so ("{list,import}").
std::vector<std::string> Members(const CLI::Option* o) {
    const std::string full = o->get_type_name();
    // Worked case: in 'TEXT:{list,import}' open is 5 and close 17, so the 11 characters between
    // them, 'list,import', split at commas into list and import. No braces, or a '}' before the
    // '{', gives no words.
    const size_t open = full.find('{'), close = full.find('}');
    std::vector<std::string> words;
    if (open == std::string::npos || close == std::string::npos || close < open) return words;
    std::istringstream list(full.substr(open + 1, close - open - 1));
    for (std::string w; std::getline(list, w, ',');) words.push_back(w);
    return words;
}

// A flag expects no value, so its expected maximum is 0; Repeats holds for an option or positional
// that takes more than one item.
bool TakesValue(const CLI::Option* o) { return o->get_expected_max() > 0; }
bool Repeats(const CLI::Option* o) { return o->get_items_expected_max() > 1; }

// Options (not positionals) of a parser, help first, then as declared.
std::vector<const CLI::Option*> Options(const CLI::App& app, bool programOptions) {
    return app.get_options([&](const CLI::Option* o) {
        return o->nonpositional() && IsProgramOption(o) == programOptions;
    });
}

std::vector<const CLI::Option*> Positionals(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->nonpositional(); });
}

// ---- The manual page ----

// Text safe for troff: backslashes and hyphens escaped (a hyphen in an option
// is a minus to man), no line starting with a control character.
std::string Roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // The first character counts as a line start too; the zero-width \& keeps a leading '.' or
        // ''' from being read as a request, so '.x' becomes '\&.x'.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // A backslash becomes \e, troff's printable backslash.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // A line starts only right after a newline.
        lineStart = c == '\n';
    }
    return out;
}

std::string Bold(const std::string& text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string& text) { return "\\fI" + Roff(text) + "\\fR"; }

// An option with -h and --help gives a bold '-h, --help'; one that takes a value appends its kind
// in italics, as in --home DIR.
std::string OptionTerm(const CLI::Option* o) {
    std::string term;
    for (const std::string& s : o->get_snames()) term += (term.empty() ? "" : ", ") + Bold("-" + s);
    for (const std::string& l : o->get_lnames()) term += (term.empty() ? "" : ", ") + Bold("--" + l);
    if (TakesValue(o)) term += " " + Italic(TypeName(o));
    return term;
}

void ManOptions(std::ostream& out, const std::vector<const CLI::Option*>& options) {
    for (const CLI::Option* o : options)
        out << ".TP\n" << OptionTerm(o) << "\n" << Roff(o->get_description()) << "\n";
}

// Lines of a usage block cut at a space to at most `width` characters, each
// continuation indented under the first line's words.
std::string WrapLines(const std::string& text, size_t width) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const size_t indent = line.find_first_not_of(' ');
        // Continuation indent: the line's own indent capped at half the width, plus four. With
        // width 72 and a line indented by 2, continuations start with 6 spaces.
        const std::string lead(std::min(indent == std::string::npos ? 0 : indent, width / 2) + 4, ' ');
        while (line.size() > width) {
            // The last space at or before index width, so the part kept is at most width
            // characters long.
            const size_t cut = line.rfind(' ', width);
            // A cut inside the lead would leave the continuation no shorter and the loop would
            // never end; such a line stays over-long instead.
            if (cut == std::string::npos || cut <= lead.size()) break;
            out += line.substr(0, cut) + "\n";
            line = lead + line.substr(cut + 1);
        }
        out += line + "\n";
    }
    // Drops the newline after the last line.
    if (!out.empty()) out.pop_back();
    return out;
}

std::string Synopsis(const CLI::App& sub) {
    std::string text = Bold(std::string(kCliProgram) + " " + sub.get_name()) + " [" + Italic("OPTIONS") + "]";
    for (const CLI::Option* p : Positionals(sub)) {
        // Repeating positionals get '...', optional ones brackets: an optional repeating
        // positional named X shows as [X...].
        std::string name = Italic(p->get_name()) + (Repeats(p) ? "..." : "");
        text += " " + (p->get_required() ? name : "[" + name + "]");
    }
    return text;
}

}  // namespace

void WriteManPage(std::ostream& out, const std::string& version) {
    const std::unique_ptr<CliParser> parser = BuildCliParser();
    const CLI::App& app = parser->app;
    // The .TH date field is left empty; the version passes through Roff, so its hyphens are
    // escaped.
    out << ".\\\" Written from the declared commands by torvane-cli-docs; edit those, not this.\n"
        << ".TH TORVANE\\-CLI 1 \"\" \"Torvane " << Roff(version) << "\" \"User Commands\"\n"
        << ".SH NAME\n"
        << "torvane\\-cli \\- set up networked intercom devices from the command line\n"
        << ".SH SYNOPSIS\n"
        << Bold(kCliProgram) << " [" << Italic("OPTIONS") << "] " << Italic("COMMAND") << " [" << Italic("ARGS")
        << "]\n.br\n"
        << Bold(std::string(kCliProgram) + " help") << " [" << Italic("COMMAND") << "]\n"
        << ".SH DESCRIPTION\n"
        << "Runs the jobs of the window program one command at a time: discovery, the\n"
           "device list, IP changes, configuration, requests, resets, firmware upgrades,\n"
           "the address pool, the configuration catalogue and the file services.\n"
        << ".PP\n"
        << "Commands that list devices or results print them on standard output in the\n"
           "format " << Bold("--format") << " chooses:\n"
        << ".TP\n" << Bold("json") << "\none JSON object a line, each as it happens; the default when standard output\n"
           "is not a terminal, and what scripts read.\n"
        << ".TP\n" << Bold("table") << "\ncolumns aligned to their content once the job has ended; the default on a terminal.\n"
        << ".TP\n" << Bold("csv") << "\nRFC 4180 in UTF\\-8 with a header row, for a spreadsheet:\n"
        << Bold(std::string(kCliProgram) + " devices --format csv > site.csv") << " hands over a site's inventory.\n"
        << ".PP\n"
        << "Diagnostics go to standard error, and so does the progress of long jobs\n"
           "(discovery, result tracking, upgrades): redrawn in place when standard error is\n"
           "a terminal, one line per step with " << Bold("--progress") << ", never with " << Bold("--quiet")
        << ".\n"
        << ".SH OPTIONS\n"
        << "These go before the command's name or after it.\n";
    // Program options first, then the top-level parser's own, such as --help and --version.
    ManOptions(out, Options(app, true));
    ManOptions(out, Options(app, false));
    out << ".SH COMMANDS\n";
    // The help command is appended so it gets a section like the other commands.
    std::vector<const CLI::App*> subs(parser->parsers.begin(), parser->parsers.end());
    subs.push_back(parser->help);
    for (const CLI::App* sub : subs) {
        // A full stop is written after the command's description.
        out << ".SS \"" << sub->get_name() << "\"\n" << Synopsis(*sub) << "\n.PP\n" << Roff(sub->get_description())
            << ".\n";
        for (const CLI::Option* p : Positionals(*sub))
            out << ".TP\n" << Italic(p->get_name()) << "\n" << Roff(p->get_description()) << "\n";
        std::vector<const CLI::Option*> options;
        // Options(*sub, false) already leaves out the program options each command declares again;
        // its help flag is dropped here too, since every command has one.
        for (const CLI::Option* o : Options(*sub, false))
            if (o != sub->get_help_ptr()) options.push_back(o);
        ManOptions(out, options);
        // A command's own usage forms; the program's footer, which the
        // commands inherit, is said once above.
        if (!sub->get_footer().empty() && sub->get_footer() != app.get_footer())
            out << ".PP\n.nf\n" << Roff(WrapLines(sub->get_footer(), 72)) << "\n.fi\n";
    }
    out << ".SH EXIT STATUS\n"
        << "0 when the job succeeded, 1 when a device or a row failed (or the store or\n"
           "the network could not be used), 2 for a usage error. The format does not change it.\n"
        << ".SH ENVIRONMENT\n"
        << ".TP\n" << Bold("TORVANE_HOME") << "\nthe program home when " << Bold("--home")
        << " is not given.\n"
        << ".TP\n" << Bold("XDG_DATA_HOME") << "\nan installed program keeps its home in "
        << Italic("$XDG_DATA_HOME/torvane") << " (by default " << Italic("~/.local/share/torvane") << ").\n"
        << ".SH NOTES\n"
        << "Only members of the group " << Bold("torvane") << " may run the program.\n"
        << ".SH SEE ALSO\n"
        << ".BR torvane (1),\n.BR torvane\\-devsim (1)\n";
}

// ---- The bash completion ----

namespace {

// How an option's value is completed, by its kind.
std::string ValueCompletion(const CLI::Option* o) {
    const std::string type = TypeName(o);
    // The two options with a fixed meaning are recognised by name before their kind is looked at.
    if (LongName(o) == "--interface") return "interfaces";
    if (LongName(o) == "--format") return "words";
    if (type == "DIR") return "dirs";
    // A kind that is PATH, starts with FILE or contains a dot completes as file names.
    if (type == "PATH" || type.rfind("FILE", 0) == 0 || type.find('.') != std::string::npos) return "files";
    return "none";
}

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::vector<std::string> OptionNames(const std::vector<const CLI::Option*>& options) {
    std::vector<std::string> names;
    for (const CLI::Option* o : options) {
        for (const std::string& s : o->get_snames()) names.push_back("-" + s);
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    }
    return names;
}

}  // namespace

void WriteBashCompletion(std::ostream& out) {
    const std::unique_ptr<CliParser> parser = BuildCliParser();
    const CLI::App& app = parser->app;
    std::vector<std::string> commands;
    for (const CLI::App* sub : parser->parsers) commands.push_back(sub->get_name());
    commands.push_back(parser->help->get_name());

    // Every option that takes a value, by how its value completes.
    std::map<std::string, std::set<std::string>> byKind;
    // Options of the top-level parser and of every command; the help command's own are not read.
    std::vector<const CLI::Option*> all = app.get_options();
    for (const CLI::App* sub : parser->parsers)
        for (const CLI::Option* o : sub->get_options()) all.push_back(o);
    // Each kind holds a set, so the program options that every command declares again appear once.
    for (const CLI::Option* o : all)
        if (o->nonpositional() && TakesValue(o))
            for (const std::string& l : o->get_lnames()) byKind[ValueCompletion(o)].insert("--" + l);

    const std::vector<std::string> programOptions = OptionNames(Options(app, true));
    out << "# bash completion for torvane-cli, written from its declared commands by torvane-cli-docs.\n"
        << "_torvane_cli() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
        << "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    local commands=\"" << Join(commands) << "\"\n"
        << "    local command= i word\n"
        << "    # The command is the first word that is neither an option nor an option's value.\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        word=${COMP_WORDS[i]}\n"
        << "        case $word in\n";
    // The scan skips the word after any value-taking option, so a value such as a --home folder is
    // not taken for the command name.
    std::set<std::string> valued;
    for (const auto& [kind, names] : byKind) valued.insert(names.begin(), names.end());
    std::string valuedPattern;
    for (const std::string& n : valued) valuedPattern += (valuedPattern.empty() ? "" : "|") + n;
    out << "            " << valuedPattern << ") ((i++)) ;;\n"
        << "            -*) ;;\n"
        << "            *) command=$word; break ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    COMPREPLY=()\n"
        << "    case $prev in\n";
    // When the word before the cursor is one of these options, its value is completed and the
    // function returns; kind none offers nothing. Interface names come from the adapters under
    // /sys/class/net.
    for (const auto& [kind, names] : byKind) {
        std::string pattern;
        for (const std::string& n : names) pattern += (pattern.empty() ? "" : "|") + n;
        out << "        " << pattern << ")\n";
        if (kind == "files")
            out << "            compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
        else if (kind == "dirs")
            out << "            compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
        else if (kind == "interfaces")
            out << "            COMPREPLY=($(compgen -W \"$(ls /sys/class/net 2>/dev/null)\" -- \"$cur\")); return ;;\n";
        else if (kind == "words")
            out << "            COMPREPLY=($(compgen -W \"" << Join(FormatNames()) << "\" -- \"$cur\")); return ;;\n";
        else
            out << "            return ;;\n";
    }
    // Before any command word, the top-level options, the program options and the command names
    // are offered.
    out << "    esac\n"
        << "    local options= words= files=\n"
        << "    case $command in\n"
        << "        '') options=\"" << Join(OptionNames(Options(app, false))) << " " << Join(programOptions)
        << "\"; words=$commands ;;\n";
    for (const CLI::App* sub : parser->parsers) {
        std::vector<std::string> words;
        bool files = false;
        // A command's positional words are the members of each positional's check; any positional
        // that completes as files adds file names.
        for (const CLI::Option* p : Positionals(*sub)) {
            for (const std::string& w : Members(p)) words.push_back(w);
            files = files || ValueCompletion(p) == "files";
        }
        out << "        " << sub->get_name() << ") options=\"" << Join(OptionNames(Options(*sub, false))) << " "
            << Join(programOptions) << "\"";
        if (!words.empty()) out << "; words=\"" << Join(words) << "\"";
        if (files) out << "; files=1";
        out << " ;;\n";
    }
    // After help the command names are the words. A word starting with '-' completes from options
    // only; any other from the words, plus file names when files is set.
    out << "        " << parser->help->get_name() << ") words=$commands ;;\n"
        << "    esac\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        << "    if [[ -n $files ]]; then\n"
        << "        compopt -o filenames 2>/dev/null\n"
        << "        COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -F _torvane_cli torvane-cli\n";
}
