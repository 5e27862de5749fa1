#include "runner/ErrorText.h"

namespace ErrorText {

std::string ForOperator(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string Of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // A Failure's message is already the operator's: a server's error names its number the
        // way the operator has always read it ("MySQL Error Code: (N)" CR LF the server's text).
        return ForOperator(e.what());
    } catch (...) {
        return ForOperator("Unknown error");
    }
}

std::string Current() {
    return Of(std::current_exception());
}

} // namespace ErrorText
