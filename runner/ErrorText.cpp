#include "runner/ErrorText.h"

#include "engine/RunStopped.h"
#include "platform/ConfigError.h"

#include <exception>

namespace ErrorText {

std::string ForOperator(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

Described Current() {
    try {
        throw;
    } catch (const ConfigError& e) {
        return Described{ForOperator(e.what()), Kind::Configuration};
    } catch (const RunStopped& e) {
        return Described{ForOperator(e.what()), Kind::Stopped};
    } catch (const std::exception& e) {
        // A Failure's message is already the operator's: a server's error names its number the
        // way the operator has always read it ("MySQL Error Code: (N)" CR LF the server's text).
        return Described{ForOperator(e.what()), Kind::Failure};
    } catch (...) {
        return Described{ForOperator("Unknown error"), Kind::Failure};
    }
}

} // namespace ErrorText
