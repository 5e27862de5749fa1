/*
 * Copies seven staged tables into cadprod straight through libmariadb, one row at a time or in
 * batches. Both ways hold two connections, one reading staging and one writing the catalogue, and
 * load each table through openStaged, whose column positions fix the order in which values are
 * bound. A code is looked up in cadprod before its insert, so a product already there is left as
 * it is, and of several staged rows with one code the first wins. Bound buffers and their lengths
 * must stay in place until the execute that sends them. A connection, staged query or checked
 * statement call that fails throws std::runtime_error with the library's message.
 */
#include "RawTransfer.h"

#include <mariadb/mysql.h>

#include <array>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The options act on the handshake, so they are set between mysql_init and mysql_real_connect. The
// caller owns the returned connection and closes it.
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

// Reads the error text from the statement that failed, so it has to wrap a call directly, before
// another call on that statement replaces the text.
void check(MYSQL_STMT* s, int rc) {
    if (rc != 0)
        throw std::runtime_error(mysql_stmt_error(s));
}

// The minimum a Brazilian price text needs: dots out, commas to points.
void normalise(const char* in, unsigned long len, std::string& out) {
    // Emptied first because callers reuse one string from row to row. "1.234,56" becomes
    // "1234.56". Text already in SQL notation must not come through here: "12.50" would turn into
    // "1250".
    out.clear();
    for (unsigned long i = 0; i < len; ++i)
        if (in[i] != '.')
            out += in[i] == ',' ? '.' : in[i];
}

// The eight source columns' positions in a staged table's result, by name, once per table.
void columnsOf(MYSQL_RES* res, unsigned (&col)[8]) {
    // This order is also the parameter order of the inserts: index 0 is the code, 4 and 5 are the
    // two prices. The binding loops rely on those numbers, so a change here has to be made there
    // and in the insert column lists too.
    const char* names[] = {"COD_PRO",    "NOM_PRO",   "NOMFISCAL", "UN_PRO",
                           "COMPRA_PRO", "VENDA_PRO", "NCM",       "NOM_SUB"};
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (int i = 0; i < 8; ++i)
        for (unsigned f = 0; f < mysql_num_fields(res); ++f)
            if (strcasecmp(fields[f].name, names[i]) == 0)
                col[i] = f;
}

// Reads staged table `name` whole, with its source columns' positions.
MYSQL_RES* openStaged(MYSQL* staging, const std::string& name, unsigned (&col)[8]) {
    // A table name cannot be a bound parameter, so it goes into the statement text as given.
    const std::string sql = "select * from " + name;
    if (mysql_real_query(staging, sql.data(), sql.size()) != 0)
        throw std::runtime_error(mysql_error(staging));
    // The whole table is brought into client memory, so row pointers stay valid until the caller
    // frees the result, and the staging connection is idle while the catalogue is written.
    MYSQL_RES* res = mysql_store_result(staging);
    columnsOf(res, col);
    return res;
}

} // namespace

// Costs one execution per staged row for the check and a second for a new code. The returned count
// includes rows skipped because their code already exists.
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
        unsigned col[8];
        MYSQL_RES* res = openStaged(staging, t.tablePrefix + std::to_string(n), col);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            // The lengths belong to the row just fetched and must be asked for again after each
            // fetch.
            unsigned long* len = mysql_fetch_lengths(res);
            ++rows;
            MYSQL_BIND vb{};
            // The bind keeps the address of this variable, which therefore has to outlive the
            // execute below.
            unsigned long codeLen = len[col[0]];
            vb.buffer_type = MYSQL_TYPE_NEWDECIMAL;
            vb.buffer = row[col[0]];
            vb.buffer_length = codeLen;
            vb.length = &codeLen;
            check(ver, mysql_stmt_bind_param(ver, &vb));
            check(ver, mysql_stmt_execute(ver));
            // The row count is known only once the result is stored on the client.
            check(ver, mysql_stmt_store_result(ver));
            const bool exists = mysql_stmt_num_rows(ver) != 0;
            mysql_stmt_free_result(ver);
            // A code repeated later in the staged tables also stops here, since the check then
            // finds the row this loop inserted.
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
                // Prices come from the two converted strings, other values directly from the
                // fetched row without a copy.
                b[i].buffer = price ? const_cast<char*>(p->data()) : row[col[i]];
                lens[i] = price ? p->size() : len[col[i]];
                b[i].buffer_length = lens[i];
                b[i].length = &lens[i];
            }
            // Bound again for each new row, because the value pointers and lengths differ from row
            // to row.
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

