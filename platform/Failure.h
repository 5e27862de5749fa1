#pragma once
// What went wrong, in the words the operator reads (its message is the error box's text). The
// type is the one classification every front end acts on (the window's boxes, --once's exit
// status, the service), and says what a caller does about it:
//   ConfigError    the configuration cannot be used: nothing is contacted, --once exits 2
//   RunStopped     the run was asked to stop and ended before its next step
//   DatabaseError  a database could not be used; its kinds:
//     LinkLost       the link broke: whether the statement in flight was done is unknown
//     ServerRefused  the server answered with an error; the link still stands
//       WriteConflict  another writer got in the way: the unit may be sent again
//   FileError      a file operation failed
//   InvalidValue   a value that cannot be sent: the row is at fault
// (StagingLock::Lost, the run lock gone with its link, is a Failure of the engine's.)

#include <stdexcept>
#include <string>

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};
