// Many velk processes at once over one settings store, as a fleet's timer, a
// user and the desktop program may run them: attaching, detaching, listing
// and scanning. Every image attached and not detached must stay attached, each
// with a letter of its own, the one its attach printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Child {
    pid_t pid = -1;
    std::string args;
    std::string out, err; // file names
    int exitCode = -1;
};

class VelkParallel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(VELK_BIN_DIR "/fsm5.so", R_OK) != 0)
            GTEST_SKIP() << "no ext4 plug-in built";
        char pattern[] = "/tmp/velk-parallel-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        if (std::system(("cd '" + m_dir + "' && truncate -s 8M base.img && mkfs.ext4 -q -F -b 1024 -L par base.img").c_str()) != 0)
            GTEST_SKIP() << "mkfs.ext4 is missing";
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // A copy of the ext4 image under a name of its own (sparse: a few hundred KiB each).
    std::string Image(const std::string& name)
    {
        const std::string path = m_dir + "/" + name + ".img";
        EXPECT_EQ(std::system(("cp --sparse=always '" + m_dir + "/base.img' '" + path + "'").c_str()), 0);
        return path;
    }

    // Starts velk with `args` (split at spaces) over the machine's own table
    // and this test's settings and state.
    Child Start(const std::string& args)
    {
        Child c;
        c.args = args;
        const int n = m_started++;
        c.out = m_dir + "/out" + std::to_string(n);
        c.err = m_dir + "/err" + std::to_string(n);
        std::vector<std::string> words{VELK_PATH};
        std::istringstream split(args);
        for (std::string w; split >> w;)
            words.push_back(w);
        const std::string config = "VELKLEVEL2_CONFIG_DIR=" + m_dir + "/config";
        const std::string state = "XDG_STATE_HOME=" + m_dir + "/state";
        c.pid = ::fork();
        if (c.pid == 0) {
            const int out = ::open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(126);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            const char* path = std::getenv("PATH");
            const std::string pathVar = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
            // Under ASan, LeakSanitizer's exit-time tracer can itself crash
            // with sixteen processes on two cores ("Tracer caught signal 11");
            // leaks are checked by every other test, races between processes here.
            char noLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";
            char* envp[] = {const_cast<char*>(config.c_str()), const_cast<char*>(state.c_str()),
                            const_cast<char*>(pathVar.c_str()), noLeakCheck, nullptr};
            ::execve(VELK_PATH, argv.data(), envp);
            ::_exit(127);
        }
        return c;
    }
    void Wait(Child* c)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(c->pid, &status, 0), c->pid);
        c->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    Child Run(const std::string& args)
    {
        Child c = Start(args);
        Wait(&c);
        return c;
    }
    // The one letter an attach printed ("F: /path").
    static char PrintedLetter(const Child& c)
    {
        const std::string out = ReadFile(c.out);
        return out.size() >= 3 && out[1] == ':' && out.find('\n') == out.size() - 1 ? out[0] : 0;
    }

    std::string m_dir;
    int m_started = 0;
};

TEST_F(VelkParallel, SixteenProcessesKeepEveryImageWithALetterOfItsOwn)
{
    // Attached one after the other first: two stay, four are detached in the crowd.
    std::map<std::string, char> attached; // image -> letter
    std::vector<std::string> toDetach;
    for (int i = 0; i < 6; ++i) {
        const std::string image = Image("before" + std::to_string(i));
        const Child c = Run("attach " + image);
        ASSERT_EQ(c.exitCode, 0) << ReadFile(c.err);
        ASSERT_NE(PrintedLetter(c), 0) << ReadFile(c.out);
        if (i < 4)
            toDetach.push_back(image);
        else
            attached[image] = PrintedLetter(c);
    }
    const char scanned = attached.begin()->second;

    // Two rounds of sixteen at once: ten attach, three detach, two list, one scans.
    double seconds = 0;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::pair<std::string, Child>> attaching;
        std::vector<Child> others;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) {
            const std::string image = Image("r" + std::to_string(round) + "-" + std::to_string(i));
            attaching.emplace_back(image, Start("attach " + image));
            if (i < 3 && !toDetach.empty()) {
                others.push_back(Start("detach " + toDetach.back()));
                toDetach.pop_back();
            }
            if (i == 4 || i == 7)
                others.push_back(Start("list --json"));
            if (i == 9)
                others.push_back(Start(std::string("scan ") + scanned + " --json"));
        }
        for (auto& [image, c] : attaching)
            Wait(&c);
        for (auto& c : others)
            Wait(&c);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& [image, c] : attaching) {
            EXPECT_EQ(c.exitCode, 0) << c.args << ": " << ReadFile(c.err);
            EXPECT_NE(PrintedLetter(c), 0) << c.args << ": " << ReadFile(c.out);
            attached[image] = PrintedLetter(c);
        }
        for (const auto& c : others)
            EXPECT_EQ(c.exitCode, 0) << c.args << ": " << ReadFile(c.err);
    }
    std::printf("two rounds of 16 velk processes at once: %.2f s\n", seconds);

    // The letters printed are all different, and a later list shows each image there.
    std::map<char, std::string> owner;
    for (const auto& [image, letter] : attached) {
        const auto [it, fresh] = owner.emplace(letter, image);
        EXPECT_TRUE(fresh) << letter << ": printed for " << it->second << " and " << image;
    }
    const Child list = Run("list --json");
    ASSERT_EQ(list.exitCode, 0) << ReadFile(list.err);
    const Json listed = Json::parse(ReadFile(list.out));
    std::map<std::string, std::string> listedLetters; // image -> letter
    std::set<std::string> letters;
    for (const Json& v : listed["volumes"]) {
        const std::string letter = v["letter"].get<std::string>();
        EXPECT_TRUE(letters.insert(letter).second) << letter << " listed twice";
        if (v.contains("image_path") && v["image_path"].is_string())
            listedLetters[v["image_path"].get<std::string>()] = letter;
    }
    int lost = 0;
    for (const auto& [image, letter] : attached) {
        if (!listedLetters.count(image)) {
            ADD_FAILURE() << image << " was lost";
            ++lost;
            continue;
        }
        EXPECT_EQ(listedLetters[image].substr(0, 1), std::string(1, letter)) << image;
    }
    EXPECT_EQ(lost, 0) << lost << " of " << attached.size() << " images lost; listed:\n" << ReadFile(list.out);
    for (const auto& image : {"before0", "before1", "before2", "before3"})
        EXPECT_FALSE(listedLetters.count(m_dir + "/" + image + ".img")) << image << " was detached";
}

} // namespace
