#pragma once
// Every SQL text the engine sends, to the staging server and to the catalogue, in one place.
// Table names are the program's own fixed names; values always travel as bound parameters.

#include <array>
#include <cstddef>
#include <string>

namespace SqlTexts {

// Staging server.
inline std::string DropStaged(const std::string& table) {
    // "if exists": a staging server that lost a table (a run that ended while staging, a fresh
    // server) must not stop every later run at this drop.
    return "drop table if exists " + table;
}
inline std::string FlushTable(const std::string& table) {
    return "flush tables " + table;
}
inline std::string RenameTable(const std::string& from, const std::string& to) {
    return "alter table " + from + " rename " + to;
}
// The staging server's own check of a staged copy, and its repair from the data file.
inline std::string CheckStaged(const std::string& table) {
    return "check table " + table;
}
inline std::string RepairStaged(const std::string& table) {
    return "repair table " + table;
}
inline std::string SelectStaged(const std::string& table) {
    return "select * from " + table;
}
// A streamed result's sender waits for the client as long as it takes (a day): the reader
// pauses while the catalogue stores a unit, and a unit may wait on the catalogue's locks.
inline const std::string kLongWrites = "set session net_write_timeout = 86400";
// The staging server's named lock of a run: taken without waiting, released at its end.
inline std::string GetLock(const std::string& name) {
    return "select get_lock('" + name + "', 0)";
}
inline std::string ReleaseLock(const std::string& name) {
    return "select release_lock('" + name + "')";
}
// The connection holding the lock, NULL when it is free; takes and changes nothing.
inline std::string LockHolder(const std::string& name) {
    return "select is_used_lock('" + name + "')";
}
// --check's probe table: opened by counting its rows, then dropped (an error if it is gone).
inline std::string CountRows(const std::string& table) {
    return "select count(*) from " + table;
}
inline std::string DropTable(const std::string& table) {
    return "drop table " + table;
}

// Catalogue: the per-row check and insert. The insert adds the row only where its code is
// still missing (its ninth value is the code again), so a code another writer added after the
// check is never added twice; its values go straight into the columns, as a plain insert's do.
inline const std::string kVerifica = "select * from cadprod where codprod = ?";
// The columns of cadprod every insert writes, in the order of its values (--check asks for them).
inline const std::array<std::string, 8> kInsertedColumns = {
    "codprod", "descricao", "descrresumida",        "und",
    "pcompra", "punit",     "nomenclaturamercosul", "referencia"};
inline const std::string kInsertColumns = [] {
    std::string text = "insert into cadprod (";
    for (std::size_t i = 0; i < kInsertedColumns.size(); ++i)
        text += (i ? ", " : "") + kInsertedColumns[i];
    return text + ") ";
}();
// The insert as the operator knows it (shown in the pending-statement box), and the batch's.
inline const std::string kInsert = kInsertColumns + "values (?, ?, ?, ?, ?, ?, ?, ?)";
// Its look for the code first passes over a text codprod that is no number ('abc', ''): compared
// with a number it would be a strict-mode error (1292) for the whole insert, run after run,
// where the batch's check just finds no such code in it. A numeric column keeps its key lookup.
inline const std::string kInsertIfMissing =
    kInsertColumns +
    "select ?, ?, ?, ?, ?, ?, ?, ? from dual where not exists (select 1 from "
    "cadprod where codprod regexp "
    "'^[[:space:]]*[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?[[:space:]]*$' "
    "and codprod = ?)";
// The same for a text codprod, where "= ?" compares as binary floats: above 2^53 it takes a
// neighbouring code for this one. The tenth value is the code again, compared exactly.
inline const std::string kInsertIfMissingText =
    kInsertIfMissing.substr(0, kInsertIfMissing.size() - 1) +
    " and cast(trim(codprod) as decimal(65,30)) = ?)";

// Catalogue: the batch's check of its codes (one placeholder per code). It locks what it reads
// (the codes found, and the gaps where those missing would go) until the batch ends.
inline std::string BatchVerifica(std::size_t codes) {
    std::string text = "select codprod from cadprod where codprod in (";
    for (std::size_t i = 0; i < codes; ++i)
        text += i ? ", ?" : "?";
    return text + ") for update";
}
// On a cluster, after a batch's commit: the names stored under its codes.
inline std::string BatchNames(std::size_t codes) {
    std::string text = "select codprod, descricao from cadprod where codprod in (";
    for (std::size_t i = 0; i < codes; ++i)
        text += i ? ", ?" : "?";
    return text + ")";
}
inline const std::string kLockCatalogue = "lock tables cadprod write";
inline const std::string kUnlockTables = "unlock tables";
inline const std::string kCommit = "commit";
inline const std::string kRollback = "rollback";

// Catalogue: the columns cadprod has, in lower case, for --check.
inline const std::string kCadprodColumns =
    "select lower(column_name) from information_schema.columns where "
    "table_schema = database() and table_name = 'cadprod'";

// Catalogue session: its mode, packet limit, autocommit, whether cadprod's engine has
// transactions, and how codprod stores a number (a float column rounds codes). Its isolation
// is not read: MySQL 8 names it otherwise than MariaDB and MySQL 5.
inline const std::string kSessionState =
    "select @@session.sql_mode, @@session.max_allowed_packet, "
    "@@session.autocommit, (select e.transactions from information_schema.tables t "
    "join information_schema.engines e on e.engine = t.engine "
    "where t.table_schema = database() and t.table_name = 'cadprod'), "
    "(select data_type from information_schema.columns where table_schema = database() and "
    "table_name = 'cadprod' and column_name = 'codprod')";
// `modes` (a comma-separated list of the program's own mode names) added to the session's.
inline std::string AddSqlModes(const std::string& modes) {
    return "set session sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''), '" + modes + "')";
}
inline const std::string kRepeatableRead =
    "set session transaction isolation level repeatable read";
inline const std::string kAutocommitOn = "set autocommit = 1";
inline const std::string kAutocommitOff = "set autocommit = 0";

// Catalogue, on each new link: whether the server is a Galera node, the node's state, and its
// session made to wait for what the cluster committed before it reads (see ClusterPolicy).
inline const std::string kClusterMember = "show global variables like 'wsrep_on'";
inline const std::string kClusterNodeState = "show global status like 'wsrep\\_%'";
inline const std::string kClusterSyncWait = "set session wsrep_sync_wait = 1";

} // namespace SqlTexts
