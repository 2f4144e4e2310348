#include "Sqlite.h"

#include "platform/Library.h"

namespace client {

namespace {

struct LoadedSqlite {
    LoadedSqlite()
    {
        if (!library.Load(u"libsqlite3.so.0")) {
            failure = "the SQLite library cannot be loaded: " + library.Error();
            return;
        }
#define CLIENT_SQLITE_LOOKUP(name)                                                                                     \
    if (!(api.name = library.Function<decltype(api.name)>("sqlite3_" #name)) && failure.empty())                     \
        failure = "the SQLite library lacks sqlite3_" #name;
        CLIENT_SQLITE_FUNCTIONS(CLIENT_SQLITE_LOOKUP)
#undef CLIENT_SQLITE_LOOKUP
    }
    platform::Library library;
    SqliteApi api;
    std::string failure;
};

} // namespace

const SqliteApi* LoadSqlite(std::string* error)
{
    // Loaded once (the first caller's thread may be any worker) and kept as
    // long as this module: a connection may outlive any one caller. Nothing
    // is on the heap, so a plug-in unloaded by its host leaves nothing behind.
    static const LoadedSqlite sqlite;
    if (!sqlite.failure.empty()) {
        *error = sqlite.failure;
        return nullptr;
    }
    return &sqlite.api;
}

} // namespace client
