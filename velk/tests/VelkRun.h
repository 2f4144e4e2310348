#pragma once
// velk run as a child process over a scratch folder of its own: a volume table
// file there, settings and state there, and the scripted plug-in.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/velk-fleet-XXXXXX";
        if (::mkdtemp(pattern))
            m_dir = pattern;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch()
    {
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    const std::string& Dir() const { return m_dir; }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // `args` as a shell would split them; the volume table is table.txt.
    VelkRun Velk(const std::string& args, bool plugins = true) const { return VelkAt(VELK_PATH, args, plugins); }
    // The same with another copy of velk.
    VelkRun VelkAt(const std::string& velk, const std::string& args, bool plugins = true) const
    {
        const std::string command = "cd '" + m_dir + "' && VELKLEVEL2_CONFIG_DIR='" + m_dir +
                                    "/config' XDG_STATE_HOME='" + m_dir + "/state' VELKLEVEL2_VOLUME_TABLE='" +
                                    m_dir + "/table.txt' '" + velk + "' " + args +
                                    (plugins ? " --plugins '" SCRIPTED_PLUGIN_FOLDER "'" : "") + " >'" + m_dir + "/.out' 2>'" + m_dir + "/.err'";
        VelkRun run;
        const int rc = std::system(command.c_str());
        run.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        run.out = ReadAll(Path(".out"));
        run.err = ReadAll(Path(".err"));
        return run;
    }

private:
    std::string m_dir;
};

} // namespace velktest
