/*
 * Registers command-line options on a CLI11 app with a type name and a validating check for each
 * kind of value: minutes, seconds, bounded counts, MACs, IPv4 addresses, paths and free text.
 * Numeric options are taken as text. Their check rejects bad text with a reason, and their
 * callback parses the text again into the caller's variable, so that variable is written only with
 * a value that passed. The help text shows the allowed range and, for seconds and counts, the
 * default. Check turns an empty-or-reason function into a validator, and Typed hides the type name
 * on positional arguments.
 */
#include "cli/Arguments.h"

#include <charconv>
#include <filesystem>

#include "common/Utilities.h"

namespace {

// Shortest text that reads back as the same number ("5", "0.5").
std::string NumberText(double value) {
    // Without a precision, to_chars writes the shortest text that reads back exactly: 0.5 gives
    // "0.5" and 60.0 gives "60". If the buffer is too small, it falls back to to_string.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(value);
}

bool AllDigits(std::string_view text) {
    // Empty text counts as non-digits, so an empty fraction or count is refused.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Plain decimal notation only: no sign, exponent, hexadecimal, "inf" or "nan".
bool ParseSecondsText(const std::string& text, double max, double* seconds) {
    const size_t dot = text.find('.');
    const std::string_view whole = std::string_view(text).substr(0, dot);
    const std::string_view fraction = dot == std::string::npos ? std::string_view() : std::string_view(text).substr(dot + 1);
    if (!(AllDigits(whole) || (whole.empty() && dot != std::string::npos))) return false;
    if (dot != std::string::npos && !AllDigits(fraction)) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (value < 0 || value > max) return false;
    *seconds = value;
    return true;
}

// Digits only, so a sign or space is refused. Text too large for an int makes from_chars report
// out of range, so "99999999999" fails instead of wrapping.
bool ParseCountText(const std::string& text, int min, int max, int* count) {
    if (!AllDigits(text)) return false;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    *count = value;
    return true;
}

// The type name shows after an option's name; a positional argument's name
// says it already.
CLI::Option* Typed(CLI::Option* option, const std::string& typeName) {
    return option->type_name(option->get_positional() ? std::string() : typeName);
}

// A check as the parser takes it: an empty answer passes, else the reason.
CLI::Validator Check(std::function<std::string(const std::string&)> check) {
    // The validator's empty name keeps CLI11 from adding a description of its own.
    return CLI::Validator([check = std::move(check)](std::string& text) { return check(text); }, "");
}

}  // namespace

CLI::Option* AddMinutes(CLI::App& app, const std::string& name, double& value, const std::string& help,
                        double max) {
    // For max 60 this gives "0 to 60", used in both the help and the error message.
    const std::string range = "0 to " + NumberText(max);
    return app
        .add_option_function<std::string>(
            name, [&value, max](const std::string& text) { ParseSecondsText(text, max, &value); },
            help + " (" + range + " minutes)")
        ->type_name("MINUTES")
        ->check(Check([max, range](const std::string& text) {
            double unused = 0;
            return ParseSecondsText(text, max, &unused) ? std::string()
                                                        : "'" + text + "' is not a number of minutes from " + range;
        }));
}

CLI::Option* AddSeconds(CLI::App& app, const std::string& name, double& value, const std::string& help,
                        double max) {
    const std::string range = "0 to " + NumberText(max);
    return app
        .add_option_function<std::string>(
            name, [&value, max](const std::string& text) { ParseSecondsText(text, max, &value); },
            help + " (" + range + " seconds, default " + NumberText(value) + ")")
        ->type_name("SECONDS")
        ->check(Check([max, range](const std::string& text) {
            double unused = 0;
            return ParseSecondsText(text, max, &unused) ? std::string()
                                                        : "'" + text + "' is not a number of seconds from " + range;
        }));
}

CLI::Option* AddCount(CLI::App& app, const std::string& name, int& value, int min, int max,
                      const std::string& help) {
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    return app
        .add_option_function<std::string>(
            name, [&value, min, max](const std::string& text) { ParseCountText(text, min, max, &value); },
            help + " (" + range + ", default " + std::to_string(value) + ")")
        ->type_name("N")
        ->check(Check([min, max, range](const std::string& text) {
            int unused = 0;
            return ParseCountText(text, min, max, &unused) ? std::string()
                                                           : "'" + text + "' is not a whole number from " + range;
        }));
}

namespace {
std::string MacCheck(const std::string& text) {
    // Text passes exactly when NormalizeMac returns a non-empty result. The stored value stays as
    // typed, not normalized.
    return NormalizeMac(text).empty() ? "not a MAC address: " + text : std::string();
}
}  // namespace

CLI::Option* AddMac(CLI::App& app, const std::string& name, std::string& value, const std::string& help) {
    return Typed(app.add_option(name, value, help), "MAC")->check(Check(MacCheck));
}

CLI::Option* AddMacs(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                     const std::string& help) {
    return Typed(app.add_option(name, values, help), "MAC")->check(Check(MacCheck));
}

CLI::Option* AddIpv4(CLI::App& app, const std::string& name, std::string& value, const std::string& help) {
    return Typed(app.add_option(name, value, help), "IPv4")->check(Check([](const std::string& text) {
        // Empty text passes, so the option can be given an empty address.
        return text.empty() || IsValidIpText(text) ? std::string() : "not an IPv4 address: " + text;
    }));
}

CLI::Option* AddPath(CLI::App& app, const std::string& name, std::string& value, const std::string& help,
                     PathKind kind, const std::string& typeName) {
    return Typed(app.add_option(name, value, help), typeName)->check(Check([kind](const std::string& text) {
        namespace fs = std::filesystem;
        std::error_code ec;
        // An empty path is always refused. Existence is checked only for the two existing kinds,
        // and the error_code forms turn filesystem errors into "no such" instead of throwing.
        if (text.empty()) return std::string("empty path");
        if (kind == PathKind::kExistingFile && !fs::is_regular_file(text, ec)) return "no such file: " + text;
        if (kind == PathKind::kExistingDirectory && !fs::is_directory(text, ec)) return "no such folder: " + text;
        return std::string();
    }));
}

CLI::Option* AddTexts(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                      const std::string& typeName, const std::string& help,
                      std::function<std::string(const std::string&)> check) {
    // The caller's check follows the same rule as the others: an empty string accepts, any other
    // text is the reason for refusal.
    return Typed(app.add_option(name, values, help), typeName)->check(Check(std::move(check)));
}

CLI::Option* AddFlag(CLI::App& app, const std::string& name, bool& value, const std::string& help) {
    return app.add_flag(name, value, help);
}

CLI::Option* AddShowSecrets(CLI::App& app, bool& value, const std::string& extraNames) {
    // extraNames is appended to the option name, so further comma-separated names can be added to
    // "--show-secrets".
    return AddFlag(app, "--show-secrets" + extraNames, value,
                   "show passwords, PINs, tokens and URL passwords as they are instead of masked");
}
