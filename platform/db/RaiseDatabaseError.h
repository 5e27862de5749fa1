#pragma once
// Throws the error a server (or the client library, for a lost link) reported with a number:
// "MySQL Error Code: (N)", CR LF, then its own text. The kind follows from the number: LinkLost
// for a lost link, WriteConflict for another writer in the way, ServerRefused for any other
// answer of the server, DatabaseError for the client library's other errors.

[[noreturn]] void RaiseDatabaseError(unsigned code, const char* text);
