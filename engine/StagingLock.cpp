#include "engine/StagingLock.h"

#include "engine/SqlTexts.h"

#include "platform/TextResult.h"
#include "platform/TmySQLDatabase.h"

#include <cstring>
#include <string>

StagingLock::StagingLock(TmySQLDatabase& staging) : staging_(staging) {
    TextResult r;
    r.Run(staging_.Link(), SqlTexts::GetLock(kName));
    unsigned long length = 0;
    const char* value = r.First() ? r.Value(0, length) : nullptr;
    // 1: taken; 0: another connection holds it; NULL: an error, which holds nothing either.
    held_ = value && length == 1 && value[0] == '1';
    generation_ = staging_.Generation();
}

StagingLock::~StagingLock() {
    // A new link since the lock was taken means the old one, and the lock, are gone already.
    if (!held_ || !staging_.LinkAlive() || staging_.Generation() != generation_)
        return;
    try {
        TextResult r;
        r.Run(staging_.Link(), SqlTexts::ReleaseLock(kName));
    } catch (...) {
        // The server releases it with the connection.
    }
}
