#include "runner/ErrorText.h"

#include "engine/RunStopped.h"
#include "platform/ConfigError.h"
#include "platform/DatabaseError.h"
#include "platform/SilentAbort.h"

#include <exception>

namespace ErrorText {

namespace {

Cause causeOf(DatabaseError::Cause cause) {
    switch (cause) {
    case DatabaseError::Cause::Client:
        return Cause::Client;
    case DatabaseError::Cause::Server:
        return Cause::Server;
    case DatabaseError::Cause::LinkLost:
        return Cause::LinkLost;
    case DatabaseError::Cause::TimedOut:
        return Cause::TimedOut;
    case DatabaseError::Cause::BadValue:
        return Cause::BadValue;
    }
    return Cause::Other;
}

} // namespace

std::string ForOperator(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::optional<Described> Current() {
    try {
        throw;
    } catch (const SilentAbort&) {
        return std::nullopt;
    } catch (const ConfigError& e) {
        return Described{ForOperator(e.what()), Kind::Configuration};
    } catch (const RunStopped& e) {
        return Described{ForOperator(e.what()), Kind::Stopped};
    } catch (const DatabaseError& e) {
        // The platform's message already names the number the way the operator has always
        // read it ("MySQL Error Code: (N)" CR LF the server's text).
        return Described{ForOperator(e.what()), Kind::Failure, causeOf(e.WhatCause()), e.Code()};
    } catch (const std::exception& e) {
        return Described{ForOperator(e.what()), Kind::Failure};
    } catch (...) {
        return Described{ForOperator("Unknown error"), Kind::Failure};
    }
}

} // namespace ErrorText