// Fills a batch from one table, asks the catalogue which of its codes exist, then inserts the
// remaining rows in one execution. `plain` picks between the array-bound insert and the
// conditional one.
std::int64_t RawBatchTransfer(const RawTarget& t, int batchRows, bool plain) {
    MYSQL* staging = connect(t.stagingPort, "karvon", t.password);
    MYSQL* catalog = connect(t.catalogPort, "plimsa", t.password);
    // Must be at least 1: the check is prepared once with exactly this many placeholders, so 3
    // gives "in (?, ?, ?)".
    const std::size_t width = static_cast<std::size_t>(batchRows);
    std::string verSql = "select codprod from cadprod where codprod in (";
    for (std::size_t i = 0; i < width; ++i)
        verSql += i ? ", ?" : "?";
    verSql += ")";
    MYSQL_STMT* ver = mysql_stmt_init(catalog);
    check(ver, mysql_stmt_prepare(ver, verSql.data(), verSql.size()));
    // Insert statements by row count: the full batch's is prepared once.
    std::map<std::size_t, MYSQL_STMT*> inserts;
    // Prepares a statement the first time a row count occurs and returns the kept one afterwards.
    // The reference into the map lets the new statement be stored in its slot, and the map owns it
    // until the closing loop at the end.
    auto insertFor = [&](std::size_t rows) {
        MYSQL_STMT*& s = inserts[rows];
        if (!s) {
            std::string sql = "insert into cadprod (codprod, descricao, descrresumida, und, "
                              "pcompra, punit, nomenclaturamercosul, referencia) select c0, c1, "
                              "c2, c3, c4, c5, c6, c7 from (";
            // Each row takes nine parameters: the eight columns, then the code again as k for the
            // `not exists`. Only the first select names the columns, as a union takes its names
            // from there. Two rows make 18 placeholders.
            for (std::size_t r = 0; r < rows; ++r)
                sql += r ? " union all select cast(? as signed), ?, ?, ?, ?, ?, ?, ?, "
                           "cast(? as signed)"
                         : "select cast(? as signed) as c0, ? as c1, ? as c2, ? as c3, ? as c4, "
                           "? as c5, ? as c6, ? as c7, cast(? as signed) as k";
            sql += ") t where not exists (select 1 from cadprod c where c.codprod = t.k)";
            s = mysql_stmt_init(catalog);
            check(s, mysql_stmt_prepare(s, sql.data(), sql.size()));
        }
        return s;
    };

    // The plain client's insert: the one-row statement, every new row's values bound as arrays
    // and sent in one execution.
    const char* plainSql =
        "insert into cadprod (codprod, descricao, descrresumida, und, pcompra, "
        "punit, nomenclaturamercosul, referencia) values (?, ?, ?, ?, ?, ?, ?, ?)";
    MYSQL_STMT* plainIns = mysql_stmt_init(catalog);
    check(plainIns, mysql_stmt_prepare(plainIns, plainSql, std::strlen(plainSql)));
    std::array<std::vector<char*>, 8> pointers;
    std::array<std::vector<unsigned long>, 8> plainLengths;
    // Binds by column: each of the eight binds points to an array of string pointers and an array
    // of lengths, with one entry per new row. The pointers lead into the strings of the current
    // batch, which must stay unchanged until the execute returns.
    auto plainInsert = [&](const std::vector<const std::array<std::string, 8>*>& fresh) {
        MYSQL_BIND b[8]{};
        for (int i = 0; i < 8; ++i) {
            pointers[i].resize(fresh.size());
            plainLengths[i].resize(fresh.size());
            for (std::size_t r = 0; r < fresh.size(); ++r) {
                pointers[i][r] = const_cast<char*>((*fresh[r])[i].data());
                plainLengths[i][r] = (*fresh[r])[i].size();
            }
            const bool number = i == 0 || i == 4 || i == 5;
            b[i].buffer_type = number ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
            b[i].buffer = pointers[i].data();
            b[i].length = plainLengths[i].data();
        }
        unsigned int size = static_cast<unsigned int>(fresh.size());
        // Set on each call because the number of new rows varies. A larger size left from an
        // earlier batch would make the library read past the arrays.
        check(plainIns, mysql_stmt_attr_set(plainIns, STMT_ATTR_ARRAY_SIZE, &size));
        check(plainIns, mysql_stmt_bind_param(plainIns, b));
        check(plainIns, mysql_stmt_execute(plainIns));
    };

    std::int64_t rows = 0;
    // Holds codes found in the catalogue and codes already chosen for insertion, across batches
    // and tables. They are compared as text, so both servers have to write a code the same way.
    std::unordered_set<std::string> known;
    std::vector<std::array<std::string, 8>> batch;
    std::vector<std::string> existing;
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    for (int n = 0; n < 7; ++n) {
        unsigned col[8];
        MYSQL_RES* res = openStaged(staging, t.tablePrefix + std::to_string(n), col);
        bool more = true;
        while (more) {
            batch.clear();
            // A batch never spans two tables: 1200 rows at a width of 500 give batches of 500, 500
            // and 200.
            while (batch.size() < width) {
                MYSQL_ROW row = mysql_fetch_row(res);
                if (!row) {
                    more = false;
                    break;
                }
                unsigned long* len = mysql_fetch_lengths(res);
                std::array<std::string, 8> v;
                for (int i = 0; i < 8; ++i)
                    v[i].assign(row[col[i]], len[col[i]]);
                std::string compra;
                normalise(v[4].data(), v[4].size(), compra);
                v[4] = compra;
                batch.push_back(std::move(v));
            }
            // Reached when a table is empty or its row count is an exact multiple of the width, so
            // that the last fill finds nothing.
            if (batch.empty())
                break;
            rows += static_cast<std::int64_t>(batch.size());
            // The check: which codes are there.
            binds.assign(width, MYSQL_BIND{});
            // Sized before the loop takes addresses of its elements, since growing it later could
            // move them.
            lengths.assign(width, 0);
            for (std::size_t i = 0; i < width; ++i) {
                // A short batch fills the unused placeholders with its first code, which changes
                // nothing in an `in` list. With 200 rows at a width of 500, positions 200 to 499
                // repeat row 0.
                std::string& code = batch[i < batch.size() ? i : 0][0];
                lengths[i] = code.size();
                binds[i].buffer_type = MYSQL_TYPE_NEWDECIMAL;
                binds[i].buffer = code.data();
                binds[i].buffer_length = lengths[i];
                binds[i].length = &lengths[i];
            }
            check(ver, mysql_stmt_bind_param(ver, binds.data()));
            check(ver, mysql_stmt_execute(ver));
            check(ver, mysql_stmt_store_result(ver));
            existing.clear();
            MYSQL_BIND out{};
            char buf[64];
            unsigned long outLen = 0;
            // Asking for a string makes the library deliver codprod as text, the form in which
            // staged codes are held.
            out.buffer_type = MYSQL_TYPE_STRING;
            out.buffer = buf;
            out.buffer_length = sizeof buf;
            out.length = &outLen;
            check(ver, mysql_stmt_bind_result(ver, &out));
            while (mysql_stmt_fetch(ver) == 0)
                existing.emplace_back(buf, outLen);
            mysql_stmt_free_result(ver);
            // Has to come before the selection below, or codes already in the catalogue would
            // count as new.
            known.insert(existing.begin(), existing.end());
            // The insert of the new ones (a code seen earlier in this run is known).
            std::vector<const std::array<std::string, 8>*> fresh;
            // The insert into the set both tests and records a code. For codes 5, 7, 5 with 7
            // already in cadprod, only the first 5 is taken. The pointers refer to elements of the
            // batch, which is not touched again before the insert is done.
            for (const auto& v : batch)
                if (known.insert(v[0]).second)
                    fresh.push_back(&v);
            // Neither insert has a form for zero rows.
            if (fresh.empty())
                continue;
            if (plain) {
                plainInsert(fresh);
                continue;
            }
            MYSQL_STMT* ins = insertFor(fresh.size());
            // The check has finished with these two vectors, so they are reused here, with nine
            // entries per new row.
            binds.assign(fresh.size() * 9, MYSQL_BIND{});
            lengths.assign(fresh.size() * 9, 0);
            for (std::size_t r = 0; r < fresh.size(); ++r)
                for (int i = 0; i < 9; ++i) {
                    const std::string& value = (*fresh[r])[i == 8 ? 0 : i];
                    // Parameters run row after row: the repeated code of the second row (r = 1, i
                    // = 8) is at 17, the last of 18.
                    const std::size_t k = r * 9 + static_cast<std::size_t>(i);
                    const bool number = i == 0 || i == 4 || i == 5 || i == 8;
                    lengths[k] = value.size();
                    binds[k].buffer_type = number ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
                    binds[k].buffer = const_cast<char*>(value.data());
                    binds[k].buffer_length = lengths[k];
                    binds[k].length = &lengths[k];
                }
            check(ins, mysql_stmt_bind_param(ins, binds.data()));
            check(ins, mysql_stmt_execute(ins));
        }
        mysql_free_result(res);
    }
    // Statements are closed before the catalogue connection they were prepared on.
    for (auto& [n, s] : inserts)
        mysql_stmt_close(s);
    mysql_stmt_close(plainIns);
    mysql_stmt_close(ver);
    mysql_close(staging);
    mysql_close(catalog);
    return rows;
}
