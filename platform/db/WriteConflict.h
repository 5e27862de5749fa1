#pragma once
// The server refused a statement because another writer got in the way: a deadlock, a lock
// wait timeout, a cluster's certification failure, a key another writer stored after this
// statement's check. Nothing of the statement stayed: the unit may be sent again from its check.

#include "platform/db/ServerRefused.h"

class WriteConflict final : public ServerRefused {
public:
    WriteConflict(const std::string& message, unsigned code) : ServerRefused(message, code) {}
};
