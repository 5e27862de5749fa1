#pragma once
// The statements of the product transfer and the column mapping they share: the per-row
// check and insert, and the batch forms built from them.

#include "platform/TmySQLQuery.h"

#include <array>
#include <string>

namespace TransferStatements {

using Kind = TmySQLQuery::ParamKind;
using Row = std::array<std::string, 8>; // one source row's values, prices normalised

inline const std::string kInsertText =
    "insert into cadprod (codprod, descricao, descrresumida, und, pcompra, punit, "
    "nomenclaturamercosul, referencia) values (?, ?, ?, ?, ?, ?, ?, ?)";
inline const std::string kVerificaText = "select * from cadprod where codprod = ?";
// The batch's check: which of its codes the catalogue holds.
inline const std::string kBatchVerificaPrefix = "select codprod from cadprod where codprod in (";
// For a short batch insert: the names stored under its codes.
inline const std::string kBatchNamesPrefix =
    "select codprod, descricao from cadprod where codprod in (";

// The batch insert adds a row only where its code is still missing, in the same statement, so
// that a code another client added after the batch's check is never added twice. Its values
// are, row after row, a row's eight, then the code again.
inline const std::string kBatchInsertColumns =
    "insert into cadprod (codprod, descricao, descrresumida, und, pcompra, punit, "
    "nomenclaturamercosul, referencia) ";
inline std::string BatchInsertRows(std::size_t rows) {
    std::string out = kBatchInsertColumns + "select c0, c1, c2, c3, c4, c5, c6, c7 from (";
    for (std::size_t r = 0; r < rows; ++r)
        out += r ? " union all select cast(? as signed), ?, ?, ?, ?, ?, ?, ?, cast(? as signed)"
                 : "select cast(? as signed) as c0, ? as c1, ? as c2, ? as c3, ? as c4, ? as c5, "
                   "? as c6, ? as c7, cast(? as signed) as k";
    return out + ") t where not exists (select 1 from cadprod c where c.codprod = t.k)";
}
inline constexpr std::array<Kind, 9> kBatchKinds = {Kind::Number, Kind::Text,   Kind::Text,
                                                    Kind::Text,   Kind::Number, Kind::Number,
                                                    Kind::Text,   Kind::Text,   Kind::Number};

// Source columns in the order they are read, and the kind each is passed to cadprod as.
inline constexpr std::array<const char*, 8> kSourceColumns = {
    "COD_PRO", "NOM_PRO", "NOMFISCAL", "UN_PRO", "COMPRA_PRO", "VENDA_PRO", "NCM", "NOM_SUB"};
inline constexpr std::array<Kind, 8> kKinds = {Kind::Number, Kind::Text,   Kind::Text, Kind::Text,
                                               Kind::Number, Kind::Number, Kind::Text, Kind::Text};
enum Col { Cod, Nome, NomeFiscal, Un, Compra, Venda, Ncm, NomSub };

// The pending insert as the operator reads it, values written in; for display only.
inline std::string DisplayInsert(const Row& v) {
    // The statement's own text up to its placeholders, then the values.
    std::string out = kInsertText.substr(0, kInsertText.find('?'));
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i)
            out += ", ";
        if (kKinds[i] == Kind::Number) {
            out += v[i];
            continue;
        }
        out += '\'';
        for (char ch : v[i]) {
            if (ch == '\'')
                out += '\'';
            out += ch;
        }
        out += '\'';
    }
    out += ')';
    return out;
}

} // namespace TransferStatements
