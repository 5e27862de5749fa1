/*
 * Carries out the client side of a caching_sha2_password login as a plugin of the MariaDB client
 * library. authenticate reads the nonce, sends a hash proof and then either finishes or, if asked,
 * sends the password once verifiedTls agrees. Registered hands the library the static plugin
 * record through which authenticate is reached. Failures found here go through refuse; failed
 * reads and writes just return CR_ERROR.
 */
#include "platform/db/CachingSha2Login.h"

#include "platform/db/Sha256.h"

#include <mariadb/errmsg.h>
#include <mariadb/mysql.h>
#ifdef _WIN32
#include <windows.h> // plugin_auth.h names HANDLE
#endif
#include <mariadb/mysql/plugin_auth.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// An authentication plugin as the client library takes it. Declared here: Debian's
// client_plugin.h includes a header its package does not ship.
constexpr int kAuthenticationPlugin = 2;
constexpr unsigned kAuthenticationInterface = 0x0100;
// Registered casts a pointer to this struct to the library's own plugin type, so the order and
// types of the fields must match what the library reads.
struct AuthenticationPlugin {
    int type;
    unsigned int interface_version;
    const char* name;
    const char* author;
    const char* desc;
    unsigned int version[3];
    const char* license;
    void* mysql_api;
    int (*init)(char*, std::size_t, int, va_list);
    int (*deinit)();
    int (*options)(const char* option, const void*);
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};

// The server's answers to the proof: the account is cached and the proof matched; or it wants
// the password itself.
constexpr unsigned char kProofAccepted = 3;
constexpr unsigned char kFullLogin = 4;
constexpr int kNonceBytes = 20;

// Both conditions count: the option says that verification was requested, and a non-null cipher
// says that this link is in fact encrypted. verify starts at 0, so an option query that leaves it
// untouched means no.
bool verifiedTls(MYSQL* m) {
    my_bool verify = 0;
    mysql_get_optionv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    return verify && mysql_get_ssl_cipher(m) != nullptr;
}

// Fills the connection's own error fields, where the library's error functions look, and returns
// CR_ERROR so that a caller can return the result directly. snprintf cuts a text that is too long
// for its field.
int refuse(MYSQL* m, const char* why) {
    m->net.last_errno = CR_AUTH_PLUGIN_ERR;
    std::snprintf(m->net.sqlstate, sizeof m->net.sqlstate, "%s", "28000");
    std::snprintf(m->net.last_error, sizeof m->net.last_error, "%s", why);
    return CR_ERROR;
}

int authenticate(MYSQL_PLUGIN_VIO* vio, MYSQL* m) {
    unsigned char* packet = nullptr;
    int length = vio->read_packet(vio, &packet);
    if (length < 0)
        return CR_ERROR;
    // The packet must be 21 bytes: the 20 of the nonce and one more, which stays out of the hash.
    if (length != kNonceBytes + 1)
        return refuse(m, "caching_sha2_password: the server sent no valid nonce");
    // This is a view into the buffer read_packet handed out, so it must be used up before the next
    // read; the hash below does that.
    const std::string_view nonce(reinterpret_cast<const char*>(packet), kNonceBytes);
    const std::string_view password = m->passwd ? m->passwd : "";
    // An empty password has no proof; an empty packet stands for it, and no further answer is read
    // here.
    if (password.empty())
        return vio->write_packet(vio, nullptr, 0) ? CR_ERROR : CR_OK;

    // XOR(SHA256(password), SHA256(SHA256(SHA256(password)), nonce)): what the server keeps
    // (the double hash) proves nothing to whoever reads it without the password.
    const Sha256::Digest once = Sha256::Of(password);
    // The server can compute mix from the double hash it holds, XOR it out of the proof to get
    // `once`, and hash that to compare. Adding the nonce after `twice` is part of the protocol;
    // the other order gives a different proof.
    const Sha256::Digest twice = Sha256().Add(once).Finish();
    const Sha256::Digest mix = Sha256().Add(twice).Add(nonce).Finish();
    unsigned char proof[32];
    for (int i = 0; i < 32; ++i)
        proof[i] = once[i] ^ mix[i];
    if (vio->write_packet(vio, proof, sizeof proof))
        return CR_ERROR;
    if ((length = vio->read_packet(vio, &packet)) < 0)
        return CR_ERROR; // refused: the server's error is the connection's
    if (length == 1 && packet[0] == kProofAccepted)
        return CR_OK;
    // Only a single byte of one of the two known values continues the login.
    if (length != 1 || packet[0] != kFullLogin)
        return refuse(m, "caching_sha2_password: the server's answer to the proof is unknown");
    // This check has to come before the write below, which sends the password as plain bytes
    // inside the TLS link.
    if (!verifiedTls(m))
        return refuse(
            m, "The server asked for the password itself (a full caching_sha2_password login, "
               "which a MySQL server asks for where it has not cached the account since it "
               "started or since its password changed); it is sent only over TLS whose "
               "certificate is verified (tls=verify), and none was sent");
    // The protocol expects the terminating NUL to be sent and counted: "abc" goes out as 4 bytes.
    const std::string withEnd = std::string(password) + '\0';
    return vio->write_packet(vio, reinterpret_cast<const unsigned char*>(withEnd.data()),
                             static_cast<int>(withEnd.size()))
               ? CR_ERROR
               : CR_OK;
}

// Filled by position, with null for mysql_api and the three optional hooks. It has static storage
// because the library keeps using the record after registration.
AuthenticationPlugin plugin = {
    kAuthenticationPlugin,
    kAuthenticationInterface,
    "caching_sha2_password",
    "importador",
    "MySQL's caching_sha2_password: the password only over verified TLS",
    {1, 0, 0},
    "GPL",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    authenticate,
};

} // namespace

namespace CachingSha2Login {

// The local static runs the lambda once even when several threads arrive together. Its result is
// kept for the process, so a failure is not tried again.
bool Registered() {
    static const bool registered = [] {
        // This handle is never connected; it serves the registration call and is closed straight
        // after.
        MYSQL* m = mysql_init(nullptr);
        if (!m)
            return false;
        const bool ok = mysql_client_register_plugin(
                            m, reinterpret_cast<st_mysql_client_plugin*>(&plugin)) != nullptr;
        mysql_close(m);
        return ok;
    }();
    return registered;
}

} // namespace CachingSha2Login
