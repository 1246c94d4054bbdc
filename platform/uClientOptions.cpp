#include "platform/uClientOptions.h"

namespace velmar::platform {

std::string ClientPasswordOptions(std::string_view password) {
    std::string out = "[client]\npassword=\"";
    for (const char c : password) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"\n";
}

} // namespace velmar::platform
