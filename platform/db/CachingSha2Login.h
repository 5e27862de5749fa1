#pragma once
// The client side of MySQL's caching_sha2_password login (MySQL 8's default), registered with
// the client library in place of its own. Its first step sends only a proof of the password (a
// SHA-256 scramble of the server's nonce), with TLS or without. Where the server has not cached
// the account and asks for the password itself (the "full" login), it goes only over TLS whose
// certificate was verified; otherwise the login ends with a clear error and nothing of the
// password is sent. (The client library's own sends it over any TLS, and without TLS encrypts
// it with a key that the server, or whoever answers, hands over unchecked.)

typedef struct st_mysql MYSQL;

namespace CachingSha2Login {

// Registers it for every connection of the process, once; any thread. False where the client
// library has its own built in: that one must then not be offered without verified TLS.
bool Registered();

} // namespace CachingSha2Login
