#pragma once
// The tag most log lines begin with, "Class::function", taken from the code
// that logs so that it follows renames. Valid until the end of the statement;
// inside a lambda take it before the lambda (its own name is "operator()").
// Free functions use __func__ alone.
#include <string>

#define LOG_TAG(className) (std::string(className "::") + __func__).c_str()
