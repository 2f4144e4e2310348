#pragma once
// velk run as a child process over a scratch folder of its own: a volume table
// file there, settings and state there, and the scripted plug-in.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "client/tests/DemoVolume.h"

namespace velktest {

struct VelkRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Scratch : public clienttest::ScratchFolder {
public:
    Scratch() : ScratchFolder("fleet") {}
    // `args` as a shell would split them; the volume table is table.txt.
    VelkRun Velk(const std::string& args, bool plugins = true) const { return VelkAt(VELK_PATH, args, plugins); }
    // The same with another copy of velk.
    VelkRun VelkAt(const std::string& velk, const std::string& args, bool plugins = true) const
    {
        const std::string command = "cd '" + Dir() + "' && VELKLEVEL2_CONFIG_DIR='" + Dir() +
                                    "/config' XDG_STATE_HOME='" + Dir() + "/state' VELKLEVEL2_VOLUME_TABLE='" +
                                    Dir() + "/table.txt' '" + velk + "' " + args +
                                    (plugins ? " --plugins '" SCRIPTED_PLUGIN_FOLDER "'" : "") + " >'" + Dir() + "/.out' 2>'" + Dir() + "/.err'";
        VelkRun run;
        const int rc = std::system(command.c_str());
        run.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        run.out = ReadAll(Path(".out"));
        run.err = ReadAll(Path(".err"));
        return run;
    }
};

} // namespace velktest
