#include "engine/CatalogueSession.h"

#include "engine/SqlTexts.h"
#include "platform/TmySQLDatabase.h"
#include "platform/TmySQLQuery.h"

#include <string>

void CatalogueSession::Prepare() {
    if (db_.Generation() == generation_ && db_.Connected())
        return;
    q_.Close();
    q_.SetText(SqlTexts::kSessionModeAndPacket);
    q_.Open();
    const std::string mode = q_.FieldText(0);
    // A batch bigger than the server takes in one packet goes in parts, with room to spare.
    maxBytes_ = std::stoull(q_.FieldText(1)) / 4 * 3;
    q_.Close();
    // A multi-row insert into a table without transactions (MyISAM) stores a bad value of a
    // later row clipped, with a warning, under STRICT_TRANS_TABLES; STRICT_ALL_TABLES makes it
    // fail there as a single-row insert does. For one-row statements the two are the same.
    if (mode.find("STRICT_TRANS_TABLES") != std::string::npos &&
        mode.find("STRICT_ALL_TABLES") == std::string::npos) {
        q_.SetText(SqlTexts::kAddStrictAllTables);
        q_.ExecSQL();
    }
    generation_ = db_.Generation();
}
