#pragma once
// SQLite, loaded when the level history is first opened rather than linked:
// loading it costs every process about a millisecond, and most velk runs never
// open the history (--no-history, list, version, help).

#include <sqlite3.h>

#include <string>

namespace client {

#define CLIENT_SQLITE_FUNCTIONS(X)                                                                                     \
    X(bind_double) X(bind_int64) X(bind_text) X(busy_timeout) X(close_v2) X(column_double) X(column_int64)          \
    X(column_text) X(db_config) X(errmsg) X(errstr) X(exec) X(extended_errcode) X(finalize) X(open_v2)              \
    X(prepare_v2) X(step) X(wal_checkpoint_v2) X(wal_hook)

// The functions the level history calls, by their names without the "sqlite3_" prefix.
struct SqliteApi {
#define CLIENT_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
    CLIENT_SQLITE_FUNCTIONS(CLIENT_SQLITE_MEMBER)
#undef CLIENT_SQLITE_MEMBER
};

// The library, loaded on first use and kept for the process; null with
// *error saying why when it cannot be loaded or lacks a function.
const SqliteApi* LoadSqlite(std::string* error);

} // namespace client
