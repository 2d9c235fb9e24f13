#pragma once

#include <cstdarg>
#include <string>

namespace velnote::platform {

// printf-style formatting that always writes numbers as the C locale does ("1.5", never "1,5"),
// whatever LC_NUMERIC the process runs under: for texts that files, requests and logs carry.
std::string cFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string cFormatList(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

} // namespace velnote::platform
