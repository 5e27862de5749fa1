#pragma once
// One staged row as the transfer carries it: the eight source columns it reads, in the order
// of the catalogue's insert, the kind each is passed as, and the insert as the operator reads it.

#include "engine/SqlTexts.h"
#include "platform/db/PreparedStatement.h"

#include <array>
#include <string>

namespace ProductRow {

using Kind = PreparedStatement::Kind;
using Row = std::array<std::string, 8>; // one source row's values, prices normalised

// Source columns in the order they are read, and the kind each is passed to cadprod as.
inline constexpr std::array<const char*, 8> kSourceColumns = {
    "COD_PRO", "NOM_PRO", "NOMFISCAL", "UN_PRO", "COMPRA_PRO", "VENDA_PRO", "NCM", "NOM_SUB"};
inline constexpr std::array<Kind, 8> kKinds = {Kind::Number, Kind::Text,   Kind::Text, Kind::Text,
                                               Kind::Number, Kind::Number, Kind::Text, Kind::Text};
enum Col { Cod, Nome, NomeFiscal, Un, Compra, Venda, Ncm, NomSub };

// The pending insert as the operator reads it, values written in; for display only.
inline std::string DisplayInsert(const Row& v) {
    // The statement's own text up to its placeholders, then the values.
    const std::string& insert = SqlTexts::kInsert;
    std::string out = insert.substr(0, insert.find('?'));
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

} // namespace ProductRow
