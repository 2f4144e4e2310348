#include "Sqlite.h"

#include <memory>

#include "platform/Library.h"

namespace client {

const SqliteApi* LoadSqlite(std::string* error)
{
    static const SqliteApi* api = nullptr;
    static std::string failure;
    if (api || !failure.empty()) {
        if (!api)
            *error = failure;
        return api;
    }
    // Kept loaded: a connection may outlive any one caller.
    static platform::Library library;
    auto loaded = std::make_unique<SqliteApi>();
    if (!library.Load(u"libsqlite3.so.0")) {
        failure = "the SQLite library cannot be loaded: " + library.Error();
    } else {
#define CLIENT_SQLITE_LOOKUP(name)                                                                                     \
    if (!(loaded->name = library.Function<decltype(loaded->name)>("sqlite3_" #name)) && failure.empty())             \
        failure = "the SQLite library lacks sqlite3_" #name;
        CLIENT_SQLITE_FUNCTIONS(CLIENT_SQLITE_LOOKUP)
#undef CLIENT_SQLITE_LOOKUP
    }
    if (!failure.empty()) {
        *error = failure;
        return nullptr;
    }
    api = loaded.release();
    return api;
}

} // namespace client
