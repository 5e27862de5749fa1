#include "RawTransfer.h"

#include <mariadb/mysql.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

MYSQL* connect(unsigned port, const std::string& db, const std::string& password) {
    MYSQL* m = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_OPT_COMPRESS, nullptr);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, "127.0.0.1", "root", password.c_str(), db.c_str(), port, nullptr, 0))
        throw std::runtime_error(mysql_error(m));
    return m;
}

void check(MYSQL_STMT* s, int rc) {
    if (rc != 0)
        throw std::runtime_error(mysql_stmt_error(s));
}

// The minimum a Brazilian price text needs: dots out, commas to points.
void normalise(const char* in, unsigned long len, std::string& out) {
    out.clear();
    for (unsigned long i = 0; i < len; ++i)
        if (in[i] != '.')
            out += in[i] == ',' ? '.' : in[i];
}

} // namespace

std::int64_t RawTransfer(const RawTarget& t) {
    MYSQL* staging = connect(t.stagingPort, "karvon", t.password);
    MYSQL* catalog = connect(t.catalogPort, "plimsa", t.password);
    MYSQL_STMT* ver = mysql_stmt_init(catalog);
    MYSQL_STMT* ins = mysql_stmt_init(catalog);
    const char* verSql = "select * from cadprod where codprod = ?";
    const char* insSql = "insert into cadprod (codprod, descricao, descrresumida, und, pcompra, "
                         "punit, nomenclaturamercosul, referencia) values (?, ?, ?, ?, ?, ?, ?, ?)";
    check(ver, mysql_stmt_prepare(ver, verSql, std::strlen(verSql)));
    check(ins, mysql_stmt_prepare(ins, insSql, std::strlen(insSql)));

    std::int64_t rows = 0;
    std::string compra, venda;
    for (int n = 0; n < 7; ++n) {
        const std::string sql = "select * from produtos" + std::to_string(n);
        if (mysql_real_query(staging, sql.data(), sql.size()) != 0)
            throw std::runtime_error(mysql_error(staging));
        MYSQL_RES* res = mysql_store_result(staging);
        // Column positions by name, once per table.
        const char* names[] = {"COD_PRO",    "NOM_PRO",   "NOMFISCAL", "UN_PRO",
                               "COMPRA_PRO", "VENDA_PRO", "NCM",       "NOM_SUB"};
        unsigned col[8];
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        for (int i = 0; i < 8; ++i)
            for (unsigned f = 0; f < mysql_num_fields(res); ++f)
                if (strcasecmp(fields[f].name, names[i]) == 0)
                    col[i] = f;
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            unsigned long* len = mysql_fetch_lengths(res);
            ++rows;
            MYSQL_BIND vb{};
            unsigned long codeLen = len[col[0]];
            vb.buffer_type = MYSQL_TYPE_NEWDECIMAL;
            vb.buffer = row[col[0]];
            vb.buffer_length = codeLen;
            vb.length = &codeLen;
            check(ver, mysql_stmt_bind_param(ver, &vb));
            check(ver, mysql_stmt_execute(ver));
            check(ver, mysql_stmt_store_result(ver));
            const bool exists = mysql_stmt_num_rows(ver) != 0;
            mysql_stmt_free_result(ver);
            if (exists)
                continue;
            // COMPRA_PRO holds Brazilian text; VENDA_PRO is DECIMAL, whose text the server
            // already writes in SQL notation.
            normalise(row[col[4]], len[col[4]], compra);
            venda.assign(row[col[5]], len[col[5]]);
            MYSQL_BIND b[8]{};
            unsigned long lens[8];
            for (int i = 0; i < 8; ++i) {
                const bool price = i == 4 || i == 5;
                const std::string* p = i == 4 ? &compra : &venda;
                b[i].buffer_type = (i == 0 || price) ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
                b[i].buffer = price ? const_cast<char*>(p->data()) : row[col[i]];
                lens[i] = price ? p->size() : len[col[i]];
                b[i].buffer_length = lens[i];
                b[i].length = &lens[i];
            }
            check(ins, mysql_stmt_bind_param(ins, b));
            check(ins, mysql_stmt_execute(ins));
        }
        mysql_free_result(res);
    }
    mysql_stmt_close(ver);
    mysql_stmt_close(ins);
    mysql_close(staging);
    mysql_close(catalog);
    return rows;
}
