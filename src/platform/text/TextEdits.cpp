#include "platform/text/TextEdits.h"

namespace velnote::platform {

std::string withEdits(std::string_view text, const std::vector<TextEdit>& edits) {
    std::string result;
    std::size_t copied = 0;
    for (const TextEdit& edit : edits) {
        result.append(text.substr(copied, edit.begin - copied)).append(edit.replacement);
        copied = edit.end;
    }
    result.append(text.substr(copied));
    return result;
}

} // namespace velnote::platform
