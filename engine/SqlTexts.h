#pragma once
// Every SQL text the engine sends, to the staging server and to the catalogue, in one place.
// Table names are the program's own fixed names; values always travel as bound parameters.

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
inline std::string SelectStaged(const std::string& table) {
    return "select * from " + table;
}

// Catalogue: the per-row check and insert.
inline const std::string kInsert =
    "insert into cadprod (codprod, descricao, descrresumida, und, pcompra, punit, "
    "nomenclaturamercosul, referencia) values (?, ?, ?, ?, ?, ?, ?, ?)";
inline const std::string kVerifica = "select * from cadprod where codprod = ?";

// Catalogue: the batch forms.
// Which of the batch's codes the catalogue holds (one placeholder per code).
inline const std::string kBatchVerificaPrefix = "select codprod from cadprod where codprod in (";
// For a short batch insert: the names stored under its codes.
inline const std::string kBatchNamesPrefix =
    "select codprod, descricao from cadprod where codprod in (";
inline std::string CodeList(const std::string& prefix, std::size_t codes) {
    std::string text = prefix;
    for (std::size_t i = 0; i < codes; ++i)
        text += i ? ", ?" : "?";
    return text + ")";
}
// The batch insert adds a row only where its code is still missing, in the same statement, so
// that a code another client added after the batch's check is never added twice. Its values
// are, row after row, a row's eight, then the code again.
inline std::string BatchInsertRows(std::size_t rows) {
    std::string out = "insert into cadprod (codprod, descricao, descrresumida, und, pcompra, "
                      "punit, nomenclaturamercosul, referencia) "
                      "select c0, c1, c2, c3, c4, c5, c6, c7 from (";
    for (std::size_t r = 0; r < rows; ++r)
        out += r ? " union all select cast(? as signed), ?, ?, ?, ?, ?, ?, ?, cast(? as signed)"
                 : "select cast(? as signed) as c0, ? as c1, ? as c2, ? as c3, ? as c4, ? as c5, "
                   "? as c6, ? as c7, cast(? as signed) as k";
    return out + ") t where not exists (select 1 from cadprod c where c.codprod = t.k)";
}

// Catalogue session.
inline const std::string kSessionModeAndPacket =
    "select @@session.sql_mode as m, @@session.max_allowed_packet as p";
inline const std::string kAddStrictAllTables =
    "set session sql_mode = concat(@@session.sql_mode, ',STRICT_ALL_TABLES')";

} // namespace SqlTexts
