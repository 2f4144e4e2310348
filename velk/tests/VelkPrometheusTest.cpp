// The metrics file: its text, its atomic replacement, and the real node
// exporter reading it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "AtomicFile.h"
#include "Prometheus.h"
#include "VelkRun.h"

namespace {

using velktest::ReadAll;
using velktest::Scratch;

// name{labels} -> value, and the HELP/TYPE lines seen, of an exposition text.
struct Exposition {
    std::map<std::string, std::string> samples;
    std::map<std::string, std::string> types;
    std::map<std::string, int> helps;
};

Exposition Parse(const std::string& text)
{
    Exposition e;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            ++e.helps[line.substr(7, line.find(' ', 7) - 7)];
        } else if (line.rfind("# TYPE ", 0) == 0) {
            const auto space = line.find(' ', 7);
            e.types[line.substr(7, space - 7)] = line.substr(space + 1);
        } else if (!line.empty() && line[0] != '#') {
            const auto space = line.rfind(' ');
            e.samples[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return e;
}

velk::VolumeResult Measured()
{
    velk::VolumeResult r;
    r.letter = u'C';
    r.fileSystem = u"ext4";
    r.scanned = true;
    r.velkLevel = 2.1000000000000001;
    r.files = 2.6;
    r.usedRuns = 1936.0 / 710.0;
    r.freeRuns = 0.0;
    r.filesScanned = 3;
    r.clustersInUse = 44;
    r.clusterSize = 4096;
    r.totalClusters = 100;
    r.highestClusterPercent = 59;
    r.scanDurationSeconds = 7;
    r.scanEndTime = 1'700'000'000;
    return r;
}

TEST(PrometheusText, MeasuredAndFailedVolumesWithEscapedLabels)
{
    velk::VolumeResult failed;
    failed.letter = u'D';
    failed.status = 21;
    failed.scanEndTime = 1'700'000'001;
    velk::VolumeResult noLetter; // an image that could not be attached
    noLetter.description = u"/srv/a.img";
    noLetter.status = 2;
    const auto facts = [](char16_t letter) {
        platform::DriveFacts f;
        f.letter = letter;
        f.label = letter == u'C' ? u"a \"b\" \\c\nd" : u"";
        f.mountPoint = letter == u'C' ? "/" : "";
        return f;
    };
    const Exposition e = Parse(velk::PrometheusText({Measured(), failed, noLetter}, facts));
    const std::string c = "{letter=\"C\",file_system=\"ext4\",label=\"a \\\"b\\\" \\\\c\\nd\",mount_point=\"/\",image=\"\"}";
    const std::string d = "{letter=\"D\",file_system=\"\",label=\"\",mount_point=\"\",image=\"\"}";
    const std::string img = "{letter=\"\",file_system=\"\",label=\"\",mount_point=\"\",image=\"/srv/a.img\"}";
    const std::map<std::string, std::string> expected = {
        {"velk_level" + c, "2.1"},
        {"velk_factor_files" + c, "2.6000000000000001"},
        {"velk_factor_free_runs" + c, "0"},
        {"velk_files_scanned" + c, "3"},
        {"velk_clusters_in_use" + c, "44"},
        {"velk_clusters_total" + c, "100"},
        {"velk_highest_cluster_percent" + c, "59"},
        {"velk_scan_duration_seconds" + c, "7"},
        {"velk_scan_end_time_seconds" + c, "1700000000"},
        {"velk_scan_interrupted" + c, "0"},
        {"velk_scan_error" + c, "0"},
        {"velk_scan_error" + d, "1"},
        {"velk_scan_status" + d, "21"},
        {"velk_scan_end_time_seconds" + d, "1700000001"},
        {"velk_scan_status" + img, "2"},
    };
    for (const auto& [sample, value] : expected) {
        ASSERT_TRUE(e.samples.count(sample)) << sample;
        EXPECT_EQ(e.samples.at(sample), value) << sample;
    }
    // A volume never measured has no level: 0 would read as a perfect disk.
    EXPECT_FALSE(e.samples.count("velk_level" + d));
    EXPECT_FALSE(e.samples.count("velk_scan_interrupted" + d));
    for (const auto& [name, type] : e.types) {
        EXPECT_EQ(type, "gauge") << name;
        EXPECT_EQ(e.helps.at(name), 1) << name;
    }
    EXPECT_EQ(e.types.size(), e.helps.size());
}

TEST(PrometheusText, AVolumeScannedTwiceGivesItsLastScanOnly)
{
    velk::VolumeResult first = Measured(), second = Measured();
    second.velkLevel = 3.0;
    const std::string text = velk::PrometheusText({first, second}, [](char16_t) { return platform::DriveFacts{}; });
    EXPECT_EQ(text.find("velk_level{") , text.rfind("velk_level{")) << text;
    EXPECT_NE(text.find("} 3.0\n"), std::string::npos) << text;
}

// No control reaches the file raw: the format's three escapes, and every other
// control, reordering mark or byte that is not UTF-8 as the text output shows
// it, its backslash escaped. Each result is a valid label value (checked
// against the real parser in NodeExporter below).
TEST(PrometheusText, LabelValuesCarryNoRawControls)
{
    const struct {
        std::string value, written;
    } cases[] = {
        {"a\\b\"c\nd", "a\\\\b\\\"c\\nd"},
        {"red\x1b[31m bell\a", "red\\\\x1b[31m bell\\\\x07"},
        {"tab\tdel\x7f", "tab\\\\x09del\\\\x7f"},
        {"\xc2\x85 next line", "\\\\u0085 next line"},             // U+0085, a C1 control
        {"abc\xe2\x80\xaetxt.exe", "abc\\\\u202etxt.exe"},     // right-to-left override
        {"caf\xc3\xa9 \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xf0\x9f\x92\xbe"}, // UTF-8 stays as it is
        {"\xff\xfe", "\\\\xff\\\\xfe"},                          // not UTF-8
        {"\xc0\x80", "\\\\xc0\\\\x80"},                          // an overlong NUL
        {"\xed\xa0\x80", "\\\\xed\\\\xa0\\\\x80"},              // a surrogate
        {"cut \xe2\x82", "cut \\\\xe2\\\\x82"},                  // a sequence cut short
        {std::string("nul\0", 4), "nul\\\\x00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velk::PrometheusLabelValue(c.value), c.written) << c.value;
}

TEST(AtomicWrite, AReaderSeesTheOldFileOrTheNewOneNeverAPart)
{
    Scratch dir;
    const std::string path = dir.Path("velk.prom");
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    std::string error;
    ASSERT_TRUE(velk::WriteFileAtomically(path, a, &error)) << error;
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 60; ++i)
            if (!velk::WriteFileAtomically(path, i % 2 ? a : b, &error))
                ::_exit(1);
        ::_exit(0);
    }
    int reads = 0, status = 0;
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        const std::string seen = ReadAll(path);
        ASSERT_TRUE(seen == a || seen == b) << "a read of " << seen.size() << " bytes saw a part";
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(reads, 0);
    // Only the file is left: no temporary beside it, and readable by others.
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir.Dir() + "')\" = velk.prom").c_str()), 0);
    EXPECT_EQ(std::system(("test \"$(stat -c %a '" + path + "')\" = 644").c_str()), 0);

    EXPECT_FALSE(velk::WriteFileAtomically(dir.Path("missing/velk.prom"), a, &error));
    EXPECT_NE(error.find("missing: No such file or directory"), std::string::npos) << error;
}

