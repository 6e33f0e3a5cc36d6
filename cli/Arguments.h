#pragma once
// The kinds of value a command declares. Each helper adds an option (name
// "--x") or a positional argument (name without dashes) to a command's parser
// with its type name, its range and its default in the help, and a check that
// refuses a malformed or out-of-range text. The bound variable keeps its
// value when the argument is not given; that value is the default shown.
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// A decimal number of seconds (digits, optionally a fraction) in [0, max].
CLI::Option* AddSeconds(CLI::App& app, const std::string& name, double& value, const std::string& help,
                        double max = 3600);
// A decimal number of minutes in [0, max], read as the seconds are.
CLI::Option* AddMinutes(CLI::App& app, const std::string& name, double& value, const std::string& help,
                        double max);
// A whole decimal number in [min, max].
CLI::Option* AddCount(CLI::App& app, const std::string& name, int& value, int min, int max,
                      const std::string& help);
// A MAC address: twelve hexadecimal digits, with or without separators. The
// text is kept as given.
CLI::Option* AddMac(CLI::App& app, const std::string& name, std::string& value, const std::string& help);
CLI::Option* AddMacs(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                     const std::string& help);
// A dotted IPv4 address. An empty text passes, so that the command's own
// check can say which field is missing.
CLI::Option* AddIpv4(CLI::App& app, const std::string& name, std::string& value, const std::string& help);
// A file-system path (never empty); kExistingFile/kExistingDirectory also
// require it to be there.
enum class PathKind { kAny, kExistingFile, kExistingDirectory };
CLI::Option* AddPath(CLI::App& app, const std::string& name, std::string& value, const std::string& help,
                     PathKind kind = PathKind::kAny, const std::string& typeName = "PATH");
// A text of the caller's kind, checked by `check` (empty answer: fine, else
// the reason it is refused).
CLI::Option* AddTexts(CLI::App& app, const std::string& name, std::vector<std::string>& values,
                      const std::string& typeName, const std::string& help,
                      std::function<std::string(const std::string&)> check);
// An option without value: true when given.
CLI::Option* AddFlag(CLI::App& app, const std::string& name, bool& value, const std::string& help);
// --show-secrets: the one way to see passwords, PINs, tokens and URL
// passwords in a command's output; masked as the log masks them otherwise.
CLI::Option* AddShowSecrets(CLI::App& app, bool& value, const std::string& extraNames = "");
