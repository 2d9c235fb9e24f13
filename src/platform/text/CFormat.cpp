#include "platform/text/CFormat.h"

#include <cstdio>
#include <locale.h>

namespace velnote::platform {
namespace {

// Puts the C locale in force on this thread only, for its lifetime.
class CLocaleOnThisThread {
  public:
    CLocaleOnThisThread() : previous_(uselocale(cLocale())) {}
    ~CLocaleOnThisThread() { uselocale(previous_); }
    CLocaleOnThisThread(const CLocaleOnThisThread&) = delete;
    CLocaleOnThisThread& operator=(const CLocaleOnThisThread&) = delete;

  private:
    static locale_t cLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
        return c;
    }
    locale_t previous_;
};

} // namespace

std::string cFormatList(const char* format, va_list args) {
    const CLocaleOnThisThread inC;
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    return text;
}

std::string cFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = cFormatList(format, args);
    va_end(args);
    return text;
}

} // namespace velnote::platform