// The names in `folder`, sorted, hidden ones too.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void SetModified(const std::string& path, time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A writer killed half-way leaves a temporary as large as the file; the next
// write removes it, and every temporary whose writer is gone, but nothing a
// writer may still be writing, nothing that is not a file of ours, and never
// what a link points to.
TEST(AtomicWrite, TemporariesOfKilledWritersAreSweptAndNothingElse)
{
    Scratch dir;
    const std::string path = dir.Path("velk.prom");
    const std::string big(8 << 20, 'x');
    // Killed while writing, again and again: whatever it left is swept below.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        std::string error;
        for (;;)
            velk::WriteFileAtomically(path, big, &error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);

    const pid_t gone = ::fork(); // a pid that names no process once reaped
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), self = std::to_string(::getpid());
    dir.Write("victim", "not ours\n");
    const time_t now = ::time(nullptr);
    const std::vector<std::string> swept = {
        ".velk.prom." + dead + ".aB3dE6",
        ".velk.prom.1.x0x0x0", // pid 1 runs, but started after this was written: another process
        ".velk.prom.Ab12Cd",   // an earlier version's name, two hours old
    };
    const std::vector<std::string> kept = {
        ".velk.prom." + self + ".Kk7kk7", // this process writes it
        ".velk.prom.QQ12qq",              // an earlier version's name, written just now
        ".velk.prom." + dead + ".toolong1",
        ".velk.prom." + dead + ".a-b-c-",
        ".other.prom." + dead + ".aB3dE6",
        "velk.prom.bak",
    };
    for (const std::string& name : swept)
        dir.Write(name, big.substr(0, 4096));
    for (const std::string& name : kept)
        dir.Write(name, "kept");
    SetModified(dir.Path(swept[1]), 946684800); // 2000-01-01
    SetModified(dir.Path(swept[2]), now - 7200);
    // Links and folders by the names of dead writers' temporaries are not ours either.
    const std::string link = ".velk.prom." + dead + ".L1nk00";
    ASSERT_EQ(::symlink(dir.Path("victim").c_str(), dir.Path(link).c_str()), 0);
    SetModified(dir.Path(link), 946684800);
    const std::string folder = ".velk.prom." + dead + ".D1r000";
    ASSERT_EQ(::mkdir(dir.Path(folder).c_str(), 0700), 0);

    std::string error;
    ASSERT_TRUE(velk::WriteFileAtomically(path, "new\n", &error)) << error;
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({"velk.prom", "victim", link, folder});
    EXPECT_EQ(Names(dir.Dir()), expected);
    EXPECT_EQ(ReadAll(path), "new\n");
    EXPECT_EQ(ReadAll(dir.Path("victim")), "not ours\n");
}

