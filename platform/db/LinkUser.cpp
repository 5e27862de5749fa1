/*
 * The constructor enters the object with its connection; the destructor takes it out.
 */
#include "platform/db/LinkUser.h"

#include "platform/db/TmySQLDatabase.h"

LinkUser::LinkUser(TmySQLDatabase& db) : db_(db) {
    db_.Attach(this);
}

LinkUser::~LinkUser() {
    db_.Detach(this);
}
