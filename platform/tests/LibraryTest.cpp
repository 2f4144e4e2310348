/*
 * Tests platform::Library against plattestlib, whose PlatTestAnswer returns 42. The cases cover
 * mapping a Windows-style name to a shared-object file name, loading by bare name and by path,
 * error text for failures, ownership moving between objects, and KeepLibrariesUntilExit, which
 * keeps libraries loaded in the meantime mapped after Unload and destruction.
 */
#include "platform/Library.h"

#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <unistd.h>
#include <climits>
#include <utility>

namespace platform {
namespace {

using AnswerFn = int (*)();

// readlink does not add a terminator, so the returned size builds the string. Leaves out the last
// '/' and what follows it, and returns empty when the link cannot be read.
std::string ProgramFolder()
{
    char path[PATH_MAX];
    ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0)
        return {};
    std::string exe(path, static_cast<std::size_t>(size));
    return exe.substr(0, exe.rfind('/'));
}

TEST(LibraryTest, FileNameRule)
{
    // A trailing ".dll" in any letter case becomes ".so"; otherwise ".so" is appended unless the
    // name already ends in ".so" or has a ".so." version suffix. Dots in folder names such as
    // "v.2" are not taken as extensions, and non-ASCII is written as UTF-8.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"vk2eng.dll", "vk2eng.so"},   {u"mountx", "mountx.so"},     {u"fsm3", "fsm3.so"},
        {u"MAPI32.DLL", "MAPI32.so"},   {u"DBGHELP.Dll", "DBGHELP.so"}, {u"VelkLevel2gds", "VelkLevel2gds.so"},
        {u"C:/x/fsm3", "C:/x/fsm3.so"}, {u"/opt/v.2/fsm3", "/opt/v.2/fsm3.so"}, {u"bufx.so", "bufx.so"},
        {u"libc.so.6", "libc.so.6"},    {u".dll", ".so"},             {u"caf\u00e9", "caf\xC3\xA9.so"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(LibraryFileName(name), expected) << expected;
}

TEST(LibraryTest, LoadsByBareNameThroughRunpath)
{
    Library library;
    ASSERT_TRUE(library.Load(u"plattestlib")) << library.Error();
    EXPECT_TRUE(library.Error().empty());
    auto answer = library.Function<AnswerFn>("PlatTestAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.Symbol("NoSuchSymbol"), nullptr);
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    // After Unload, Symbol gives null instead of looking up through the old handle.
    EXPECT_EQ(library.Symbol("PlatTestAnswer"), nullptr);
}

TEST(LibraryTest, LoadsByPathWithDllName)
{
    Library library;
    // A full path ending in ".dll" loads plattestlib.so from the test program's folder.
    ASSERT_TRUE(library.Load(ToUtf16(ProgramFolder() + "/plattestlib.dll"))) << library.Error();
    EXPECT_NE(library.Symbol("PlatTestAnswer"), nullptr);
}

TEST(LibraryTest, MissingLibraryReportsError)
{
    Library library;
    EXPECT_FALSE(library.Load(u"no-such-library-anywhere"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(library.Error().find("no-such-library-anywhere.so"), std::string::npos) << library.Error();
    // An empty name also fails and still sets an error message.
    EXPECT_FALSE(library.Load(u""));
    EXPECT_FALSE(library.Error().empty());
    // Function on a library that never loaded gives null.
    EXPECT_EQ(library.Function<AnswerFn>("PlatTestAnswer"), nullptr);
}

TEST(LibraryTest, MoveTransfersOwnership)
{
    Library first;
    ASSERT_TRUE(first.Load(u"plattestlib"));
    Library second(std::move(first));
    EXPECT_FALSE(first.IsLoaded()); // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_TRUE(second.IsLoaded());
    Library third;
    ASSERT_TRUE(third.Load(u"plattestlib"));
    // third takes second's handle by move assignment, leaving second not loaded.
    third = std::move(second);
    EXPECT_TRUE(third.IsLoaded());
    EXPECT_FALSE(second.IsLoaded()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(third.Function<AnswerFn>("PlatTestAnswer")(), 42);
}

} // namespace

TEST(LibraryTest, KeptLibrariesStayMappedUntilExit)
{
    const std::string path = ProgramFolder() + "/plattestlib.so";
    const auto resident = [&] {
        // RTLD_NOLOAD returns a handle only if the file is already mapped and never loads it; the
        // dlclose undoes the reference this check added.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    };
    {
        Library library;
        ASSERT_TRUE(library.Load(ToUtf16(path))) << library.Error();
    }
    // Destroying the Library unmapped the module, so nothing else in the process holds it.
    EXPECT_FALSE(resident()) << "unloaded when destroyed";
    // While keeping is on, Unload clears IsLoaded but leaves the module mapped.
    KeepLibrariesUntilExit(true);
    {
        Library library;
        ASSERT_TRUE(library.Load(ToUtf16(path))) << library.Error();
        library.Unload();
        EXPECT_FALSE(library.IsLoaded());
    }
    KeepLibrariesUntilExit(false);
    // Turning keeping off does not unmap modules already kept.
    EXPECT_TRUE(resident());
}

} // namespace
