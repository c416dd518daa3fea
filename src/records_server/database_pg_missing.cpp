// SPDX-License-Identifier: MIT
// database_pg_missing.cpp -- stands in for the PostgreSQL database in a
// build made without libpqxx: --database then says so.
#include <stdexcept>

#include "records_server/database.h"

namespace rserver {

const bool kPostgresBuilt = false;

std::unique_ptr<Database> OpenPostgres(const std::string&) {
    throw std::runtime_error(
        "this pluviota-records was built without PostgreSQL (libpqxx-dev was not found): use --data DIR, or "
        "install libpqxx-dev (make records) and build again");
}

}  // namespace rserver