// The final name is replaced, never written through: a link planted there by
// whoever can write the folder is replaced by the file, and what it points to
// stays as it was. The temporary itself is made by mkstemp (O_CREAT|O_EXCL),
// which never opens a name that exists, link or not.
TEST(AtomicWrite, ALinkPlantedUnderTheFinalNameIsReplacedNotFollowed)
{
    Scratch dir;
    dir.Write("victim", "not ours\n");
    const std::string path = dir.Path("velk.prom");
    ASSERT_EQ(::symlink(dir.Path("victim").c_str(), path.c_str()), 0);
    std::string error;
    ASSERT_TRUE(velk::WriteFileAtomically(path, "metrics\n", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadAll(path), "metrics\n");
    EXPECT_EQ(ReadAll(dir.Path("victim")), "not ours\n");
}

// A free TCP port on the loopback, as the kernel hands one out.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        return -1;
    }
    ::close(s);
    return ntohs(address.sin_port);
}

// The body of GET /metrics, or empty while nothing listens.
std::string Scrape(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    const auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

TEST(NodeExporter, ServesTheMetricsVelkWrote)
{
    const char* exporter = "/usr/bin/prometheus-node-exporter";
    if (::access(exporter, X_OK) != 0)
        GTEST_SKIP() << exporter << " is missing (tools/install-deps.sh installs it)";
    Scratch dir;
    // Clusters 0-9 and 20-29 of 100 used by one file in two extents.
    dir.Write("demo.vscript", "VelkScript 1\nclusters\t4096\t100\t20\nfile\t/a\t0+10 20+10\n");
    dir.Write("broken.vscript", "VelkScript 1\nopen-status\t21\n");
    // A label with every character the format escapes and controls it has no escape for.
    dir.Write("table.txt", "C\tfixed\tVelkScript\tMy \"Disk\" \\1\x1b[31m\a\t1A2B3C4D\t409600\t327680\t" + dir.Path("demo.vscript") +
                               "\nD\tfixed\tVelkScript\tStick\t2\t409600\t0\t" + dir.Path("broken.vscript") + "\n");
    ::mkdir(dir.Path("textfile").c_str(), 0755);
    const velktest::VelkRun run = dir.Velk("scan C D --prometheus textfile/velk.prom");
    ASSERT_EQ(run.exitCode, 1) << "D cannot be opened: " << run.err;
    ASSERT_EQ(::access(dir.Path("textfile/velk.prom").c_str(), R_OK), 0) << run.err;
    // Beside it, what velk writes for a label and a mount point no table line can hold.
    velk::VolumeResult crafted = Measured();
    crafted.letter = u'E';
    const std::string text = velk::PrometheusText({crafted}, [](char16_t) {
        platform::DriveFacts f;
        f.label = u"two\nlines\u202e";
        f.mountPoint = "/mnt/\xff\x1b";
        return f;
    });
    ASSERT_EQ(text.find('\x1b'), std::string::npos);
    std::string error;
    ASSERT_TRUE(velk::WriteFileAtomically(dir.Path("textfile/crafted.prom"), text, &error)) << error;

    const int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    const std::string folder = "--collector.textfile.directory=" + dir.Path("textfile");
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        std::freopen(dir.Path("exporter.log").c_str(), "w", stderr);
        ::execl(exporter, exporter, listen.c_str(), folder.c_str(), "--collector.disable-defaults",
                "--collector.textfile", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string metrics;
    for (int i = 0; i < 200 && metrics.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        metrics = Scrape(port);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    ASSERT_FALSE(metrics.empty()) << ReadAll(dir.Path("exporter.log"));
    const Exposition parsed = Parse(metrics);
    EXPECT_EQ(parsed.samples.at("node_textfile_scrape_error"), "0") << metrics;
    // A line of the table file stands for an image: the script.
    const std::string c = "{file_system=\"VelkScript\",image=\"" + dir.Path("demo.vscript") +
                          "\",label=\"My \\\"Disk\\\" \\\\1\\\\x1b[31m\\\\x07\",letter=\"C\",mount_point=\"\"}";
    const std::string e = "{file_system=\"ext4\",image=\"\",label=\"two\\nlines\\\\u202e\",letter=\"E\","
                          "mount_point=\"/mnt/\\\\xff\\\\x1b\"}";
    const std::string d = "{file_system=\"VelkScript\",image=\"" + dir.Path("broken.vscript") +
                          "\",label=\"Stick\",letter=\"D\",mount_point=\"\"}";
    for (const auto& [sample, value] : std::map<std::string, std::string>{{"velk_level" + c, "1.3"},
                                                                             {"velk_factor_files" + c, "1"},
                                                                             {"velk_factor_used_runs" + c, "2"},
                                                                             {"velk_factor_free_runs" + c, "1"},
                                                                             {"velk_files_scanned" + c, "1"},
                                                                             {"velk_scan_error" + c, "0"},
                                                                             {"velk_scan_error" + d, "1"},
                                                                             {"velk_scan_status" + d, "21"},
                                                                             {"velk_level" + e, "2.1"}}) {
        ASSERT_TRUE(parsed.samples.count(sample)) << sample << "\n" << metrics;
        EXPECT_EQ(parsed.samples.at(sample), value) << sample;
    }
    EXPECT_EQ(parsed.types.at("velk_level"), "gauge");
}

TEST(NodeExporter, AFolderThatTakesNoFileFailsBeforeTheScan)
{
    Scratch dir;
    dir.Write("table.txt", "");
    const velktest::VelkRun run = dir.Velk("scan --prometheus /dev/null/velk.prom");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("velk: the metrics file /dev/null/velk.prom cannot be written: /dev/null: Not a directory"),
              std::string::npos)
        << run.err;
}

} // namespace
