// velk run as a user runs it, over a volume table file and the scripted plug-in.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "client/tests/DemoVolume.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace {

using Json = nlohmann::json;

// Result of one velk run. `exitCode` keeps -1 when the shell did not end through exit (for
// example, it was killed by a signal), so a crash never reads as success. `out` and `err` hold the
// whole of stdout and stderr, read back from files after the run.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Fixture for every velk command-line test. Each test gets a fresh scratch folder holding two
// scripted volumes, a three-line volume table and an empty `out` folder. `Velk` runs the binary
// through the shell with its configuration, state and table pointed into that folder. `Parse`,
// `Volume`, `Line` and `Stamped` then read what it printed.
class VelkScan : public ::testing::Test {
protected:
    // Runs before every test: it builds the scratch folder, then writes the files that the default
    // table names, so that they exist before any run reads the table.
    void SetUp() override
    {
        // `emplace` makes a new folder for each test. `TearDown` resets the optional, which ends
        // its lifetime before the next test starts.
        m_scratch.emplace("cli");
        m_dir = m_scratch->Dir();
        // An empty path would make every later `'<dir>/...'` path absolute from the root, so the
        // test stops here.
        ASSERT_FALSE(m_dir.empty());
        Write("demo.vscript", clienttest::kDemoScript);
        // A script whose `open-status` line makes the volume fail to open.
        // `FailuresGiveStatusAndExitCode` expects status 21 from it, worded as not ready.
        Write("fails.vscript", "VelkScript 1\nopen-status\t21\n");
        // Each tab-separated row gives a letter, drive type, file system, label, a hex field,
        // total bytes, free bytes and the target. C has 409600 bytes in total, 100 clusters of
        // 4096, and 229376 bytes free, 56 clusters, which `list` shows as 56% free. D reports 0
        // free. E is NTFS with no target, and no scripted plug-in reads it.
        Write("table.txt", "C\tfixed\tVelkScript\tDemo\t1A2B3C4D\t409600\t229376\t" + m_dir + "/demo.vscript\n" +
                               "D\tremovable\tVelkScript\tStick\t00000001\t409600\t0\t" + m_dir + "/fails.vscript\n" +
                               "E\tfixed\tNTFS\tWin\t00000002\t409600\t0\t\n");
        // Tests pass `-C out` and expect report files under `m_dir/out`, so the folder exists
        // before the run.
        std::system(("mkdir -p '" + m_dir + "/out'").c_str());
    }
    // Destroying the scratch folder here keeps it alive through the whole test body, including
    // runs made after failed EXPECTs.
    void TearDown() override { m_scratch.reset(); }

    // Relative to the scratch folder. A missing file is created and an existing one is truncated,
    // so tests can rewrite a table or script between runs.
    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
    // Reads a whole file as bytes. A missing file gives an empty string rather than a failure,
    // which the callers rely on when a run printed nothing.
    std::string Read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // `runAs`: a command that runs velk as another user ("setpriv ...").
    Outcome Velk(const std::string& args, const std::string& table = "table.txt", const std::string& runAs = "")
    {
        // One shell line. It runs `cd` (exit 99 if the folder cannot be entered), then sets the
        // per-test config and state folders. The table variable is set only when `table` is
        // non-empty, so passing "" lets velk use the machine's own table. `runAs` comes before the
        // velk path so the variables reach the program it starts, and stdout/stderr go to files in
        // the folder.
        const std::string command = "cd '" + m_dir + "' || exit 99; VELKLEVEL2_CONFIG_DIR='" + m_dir + "/config' " +
                                    "XDG_STATE_HOME='" + m_dir + "/state' " +
                                    (table.empty() ? "" : "VELKLEVEL2_VOLUME_TABLE='" + m_dir + "/" + table + "' ") +
                                    runAs + "'" VELK_PATH "' " + args + " >'" + m_dir + "/stdout' 2>'" + m_dir + "/stderr'";
        Outcome o;
        const int rc = std::system(command.c_str());
        // `std::system` returns a wait status, not the exit code. `WEXITSTATUS` extracts the code,
        // for example 3 for a scan that measured but could not read everywhere.
        o.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        o.out = Read(m_dir + "/stdout");
        o.err = Read(m_dir + "/stderr");
        return o;
    }
    // The one JSON document velk printed, parsed; a parse error fails the test.
    static Json Parse(const Outcome& o)
    {
        Json document;
        try {
            // The whole of stdout must be exactly one JSON value. A stray line before or after it
            // makes the parse throw, which the test reports with both streams.
            document = Json::parse(o.out);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not one JSON document: " << e.what() << "\n" << o.out << o.err;
        }
        // On failure this is a null `Json`, so later lookups yield nulls and fail their own
        // EXPECTs instead of crashing.
        return document;
    }
    static Json Volume(const Json& document, std::size_t i)
    {
        const Json none = Json::object();
        // Checks the key, the type and the bounds in that order, so a document without `volumes`
        // (for example, after a failed parse) never indexes out of range.
        if (!document.contains("volumes") || !document["volumes"].is_array() || document["volumes"].size() <= i) {
            ADD_FAILURE() << "no volume " << i << " in " << document.dump();
            // An empty object, so callers can go on asking for fields and see nulls while the
            // failure above is already recorded.
            return none;
        }
        return document["volumes"][i];
    }
    // What follows "  <label>:" and the blanks after it, up to the line's end.
    static std::string Line(const std::string& text, const std::string& label)
    {
        // The label must start a line and be indented by exactly two spaces, so a label on the
        // very first line of the text is never found and gives "?".
        const auto at = text.find("\n  " + label + ":");
        if (at == std::string::npos)
            return "?";
        // The offset is the newline, the two spaces and the colon (4 characters) plus the label.
        // From there the padding blanks are skipped. For "\n  Files scanned:           3\n" with
        // the label "Files scanned", this gives "3".
        const auto start = text.find_first_not_of(' ', at + label.size() + 4);
        return text.substr(start, text.find('\n', start) - start);
    }
    // `text` is `prefix`, a fourteen-digit timestamp and `suffix`.
    static bool Stamped(const std::string& text, const std::string& prefix, const std::string& suffix)
    {
        // Checks the exact length first, then the prefix, then the suffix, then that the first
        // non-digit after the prefix is where the suffix starts. With prefix "a-" and suffix
        // ".txt", "a-12345678901234.txt" passes, while 13 digits or a letter among the 14 fails.
        return text.size() == prefix.size() + 14 + suffix.size() && text.rfind(prefix, 0) == 0 &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               text.find_first_not_of("0123456789", prefix.size()) == text.size() - suffix.size();
    }

    // Optional so the folder can be made in `SetUp` and destroyed in `TearDown` rather than at
    // fixture construction.
    std::optional<clienttest::ScratchFolder> m_scratch;
    std::string m_dir;
    // Points velk at the scripted plug-in folder. Tests that omit it get velk's own plug-ins, such
    // as the ext4 or FAT readers.
    const std::string m_plugins = "--plugins '" SCRIPTED_PLUGIN_FOLDER "'";
};

// Every JSON field of one scan of C, checked against the numbers the demo script yields.
TEST_F(VelkScan, JsonMatchesTheHandComputedScan)
{
    const Outcome o = Velk("scan C --json " + m_plugins);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Json document = Parse(o);
    // Only the letter asked for is scanned, though the table lists C, D and E.
    ASSERT_EQ(document["volumes"].size(), 1u) << o.out;
    const Json v = Volume(document, 0);
    EXPECT_EQ(v["letter"], "C");
    // 409600 bytes is far below 0.005 GB, hence "0.00GB".
    EXPECT_EQ(v["description"], "C:\\ 0.00GB Demo [VelkScript]");
    EXPECT_EQ(v["file_system"], "VelkScript");
    EXPECT_EQ(v["status"], 0);
    EXPECT_TRUE(v["error"].is_null());
    EXPECT_EQ(v["interrupted"], false);
    EXPECT_EQ(v["velk_level"], 2.1);
    EXPECT_EQ(v["status_comment"], "Disk after fragmentation treatment by copying and arranging the whole volume.");
    EXPECT_EQ(v["files_scanned"], 3);
    EXPECT_EQ(v["clusters_in_use"], 44);
    EXPECT_EQ(v["cluster_size"], 4096);
    EXPECT_EQ(v["total_clusters"], 100);
    EXPECT_EQ(v["highest_cluster_used"], 59);
    // 59 of 100 total clusters gives 59 percent.
    EXPECT_EQ(v["highest_cluster_percent"], 59);
    EXPECT_GE(v["scan_duration_seconds"].get<int64_t>(), 0);
    // With no `--summary`, `--dump` or `--report`, the file fields are present but null.
    // `summary_error` is left out entirely rather than set to null.
    for (const char* name : {"overlap_warning", "summary_file", "problem_report_file", "dump_file"})
        EXPECT_TRUE(v[name].is_null()) << name;
    EXPECT_FALSE(v.contains("summary_error"));
    EXPECT_TRUE(v["analysis_url"].is_string());
    // The three factors: 2.6, 1936/710 ≈ 2.727 and 256/130 ≈ 1.969, compared to 1e-12, so any
    // rounding in the JSON output would fail.
    EXPECT_NEAR(v["factors"]["files"].get<double>(), 2.6, 1e-12);
    EXPECT_NEAR(v["factors"]["used_runs"].get<double>(), 1936.0 / 710.0, 1e-12);
    EXPECT_NEAR(v["factors"]["free_runs"].get<double>(), 256.0 / 130.0, 1e-12);
    const Json& top = v["top_files"];
    ASSERT_EQ(top.size(), 3u) << top.dump();
    // Ordered by contribution, largest first. The three contributions add up to 2.6, the files
    // factor above.
    const std::pair<const char*, double> expected[] = {{"/b", 2.0}, {"/c", 0.6}, {"/a", 0.0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(top[i]["path"], expected[i].first);
        EXPECT_NEAR(top[i]["contribution"].get<double>(), expected[i].second, 1e-12);
    }
    EXPECT_EQ(top[0]["extents"], 3);
    // An empty array, not null, when nothing went wrong.
    EXPECT_EQ(v["warnings"], Json::array());
    EXPECT_EQ(v["volume_log"], Json::array({"checked /b"}));
    EXPECT_EQ(v["volume_log_count"], 1);
    // C's 100 clusters are read as one bitmap chunk, none of them from the map.
    EXPECT_EQ(v["bitmap_chunks"], 1);
    EXPECT_EQ(v["bitmap_chunks_from_map"], 0);
}

// Text output and the three report files, written to `out` and then to a `-C` folder that does not
// yet exist.
TEST_F(VelkScan, TextAndReportFiles)
{
    // "c:" shows that the letter is accepted in lower case and with a colon.
    const Outcome o = Velk("scan c: --summary --dump --report -C out " + m_plugins);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // Each line must appear exactly, padding included. "2.727" and "1.969" are the JSON factors
    // rounded to three places.
    for (const char* line : {"C:\\ 0.00GB Demo [VelkScript]\n", "  Computation finished.\n",
                             "  Velk level:              2.1\n",
                             "  Verdict:                 Disk after fragmentation treatment by copying and arranging "
                             "the whole volume.\n",
                             "  Volume log:              checked /b\n", "  Files scanned:           3\n",
                             "  Volume usage:            44 clusters/0.00 GB\n",
                             "  Highest cluster used at: 59/0.00 GB (59% of 100 clusters)\n",
                             "  Score: files 2.6 x used runs 2.727 x free runs 1.969\n",
                             "        2.0000       3 extents  /b\n"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    // A clean scan prints no warning line at all.
    EXPECT_EQ(o.out.find("Warning"), std::string::npos) << o.out;
    // The text names each report by its absolute path: the `-C` folder, a fixed prefix, the
    // 14-digit stamp and the extension.
    EXPECT_TRUE(Stamped(Line(o.out, "Summary log"), m_dir + "/out/ombrix.sum.C-", ".txt")) << o.out;
    EXPECT_TRUE(Stamped(Line(o.out, "Extent dump"), m_dir + "/out/Vlm-C-Demo-1A2B3C4D-", ".txt")) << o.out;
    EXPECT_TRUE(Stamped(Line(o.out, "Debug log"), m_dir + "/out/ombrix.err.", ".xml")) << o.out;
    // A relative plug-in folder means the one beside the starting folder; a
    // -C folder that is missing is made, parents and all.
    std::system(("cp -r '" SCRIPTED_PLUGIN_FOLDER "' '" + m_dir + "/plugins'").c_str());
    // A relative `--plugins` and a nested `-C` path that does not yet exist. Both are resolved
    // against the starting folder.
    const Outcome files = Velk("scan C --json --summary --dump --report -C new/reports --plugins plugins");
    ASSERT_EQ(files.exitCode, 0) << files.err;
    const Json v = Volume(Parse(files), 0);
    for (const char* name : {"summary_file", "dump_file", "problem_report_file"}) {
        ASSERT_TRUE(v[name].is_string()) << name << " " << v.dump();
        const std::string path = v[name];
        // Each reported path starts with the resolved absolute folder, and `access` confirms that
        // the file is readable there.
        EXPECT_EQ(path.rfind(m_dir + "/new/reports/", 0), 0u) << path;
        EXPECT_EQ(::access(path.c_str(), R_OK), 0) << path;
    }
    // Nothing but the usual output files landed in the starting folder.
    EXPECT_EQ(std::system(("cd '" + m_dir + "' && ! ls | grep -q ombrix").c_str()), 0);
}

// Three ways for report output to fail: a folder that takes no new file, a folder that cannot be
// made, and a summary whose content cannot be encoded.
TEST_F(VelkScan, ReportFilesThatCannotBeWrittenFailTheRun)
{
    // A folder that takes no file: fails before the scan, with the reason.
    std::string readOnly = m_dir + "/read-only";
    // `chmod 0555` removes write permission for everyone, the owner included.
    std::system(("mkdir -p '" + readOnly + "' && chmod 0555 '" + readOnly + "'").c_str());
    // Permission bits do not stop root, so root is pointed at sysfs instead.
    if (::geteuid() == 0)
        readOnly = "/sys"; // root writes into a 0555 folder; sysfs takes no new file from anyone
    Outcome o = Velk("scan C --summary -C '" + readOnly + "' " + m_plugins);
    EXPECT_EQ(o.exitCode, 1);
    // The run fails before scanning, so nothing at all reaches stdout.
    EXPECT_EQ(o.out, "");
    // The expected message uses the same status text that velk prints, so it follows the
    // platform's wording rather than a fixed English string.
    const std::string denied = platform::ToUtf8(platform::StatusText(platform::status::kAccessDenied));
    EXPECT_NE(o.err.find("velk: report files cannot be written into " + readOnly + ": " + denied), std::string::npos)
        << o.err;
    // Without report files the folder is only made, never written.
    EXPECT_EQ(Velk("scan C -C '" + readOnly + "' " + m_plugins).exitCode, 0);

    // `/dev/null` is no directory, so no folder can be made beneath it.
    o = Velk("scan C -C /dev/null/reports --summary " + m_plugins);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("velk: the folder /dev/null/reports cannot be made: "), std::string::npos) << o.err;

    // The summary fails once the scan is over: its header names the volume in
    // letters that a one-byte report file cannot hold.
    Write("wide.vscript", "VelkScript 1\ndetails\tVolume name: \xc5\x81\xc3\xb3" "d\xc5\xba\nclusters\t4096\t20\t4\nfile\t/a\t0+4\n");
    // "-" in both size columns. The label written here differs from the name in the script's
    // details line, and it is the script's name that reaches the summary header.
    Write("wide.txt", "C\tfixed\tVelkScript\tLodz\t0\t-\t-\t" + m_dir + "/wide.vscript\n");
    o = Velk("scan C --json --summary -C out " + m_plugins, "wide.txt");
    // The scan itself succeeds, yet the exit code is 1 because a requested summary could not be
    // written.
    EXPECT_EQ(o.exitCode, 1);
    const Json v = Volume(Parse(o), 0);
    EXPECT_TRUE(v["summary_file"].is_null());
    const std::string invalid = platform::ToUtf8(platform::StatusText(platform::status::kInvalidData));
    // kInvalidData worded with its number, 13. `summary_file` stays null, so no partial file is
    // named.
    EXPECT_EQ(v["summary_error"], "Error saving summary: " + invalid + " (status 13)");
    ASSERT_EQ(v["warnings"].size(), 1u) << v.dump();
    // The warning names the summary file by its prefix only, since its stamp depends on when the
    // run ends.
    EXPECT_EQ(v["warnings"][0].get<std::string>().rfind("the summary file could not be written (ombrix.sum.C-", 0), 0u);
    EXPECT_NE(o.err.find("velk: C: the summary file could not be written"), std::string::npos) << o.err;
}

// The fourteen-digit local timestamp report names carry.
std::string Stamp(time_t t)
{
    // 14 digits plus the terminating NUL fit easily in 32 bytes.
    char text[32];
    std::tm local {};
    // Local time, not UTC, matching the names velk gives its reports.
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

bool IsLink(const std::string& path)
{
    // `lstat` looks at the link itself. `stat` would follow it to the victim file and see a
    // regular file.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A folder anyone may write into (as /tmp, or a shared report folder) holds,
// under every name the next reports may take, a link to a file of the one
// who scans (root, in a fleet): no link is followed or replaced, and the
// reports land under numbered names, which the results name.
TEST_F(VelkScan, PlantedLinksAreNeverFollowedNorReplaced)
{
    // Created 0777, then chmod'ed to 01777 (world-writable with the sticky bit), because `mkdir`
    // applies the umask and may drop bits.
    const std::string shared = m_dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // Only the owner may read the victim, and its contents are compared at the end to show nothing
    // wrote through a link.
    Write("victim", "root's own file");
    ::chmod((m_dir + "/victim").c_str(), 0600);
    std::vector<std::string> planted;
    const time_t now = std::time(nullptr);
    // Sixty seconds from now on, three report names each: whichever second the run ends in, every
    // plain name it could try is already a link.
    for (time_t t = now; t < now + 60; ++t)
        for (const std::string& name : {"ombrix.sum.C-" + Stamp(t) + ".txt", "Vlm-C-Demo-1A2B3C4D-" + Stamp(t) + ".txt",
                                         "ombrix.err." + Stamp(t) + ".xml"})
            planted.push_back(name);
    // Probes and temporaries get fresh random names made with O_EXCL (or
    // none at all): links under names of that shape stay as they are too.
    for (const char* name : {".velk-write-test-AbC123", ".velk-tmp-1-0123456789abcdef"})
        planted.push_back(name);
    // Each planted name must be created. A failure would leave a name unguarded and the test
    // meaningless.
    for (const std::string& name : planted)
        ASSERT_EQ(::symlink((m_dir + "/victim").c_str(), (shared + "/" + name).c_str()), 0);
    // What a killed run of ours left there goes: its pid has ended.
    const pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::vector<std::string> stale = {".velk-tmp-" + std::to_string(child) + "-0123456789abcdef",
                                            ".velk-write-test-" + std::to_string(child) + "-0123456789abcdef"};
    for (const std::string& name : stale)
        Write("shared/" + name, "partial");

    const Outcome o = Velk("scan C --summary --dump --report --json -C '" + shared + "' " + m_plugins);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Json v = Volume(Parse(o), 0);
    for (const auto& [field, extension] : {std::pair{"summary_file", ".txt"}, std::pair{"dump_file", ".txt"},
                                           std::pair{"problem_report_file", ".xml"}}) {
        ASSERT_TRUE(v[field].is_string()) << field << " " << v.dump();
        const std::string path = v[field];
        EXPECT_EQ(path.rfind(shared + "/", 0), 0u) << path;
        // `substr(size - 6)` is "-1.txt" or "-1.xml": the first numbered alternative, chosen
        // because the plain name was taken.
        EXPECT_EQ(path.substr(path.size() - 6), std::string("-1") + extension) << path;
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        // A regular file with one link and some content. A hard link to another file would show
        // `st_nlink` above 1.
        EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_size > 0) << path;
    }
    EXPECT_EQ(Read(m_dir + "/victim"), "root's own file");
    for (const std::string& name : planted)
        EXPECT_TRUE(IsLink(shared + "/" + name)) << name;
    for (const std::string& name : stale)
        EXPECT_NE(::access((shared + "/" + name).c_str(), F_OK), 0) << name;
}

// The same control sequences as `NamesCannotDriveTheTerminal`, this time in the dump file's name
// and in the contents of both reports.
TEST_F(VelkScan, ControlsInLabelsAndNamesReachReportFilesEscaped)
{
    // One string reused for the label, the volume name and the file name, so one escaped form can
    // be checked everywhere.
    const std::string evil = "\x1b]0;owned\x07\x1b[2J\xe2\x80\xae" "exe.txt";
    Write("evil.vscript", "VelkScript 1\ndetails\tVolume name: L" + evil +
                              "\\n\nclusters\t4096\t20\t8\nfile\t/a" + evil + "\t0+4\nfile\t/b.t\x1b\x07\t6+4\n");
    Write("evil.txt", "C\tfixed\tVelkScript\tL" + evil + "\t0\t-\t-\t" + m_dir + "/evil.vscript\n");
    const Outcome o = Velk("scan C --summary --dump --json -C out " + m_plugins, "evil.txt");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Json v = Volume(Parse(o), 0);
    const std::string escaped = "L\\x1b]0;owned\\x07\\x1b[2J\\u202eexe.txt";
    const std::string dump = v["dump_file"];
    // The label appears escaped inside the dump's file name. The "0" in the table's hex field
    // becomes 00000000.
    EXPECT_TRUE(Stamped(dump, m_dir + "/out/Vlm-C-" + escaped + "-00000000-", ".txt")) << dump;
    const std::string summary = Read(v["summary_file"].get<std::string>());
    EXPECT_NE(summary.find("Volume name: " + escaped + "\r\n"), std::string::npos) << summary;
    // No raw ESC or BEL byte remains anywhere in the summary.
    EXPECT_EQ(summary.find_first_of("\x1b\x07"), std::string::npos);
    // The dump's exact bytes, with CRLF endings. Each file shows only the part from its last dot,
    // escaped, and each extent appears as start and length ("0+4" becomes "0 4").
    EXPECT_EQ(Read(dump), "set: 4096 20 8\r\nfile: .txt\r\n0 4\r\nfile: .t\\x1b\\x07\r\n6 4\r\n");
}

// A report folder that fills up: the run fails and says why, and leaves no
// empty or partial report under a final name and no older report changed.
TEST_F(VelkScan, AFullReportFolderFailsTheRunAndKeepsOlderReportsAsRoot)
{
    // Mounting needs root. Without it the test is skipped rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string full = m_dir + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    if (std::system(("mount -t tmpfs -o size=512k tmpfs '" + full + "'").c_str()) != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // The destructor unmounts even when an ASSERT below returns early. This matters because the
    // scratch folder cannot be removed while the mount is active.
    struct Unmount {
        std::string at;
        ~Unmount() { std::system(("umount '" + at + "'").c_str()); }
    } unmount{full};
    // Confirms the mount really happened, so the filler below fills the small tmpfs and not the
    // scratch folder's own file system.
    ASSERT_EQ(std::system(("mountpoint -q '" + full + "'").c_str()), 0);
    // Older summaries under every name this run's may take, then the rest filled.
    const time_t now = std::time(nullptr);
    // A summary under each name from now to 60 seconds on, so any name the run picks collides with
    // an older report that must survive.
    for (time_t t = now; t < now + 60; ++t)
        std::ofstream(full + "/ombrix.sum.C-" + Stamp(t) + ".txt") << "an older summary";
    // `dd` with no count writes until the file system is full. Its failure message is discarded.
    std::system(("dd if=/dev/zero of='" + full + "/filler' bs=4k 2>/dev/null").c_str());

    const Outcome o = Velk("scan C --summary --dump --report -C '" + full + "' " + m_plugins);
    // A full folder fails the whole run, even though the scan itself could measure.
    EXPECT_EQ(o.exitCode, 1) << o.err;
    const std::string diskFull = platform::ToUtf8(platform::StatusText(platform::status::kDiskFull));
    for (const char* what : {"the summary file", "the extent dump", "the problem report"})
        EXPECT_NE(o.err.find(std::string("velk: C: ") + what + " could not be written"), std::string::npos)
            << what << "\n" << o.err;
    // At least one message carries kDiskFull's text as velk words it.
    EXPECT_NE(o.err.find(diskFull), std::string::npos) << o.err;
    int summaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(full)) {
        const std::string name = entry.path().filename().string();
        if (name == "filler")
            continue;
        // Anything other than the filler must be one of the older summaries, unchanged. A new,
        // empty or partial report left under a final name would fail here.
        EXPECT_EQ(name.rfind("ombrix.sum.C-", 0), 0u) << name << " was left";
        EXPECT_EQ(Read(entry.path().string()), "an older summary") << name;
        ++summaries;
    }
    // All 60 older summaries survived.
    EXPECT_EQ(summaries, 60);
}

// Failing volumes, bad usage, help and version, each with its exit code.
TEST_F(VelkScan, FailuresGiveStatusAndExitCode)
{
    // D fails to open and no plug-in reads E, yet C after them is still scanned. The run exits 1,
    // and the volumes stay in argument order.
    Outcome o = Velk("scan D E C --json " + m_plugins);
    EXPECT_EQ(o.exitCode, 1);
    const std::string notReady = platform::ToUtf8(platform::StatusText(platform::status::kNotReady));
    // The status that fails.vscript asks for, 21, worded as kNotReady.
    EXPECT_NE(o.err.find("velk: D: cannot be opened: " + notReady + " (status 21)"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("velk: E: cannot be scanned: "), std::string::npos) << "no plug-in reads NTFS here: " << o.err;
    const Json document = Parse(o);
    ASSERT_EQ(document["volumes"].size(), 3u) << o.out;
    const Json d = Volume(document, 0);
    EXPECT_EQ(d["letter"], "D");
    EXPECT_EQ(d["status"], 21);
    EXPECT_EQ(d["error"], notReady + " (status 21)");
    // A volume that never opened has these fields as null, not as zeros or false.
    for (const char* name : {"velk_level", "status_comment", "interrupted", "factors"})
        EXPECT_TRUE(d[name].is_null()) << name;
    // E, which no plug-in reads, reports status 15.
    EXPECT_EQ(Volume(document, 1)["status"], 15);
    EXPECT_EQ(Volume(document, 2)["velk_level"], 2.1) << "C is still scanned";

    o = Velk("scan --image '" + m_dir + "/no-such.img' " + m_plugins);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("no-such.img cannot be attached: " +
                         platform::ToUtf8(platform::StatusText(platform::status::kFileNotFound))),
              std::string::npos)
        << o.err;

    // Each of these is a usage error with exit code 2 and the usage text on stderr: no command, an
    // unknown one, a letter not in the table, a letter together with `--all`, `--dump` with
    // `list`, and `-C` without a folder.
    for (const char* usage : {"", "frob", "scan A", "scan C --all", "list --dump", "scan -C"}) {
        o = Velk(usage);
        EXPECT_EQ(o.exitCode, 2) << usage;
        EXPECT_NE(o.err.find("Usage: velk"), std::string::npos) << usage;
    }

    o = Velk("--help");
    EXPECT_EQ(o.exitCode, 0);
    // `--help` documents the JSON fields by name, and the last entry is a phrase from the text
    // that explains them.
    for (const char* name : {"velk_level", "status_comment", "factors", "used_runs", "free_runs", "top_files",
                             "warnings", "bitmap_chunks_from_map", "how split up the used space is"})
        EXPECT_NE(o.out.find(name), std::string::npos) << name;
    o = Velk("--version");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out.rfind("velk ", 0), 0u);
}

// `scan --image` attaches only for the length of the run. An empty table keeps letters from the
// table out of the way, so the image gets C.
TEST_F(VelkScan, ImagesScanWithoutAttachingForGood)
{
    Write("empty.txt", "");
    Outcome o = Velk("scan --image demo.vscript --json " + m_plugins, "empty.txt");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(Volume(Parse(o), 0)["letter"], "C");
    EXPECT_EQ(Volume(Parse(o), 0)["velk_level"], 2.1);
    // Nothing was remembered: a later list has no drive.
    o = Velk("list --all " + m_plugins, "empty.txt");
    // With an empty table and nothing remembered, `list --all` prints nothing at all.
    EXPECT_EQ(o.out, "");

    // 64 KiB of zeros: no plug-in recognizes it, so the scan fails with kUnrecognizedVolume.
    Write("plain.img", std::string(65536, '\0'));
    o = Velk("scan --image plain.img " + m_plugins, "empty.txt");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("C: cannot be scanned: " +
                         platform::ToUtf8(platform::StatusText(platform::status::kUnrecognizedVolume))),
              std::string::npos)
        << o.err;
}

// An image that holds nothing a plug-in reads (all zeros, or nothing at all)
// is not silently left out: the list says why, and a scan of its letter says
// it is no recognized volume, not that the drive is missing.
TEST_F(VelkScan, AnAttachedImageWithoutAFileSystemSaysSo)
{
    // 1 MiB of zeros, and a zero-byte file.
    Write("zeros.img", std::string(1 << 20, '\0'));
    Write("nothing.img", "");
    for (const char* image : {"zeros.img", "nothing.img"}) {
        SCOPED_TRACE(image);
        // `attach` uses the machine's own table (an empty `table`), since attaching is remembered
        // there.
        const Outcome attach = Velk(std::string("attach ") + image, "");
        // Refusing the image outright is also accepted, as long as exit code 1 comes with the
        // reason.
        if (attach.exitCode != 0) {
            // Refused outright is as clear, when it says why.
            EXPECT_EQ(attach.exitCode, 1);
            EXPECT_NE(attach.err.find("cannot be attached: "), std::string::npos) << attach.err;
            continue;
        }
        // The first line must read "<letter>: <image>". Anything shorter cannot hold a letter.
        ASSERT_EQ(attach.out.size() > 3 && attach.out[1] == ':', true) << attach.out;
        const char letter = attach.out[0];
        const std::string cause = "holds no file system that a volume-system plug-in reads";
        const Outcome list = Velk("list --all", "");
        EXPECT_NE(list.err.find(std::string(1, letter) + ": is not listed: " + cause), std::string::npos) << list.err;
        const Outcome scan = Velk(std::string("scan ") + letter + " --json --no-history", "");
        EXPECT_EQ(scan.exitCode, 1);
        const Json v = Volume(Parse(scan), 0);
        EXPECT_EQ(v["status"], platform::status::kUnrecognizedVolume) << v.dump();
        EXPECT_NE(v["error"].get<std::string>().find(cause), std::string::npos) << v.dump();
        // Detached within the loop, so each image leaves the machine's table as it found it.
        EXPECT_EQ(Velk(std::string("detach ") + image, "").exitCode, 0);
    }
}

TEST_F(VelkScan, ImagesReadByTheirPlugins)
{
    // The ext4 reader beside velk both counts the image's free space for the
    // volume table and serves the scan.
    if (::access(VELK_BIN_DIR "/fsm5.so", R_OK) != 0)
        GTEST_SKIP() << "no ext4 plug-in built";
    // `truncate` makes a 32 MiB sparse file, and `mkfs.ext4` writes an ext4 labelled demo4 with 1
    // KiB blocks into it.
    if (std::system(("cd '" + m_dir + "' && truncate -s 32M e.img && mkfs.ext4 -q -F -L demo4 -b 1024 e.img").c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext4 is missing";
    Write("empty.txt", "");
    const Outcome o = Velk("scan --image e.img --json", "empty.txt");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const Json v = Volume(Parse(o), 0);
    // 32 MiB is 0.03125 GiB, printed as "0.03GB".
    EXPECT_EQ(v["description"], "C:\\ 0.03GB demo4 [ext4]");
    EXPECT_EQ(v["file_system"], "ext4");
    EXPECT_EQ(v["cluster_size"], 1024);
    // 32 MiB in 1024-byte blocks is 32768 clusters.
    EXPECT_EQ(v["total_clusters"], 32768);
    EXPECT_EQ(v["bitmap_chunks_from_map"], 0);
}

// A label beyond one byte per character stays whole in the reader's summary
// header: the one-byte summary fails and says so, rather than name "?elta".
TEST_F(VelkScan, ALabelBeyondOneByteFailsTheSummaryAndIsNeverAQuestionMark)
{
    if (::access(VELK_BIN_DIR "/fsm5.so", R_OK) != 0)
        GTEST_SKIP() << "no ext4 plug-in built";
    // The label starts with a character of more than one byte, given here as raw UTF-8 bytes.
    if (std::system(("cd '" + m_dir + "' && truncate -s 32M e.img && mkfs.ext4 -q -F -L '\xce\x94" "elta' -b 1024 e.img")
                        .c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext4 is missing";
    Write("empty.txt", "");
    const Outcome o = Velk("scan --image e.img --json --summary -C out", "empty.txt");
    EXPECT_EQ(o.exitCode, 1) << o.err;
    const Json v = Volume(Parse(o), 0);
    // The description keeps the label whole. Only the summary file, whose encoding is one byte per
    // character, fails.
    EXPECT_EQ(v["description"], "C:\\ 0.03GB \xce\x94" "elta [ext4]");
    EXPECT_TRUE(v["summary_file"].is_null());
    const std::string invalid = platform::ToUtf8(platform::StatusText(platform::status::kInvalidData));
    EXPECT_EQ(v["summary_error"], "Error saving summary: " + invalid + " (status 13)");
    // The failed summary leaves nothing behind in `out`, not even an empty file.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir + "/out"));
}

// Damage where files lie changes the figures: the scan still measures, but
// says it could not read everywhere, in every place a user or a fleet looks.
TEST_F(VelkScan, DamageWhereFilesLieIsSaidAndExitsThree)
{
    // FAT needs fsm2 and NTFS needs fsm0. Either one missing skips the test.
    if (::access(VELK_BIN_DIR "/fsm0.so", R_OK) != 0 || ::access(VELK_BIN_DIR "/fsm2.so", R_OK) != 0)
        GTEST_SKIP() << "no NTFS or FAT plug-in built";
    // `command -v` checks each tool in turn. The first one missing skips the test.
    if (std::system("command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null && command -v mkntfs >/dev/null &&"
                    " command -v ntfsinfo >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.vfat, mcopy, mkntfs or ntfsinfo is missing";
    // FAT16 with one file of three clusters (2, 3, 4); cluster 3 is then made
    // to lead into free cluster 40, as a chain cut by a crash does.
    ASSERT_EQ(std::system(("cd '" + m_dir + "' && truncate -s 16M f.img && mkfs.vfat -F 16 -s 4 f.img >/dev/null &&"
                           " head -c 5000 /dev/urandom >f.bin && mcopy -i f.img f.bin ::/f.bin").c_str()),
              0);
    {
        // Opened for reading and writing in place, so the patch changes two bytes without
        // truncating the image.
        std::fstream image(m_dir + "/f.img", std::ios::in | std::ios::out | std::ios::binary);
        uint8_t boot[512] = {};
        image.read(reinterpret_cast<char*>(boot), sizeof boot);
        // The reserved-sector count (bytes 14–15) times the bytes per sector (bytes 11–12) gives
        // the byte offset of the first FAT.
        const unsigned fat = (boot[14] | boot[15] << 8) * (boot[11] | boot[12] << 8);
        uint8_t entries[10] = {};
        image.seekg(fat);
        image.read(reinterpret_cast<char*>(entries), sizeof entries);
        // In FAT16 each entry is two bytes, so bytes 4–5 are cluster 2's entry. A value of 3 shows
        // the file begins at 2 and goes on to 3.
        ASSERT_EQ(entries[4] | entries[5] << 8, 3) << "the file does not start at cluster 2";
        // Bytes 6–7 are cluster 3's entry. Writing 40, little-endian, sends the chain into cluster
        // 40, which is free.
        const uint8_t intoFree[2] = {40, 0};
        image.seekp(fat + 6);
        image.write(reinterpret_cast<const char*>(intoFree), 2);
        // A failed write would leave the chain intact and the scan would see no damage, so the
        // test stops here.
        ASSERT_TRUE(image.good());
    }
    // NTFS whose $Bitmap marks eight clusters in use that no MFT record claims.
    ASSERT_EQ(std::system(("cd '" + m_dir + "' && truncate -s 32M n.img && mkntfs -q -F -Q -c 4096 n.img 2>/dev/null &&"
                           " lcn=$(ntfsinfo -v -F '$Bitmap' n.img | awk '/Runlist:/ { getline; print $2; exit }') &&"
                           " [ \"$(od -An -tx1 -j $((lcn * 4096 + 700)) -N1 n.img)\" = ' 00' ] &&"
                           " printf '\\377' | dd of=n.img bs=1 seek=$((lcn * 4096 + 700)) conv=notrunc status=none")
                              .c_str()),
              0);
    Write("empty.txt", "");
    struct Case {
        const char* image;
        const char* logged;
    };
    for (const Case& c : {Case{"f.img", "cluster chain runs into a free cluster"},
                          Case{"n.img", "clusters in use, the MFT records claim"}}) {
        Outcome o = Velk(std::string("scan --image ") + c.image + " --json --prometheus velk.prom", "empty.txt");
        // Exit code 3: the scan measured, but the figures cannot be fully trusted.
        EXPECT_EQ(o.exitCode, 3) << c.image << o.err;
        const Json v = Volume(Parse(o), 0);
        // Status 0 and not interrupted: `incomplete` and `walk_status` alone carry the damage.
        EXPECT_EQ(v["status"], 0) << c.image;
        EXPECT_EQ(v["interrupted"], false) << c.image;
        EXPECT_EQ(v["incomplete"], true) << c.image;
        EXPECT_EQ(v["walk_status"], platform::status::kFileCorrupt) << c.image;
        ASSERT_EQ(v["warnings"].size(), 1u) << v.dump();
        EXPECT_NE(v["warnings"][0].get<std::string>().find("could not be read everywhere"), std::string::npos);
        EXPECT_NE(v["volume_log"].dump().find(c.logged), std::string::npos) << c.image << v["volume_log"].dump();
        // The metrics file gets the incomplete gauge, and its value 1 sits just before the next
        // metric's HELP line.
        EXPECT_NE(Read(m_dir + "/velk.prom").find("\nvelk_scan_incomplete{"), std::string::npos);
        EXPECT_NE(Read(m_dir + "/velk.prom").find("} 1\n# HELP velk_scan_end_time_seconds"), std::string::npos)
            << Read(m_dir + "/velk.prom");

        o = Velk(std::string("scan --image ") + c.image, "empty.txt");
        EXPECT_EQ(o.exitCode, 3) << c.image;
        // The text form states the same doubt on its Warning line.
        EXPECT_EQ(Line(o.out, "Warning").rfind("The volume could not be read everywhere (", 0), 0u) << o.out;
    }
}

TEST_F(VelkScan, AttachedImagesAreListedUntilDetached)
{
    // The machine's own table, with an image attached for good to it.
    if (::access(VELK_BIN_DIR "/fsm5.so", R_OK) != 0)
        GTEST_SKIP() << "no ext4 plug-in built";
    if (std::system(("cd '" + m_dir + "' && truncate -s 32M a.img && mkfs.ext4 -q -F -L attached4 a.img").c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext4 is missing";
    // An empty `table` means the machine's own table, to which `attach` adds the image for good.
    Outcome o = Velk("attach a.img", "");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // Output is "<letter>: a.img". The letter is whatever is free on this machine, so it is read
    // back, not assumed.
    ASSERT_EQ(o.out.substr(1), ": a.img\n") << o.out;
    const std::string letter = o.out.substr(0, 1);

    o = Velk("list", "");
    EXPECT_NE(o.out.find(letter + ":\\ 0.03GB attached4 [ext4]"), std::string::npos) << o.out;
    // Attaching the same image again reuses its letter rather than taking a new one.
    EXPECT_EQ(Velk("attach a.img", "").out, letter + ": a.img\n"); // the same letter again
    o = Velk("scan " + letter + " --json", "");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(Volume(Parse(o), 0)["total_clusters"], 32768); // 1 KiB blocks on so small a volume

    EXPECT_EQ(Velk("detach a.img", "").exitCode, 0);
    EXPECT_EQ(Velk("list", "").out.find("attached4"), std::string::npos);
    // A second detach finds nothing attached and fails with exit code 1.
    o = Velk("detach a.img", "");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("cannot be detached"), std::string::npos);
    EXPECT_EQ(Velk("attach no-such.img", "").exitCode, 1);
    // `attach` with no image is a usage error, exit code 2. A missing file is exit code 1.
    EXPECT_EQ(Velk("attach", "").exitCode, 2);
}

TEST_F(VelkScan, CtrlCStopsTheScanAndKeepsPartialResults)
{
    // The volume is a pipe: velk blocks opening it, with its Ctrl-C handler in
    // place, until the test has sent the interrupt and then the script.
    ASSERT_EQ(::mkfifo((m_dir + "/pipe.vscript").c_str(), 0600), 0);
    Write("pipe.txt", "C\tfixed\tVelkScript\tPipe\t0\t-\t-\t" + m_dir + "/pipe.vscript\n");
    // velk runs in the background. `exec 3>` blocks until velk opens the FIFO for reading. Only
    // then does SIGINT go out, and after it the script is written and the write end closed so velk
    // reads to the end. No XDG_STATE_HOME is set in this command.
    const std::string command = "cd '" + m_dir + "' || exit 99; VELKLEVEL2_CONFIG_DIR='" + m_dir +
                                "/config' VELKLEVEL2_VOLUME_TABLE='" + m_dir + "/pipe.txt' '" VELK_PATH "' scan C " +
                                m_plugins + " >stdout 2>stderr & pid=$!; exec 3>'" + m_dir +
                                "/pipe.vscript'; kill -INT $pid; cat demo.vscript >&3; exec 3>&-; wait $pid";
    const int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    // An interrupted scan exits 1, yet the partial figures are still printed.
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    const std::string out = Read(m_dir + "/stdout");
    EXPECT_NE(out.find("  Computation interrupted.\n"), std::string::npos) << out;
    EXPECT_EQ(Line(out, "Files scanned"), "1") << "the walk stopped at its first file";
    EXPECT_NE(Read(m_dir + "/stderr").find("velk: stopped"), std::string::npos);

    // The same stop in JSON: one document with the partial figures, no verdict.
    std::system(("rm -f '" + m_dir + "/pipe.vscript'").c_str());
    ASSERT_EQ(::mkfifo((m_dir + "/pipe.vscript").c_str(), 0600), 0);
    std::string json = command;
    // The match is 8 characters, " scan C ", and the replacement inserts `--json` in the same
    // command.
    json.replace(json.find(" scan C "), 8, " scan C --json ");
    const int jsonRc = std::system(json.c_str());
    ASSERT_TRUE(WIFEXITED(jsonRc));
    EXPECT_EQ(WEXITSTATUS(jsonRc), 1);
    Outcome o;
    o.out = Read(m_dir + "/stdout");
    const Json v = Volume(Parse(o), 0);
    EXPECT_EQ(v["interrupted"], true);
    EXPECT_EQ(v["files_scanned"], 1);
    // An error text, no verdict, but a level computed from the partial walk.
    EXPECT_EQ(v["error"], "The scan was stopped.");
    EXPECT_TRUE(v["status_comment"].is_null());
    EXPECT_TRUE(v["velk_level"].is_number());
}

TEST_F(VelkScan, WarningsReachTheUser)
{
    // A bitmap chunk the volume cannot deliver, as a live volume's reader
    // reports one whose blocks change under it; and more log messages than
    // the engine keeps.
    std::string script = "VelkScript 1\nclusters\t4096\t100000\t30\nfile\t/a\t0+10\nfile\t/far\t70000+20\n"
                         "unavailable\t65536\n";
    // 120 log lines. The JSON keeps 100 of them, and the count records all 120.
    for (int i = 0; i < 120; ++i)
        script += "log\tblock bitmap " + std::to_string(i) + " failed its checksum\n";
    Write("live.vscript", script);
    Write("live.txt", "C\tfixed\tVelkScript\tLive\t0\t-\t-\t" + m_dir + "/live.vscript\n");

    Outcome o = Velk("scan C " + m_plugins, "live.txt");
    EXPECT_EQ(o.exitCode, 3) << "measured, but not to be trusted";
    // The text names the chunks read from elsewhere: 1 of the 2.
    EXPECT_EQ(Line(o.out, "Warning").rfind("The allocation bitmap could not be read for 1 of 2 chunks", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("  Volume log:              block bitmap 0 failed its checksum\n"), std::string::npos);
    // The text shows 10 log lines and then sums up the other 110.
    EXPECT_NE(o.out.find("  Volume log:              ... and 110 more messages\n"), std::string::npos) << o.out;

    o = Velk("scan C --json " + m_plugins, "live.txt");
    EXPECT_EQ(o.exitCode, 3);
    const Json v = Volume(Parse(o), 0);
    EXPECT_EQ(v["bitmap_chunks"], 2);
    EXPECT_EQ(v["bitmap_chunks_from_map"], 1);
    ASSERT_EQ(v["warnings"].size(), 1u);
    EXPECT_NE(v["warnings"][0].get<std::string>().find("may be wrong"), std::string::npos);
    EXPECT_EQ(v["volume_log_count"], 120);
    ASSERT_EQ(v["volume_log"].size(), 100u);
    // Index 99 is the hundredth line kept: the first 100 are kept, not the last.
    EXPECT_EQ(v["volume_log"][99], "block bitmap 99 failed its checksum");
    EXPECT_EQ(v["walk_status"], 0) << "a script's log lines are notes, not damage";

    // A damage line is damage: the walk read everything, yet the volume is not to be trusted.
    Write("torn.vscript", "VelkScript 1\nclusters\t4096\t100\t10\nfile\t/a\t0+10\ndamage\tthe chain of /a loops\n");
    Write("torn.txt", "C\tfixed\tVelkScript\tTorn\t0\t-\t-\t" + m_dir + "/torn.vscript\n");
    o = Velk("scan C --json " + m_plugins, "torn.txt");
    EXPECT_EQ(o.exitCode, 3);
    const Json torn = Volume(Parse(o), 0);
    EXPECT_EQ(torn["walk_status"], platform::status::kFileCorrupt);
    EXPECT_EQ(torn["interrupted"], false);
    EXPECT_EQ(torn["volume_log"], Json::array({"the chain of /a loops"}));

    // A failure elsewhere in the run outweighs the doubt.
    EXPECT_EQ(Velk("scan C D " + m_plugins, "live.txt").exitCode, 1);
}

TEST_F(VelkScan, NamesCannotDriveTheTerminal)
{
    // A title change, a bell and a screen clear in a file name and a label,
    // and a right-to-left override that would show "/a" + "txt.exe" reversed.
    const std::string evil = "\x1b]0;owned\x07\x1b[2J\xe2\x80\xae" "exe.txt";
    // /a has two extents, 0+4 and 6+4, so it is listed with an extent count.
    Write("evil.vscript", "VelkScript 1\nclusters\t4096\t20\t8\nfile\t/a" + evil + "\t0+4 6+4\n");
    Write("evil.txt", "C\tfixed\tVelkScript\tL" + evil + "\t0\t-\t-\t" + m_dir + "/evil.vscript\n");
    for (const char* command : {"scan C", "list"}) {
        const Outcome o = Velk(std::string(command) + " " + m_plugins, "evil.txt");
        EXPECT_EQ(o.exitCode, 0) << command << o.err;
        // Neither `scan` nor `list` lets a raw ESC or BEL byte reach stdout.
        EXPECT_EQ(o.out.find_first_of("\x1b\x07"), std::string::npos) << command;
        EXPECT_NE(o.out.find("L\\x1b]0;owned\\x07\\x1b[2J\\u202eexe.txt"), std::string::npos) << command << "\n" << o.out;
    }
    EXPECT_NE(Velk("scan C " + m_plugins, "evil.txt").out.find("extents  /a\\x1b]0;owned\\x07\\x1b[2J\\u202eexe.txt\n"),
              std::string::npos);
    // JSON carries the names as they are, escaped the JSON way.
    const Outcome o = Velk("scan C --json " + m_plugins, "evil.txt");
    EXPECT_EQ(o.out.find_first_of("\x1b\x07"), std::string::npos);
    // In JSON the path equals the raw bytes after parsing. Only JSON's own escaping is applied,
    // not the `\x` form used in text.
    EXPECT_EQ(Volume(Parse(o), 0)["top_files"][0]["path"], "/a" + evil);
}

TEST_F(VelkScan, MainJobScriptPrintsOneDocument)
{
    // scan-or-demo.sh falls back on the demonstration volume only when not
    // one volume of the machine could be measured, and prints one result.
    const std::string script = "bash '" VELK_SOURCE_DIR "/tools/scan-or-demo.sh' '" VELK_BIN_DIR "/..' ";
    // A table whose only volume fails to open, so nothing can be measured.
    Write("failing.txt", "D\tfixed\tVelkScript\tStick\t00000001\t409600\t0\t" + m_dir + "/fails.vscript\n");
    // Its scratch file goes into a folder of the test's own, which it must leave empty.
    std::system(("mkdir -p '" + m_dir + "/scratch'").c_str());
    // Runs the script with TMPDIR in a folder of the test's own, and checks after every run that
    // the script left that folder empty.
    const auto run = [&](const std::string& table) {
        Outcome o;
        const int rc = std::system(("cd '" + m_dir + "' && TMPDIR='" + m_dir + "/scratch' VELKLEVEL2_CONFIG_DIR='" + m_dir +
                                    "/config' VELKLEVEL2_VOLUME_TABLE='" + m_dir + "/" + table + "' " + script +
                                    "--json " + m_plugins + " >stdout 2>stderr")
                                       .c_str());
        o.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        o.out = Read(m_dir + "/stdout");
        o.err = Read(m_dir + "/stderr");
        EXPECT_EQ(std::system(("test -z \"$(ls -A '" + m_dir + "/scratch')\"").c_str()), 0)
            << table << ": a scratch file was left behind";
        return o;
    };
    Outcome o = run("failing.txt");
    // The fallback succeeds, so the run exits 0 even though D failed.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    Json document = Parse(o);
    ASSERT_EQ(document["volumes"].size(), 1u) << o.out;
    EXPECT_NE(Volume(document, 0)["description"].get<std::string>().find("Demo"), std::string::npos);
    EXPECT_TRUE(Volume(document, 0)["velk_level"].is_number());
    EXPECT_NE(o.err.find("velk: D: cannot be opened"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("scanning the demonstration volume"), std::string::npos) << o.err;

    // C measures, so there is no fallback: both volumes are printed, D's failure keeps exit code
    // 1, and stderr never mentions the demonstration.
    o = run("table.txt"); // C measured, D failing: that result stands
    EXPECT_EQ(o.exitCode, 1);
    document = Parse(o);
    ASSERT_EQ(document["volumes"].size(), 2u) << o.out;
    EXPECT_EQ(o.err.find("demonstration"), std::string::npos) << o.err;
}

TEST_F(VelkScan, InstallDepsNeedsRootOnlyForWhatIsMissing)
{
    // Run as a user without rights: it either finds everything installed and
    // succeeds, or names what is missing.
    // A copy that user can read: the tree may lie in a folder only its owner
    // enters (root's clone in /root).
    const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string script = m_dir + "/install-deps.sh";
    // The copy goes into the scratch folder. With 0755 on the folder and 0644 on the file, user
    // nobody can read it wherever the source tree lies.
    std::filesystem::copy_file(VELK_SOURCE_DIR "/tools/install-deps.sh", script);
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(script.c_str(), 0644), 0);
    // `cd /` before running, so the script cannot depend on the working folder.
    const int rc = std::system(("cd / && " + user + "bash '" + script + "' >'" + m_dir + "/stdout' 2>'" + m_dir +
                                "/stderr'")
                                   .c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    const std::string err = Read(m_dir + "/stderr");
    // Success means everything is installed, and then nothing may be printed to stderr.
    if (WEXITSTATUS(rc) == 0) {
        EXPECT_EQ(err, "");
        return;
    }
    const std::string prefix = "install-deps.sh: these packages are missing: ";
    ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
    // The first word after the prefix, up to a blank or a newline, is the first package named
    // missing.
    const std::string first = err.substr(prefix.size(), err.find_first_of(" \n", prefix.size()) - prefix.size());
    // dpkg must not report that package as installed, so a missing package is never named wrongly.
    EXPECT_NE(std::system(("dpkg-query -W -f='${Status}' " + first + " 2>/dev/null | grep -q 'install ok installed'").c_str()), 0)
        << first << " is installed";
}

TEST_F(VelkScan, PluginsThatCannotBeLoadedAreReported)
{
    // fsm1 is there but is no library: the loader's own words reach the user,
    // and the volumes the other plug-ins read are still listed and scanned.
    std::system(("cp -r '" SCRIPTED_PLUGIN_FOLDER "' '" + m_dir + "/plugins' && echo 'not a library' >'" + m_dir +
                 "/plugins/fsm1.so'")
                    .c_str());
    // List succeeds despite the broken library. The failure is reported on stderr and C is still
    // listed.
    Outcome o = Velk("list --all --plugins plugins");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.err.find("velk: a volume-system plug-in cannot be loaded: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("fsm1.so: "), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("C:\\ 0.00GB Demo [VelkScript]"), std::string::npos) << o.out;

    o = Velk("list --all --json --plugins plugins");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    Json document = Parse(o);
    // Exactly one failure, the one for fsm1.
    ASSERT_EQ(document["plugin_failures"].size(), 1u) << o.out;
    const std::string failure = document["plugin_failures"][0];
    EXPECT_NE(failure.find("fsm1.so: "), std::string::npos) << failure;
    EXPECT_EQ(Volume(document, 0)["letter"], "C");
    // C's plug-in comes before the broken one, which a scan of C never tries.
    o = Velk("scan C --json --plugins plugins");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    document = Parse(o);
    EXPECT_EQ(document["plugin_failures"], Json::array());
    EXPECT_EQ(Volume(document, 0)["letter"], "C");
    EXPECT_EQ(o.err, "");
    // All plug-ins loaded: nothing to report.
    o = Velk("list --json " + m_plugins);
    EXPECT_EQ(Parse(o)["plugin_failures"], Json::array());
    EXPECT_EQ(o.err, "");
}

TEST_F(VelkScan, ListSaysWhatEachLetterIs)
{
    // Entry 0 is C and entry 1 is D. E is left out, as no plug-in reads it.
    Outcome o = Velk("list --all --json " + m_plugins);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    Json c = Volume(Parse(o), 0);
    EXPECT_EQ(c["file_system"], "VelkScript");
    EXPECT_EQ(c["kind"], "table_file");
    EXPECT_EQ(c["drive_type"], "fixed");
    EXPECT_EQ(Volume(Parse(o), 1)["drive_type"], "removable");

    if (::access(VELK_BIN_DIR "/fsm5.so", R_OK) != 0)
        GTEST_SKIP() << "no ext4 plug-in built";
    if (std::system(("cd '" + m_dir + "' && truncate -s 32M w.img && mkfs.ext4 -q -F -L what4 w.img").c_str()) != 0)
        GTEST_SKIP() << "mkfs.ext4 is missing";
    // Attached to the machine's table, so the letter is read back from the output.
    o = Velk("attach w.img", "");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string letter = o.out.substr(0, 1);
    o = Velk("list --json", "");
    const Json listed = Parse(o);
    Json image;
    // Finds the image among whatever else the machine lists, by letter.
    for (const Json& v : listed["volumes"])
        if (v["letter"] == letter)
            image = v;
    ASSERT_TRUE(image.is_object()) << o.out;
    EXPECT_EQ(image["kind"], "image");
    EXPECT_EQ(image["file_system"], "ext4");
    EXPECT_EQ(image["image_path"], m_dir + "/w.img");
    o = Velk("list", "");
    // The text form ends the image's line with "image <path>".
    EXPECT_NE(o.out.find("image " + m_dir + "/w.img\n"), std::string::npos) << o.out;
    EXPECT_EQ(Velk("detach w.img", "").exitCode, 0);
}

// A status as velk words it: its text and its number.
std::string Text(int status)
{
    // For example, kNotReady with number 21 gives its status text followed by " (status 21)".
    return platform::ToUtf8(platform::StatusText(status)) + " (status " + std::to_string(status) + ")";
}

TEST_F(VelkScan, ErrorsNameTheirLinuxCause)
{
    // A directory named like an image.
    std::system(("mkdir -p '" + m_dir + "/folder.img'").c_str());
    const Outcome o = Velk("scan --image folder.img --json " + m_plugins);
    EXPECT_EQ(o.exitCode, 1);
    const Json v = Volume(Parse(o), 0);
    const std::string error = v["error"];
    EXPECT_NE(error.find(" (status "), std::string::npos) << error;
    const std::string cause = ": is a directory";
    // `std::min` keeps `substr` in range when the error is shorter than the cause.
    EXPECT_EQ(error.substr(error.size() - std::min(error.size(), cause.size())), cause) << error;
    EXPECT_NE(o.err.find("cannot be attached: "), std::string::npos);
    EXPECT_NE(o.err.find("is a directory"), std::string::npos) << o.err;

    // What can never hold a volume is refused at attach, and says why.
    struct Case {
        std::string command;
        std::string error;
    };
    // Three refusals: a directory on attach, /dev/zero on attach, and /dev/zero on a scan. Each
    // pairs a status with the Linux cause in words.
    const Case cases[] = {
        {"attach folder.img", "folder.img cannot be attached: " + Text(platform::status::kFileNotFound) + ": is a directory"},
        {"attach /dev/zero", "/dev/zero cannot be attached: " + Text(platform::status::kNotSupported) +
                                 ": is neither a disk image nor a block device"},
        {"scan --image /dev/zero " + m_plugins, "/dev/zero cannot be attached: " + Text(platform::status::kNotSupported) +
                                       ": is neither a disk image nor a block device"},
    };
    for (const Case& c : cases) {
        const Outcome refused = Velk(c.command, "");
        EXPECT_EQ(refused.exitCode, 1) << c.command;
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << c.command << "\n" << refused.err;
    }
    // The refused /dev/zero was never added to the machine's list.
    EXPECT_EQ(Velk("list --all " + m_plugins, "").out.find("/dev/zero"), std::string::npos);

    // An image the user may not read is "access denied", not a volume of no
    // known file system. Root reads everything: the check runs as nobody.
    Write("private.img", "VelkScript 1\nclusters\t4096\t20\t4\n");
    ::chmod((m_dir + "/private.img").c_str(), 0600);
    // Root can read a 0600 file, so the check runs as uid 65534 whenever the test is root.
    const std::string asNobody = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The block runs only if that user can run velk and read the folder. Otherwise it is skipped
    // silently.
    const std::string canRun = asNobody + "test -x '" VELK_PATH "' -a -r '" + m_dir + "'";
    if (std::system(("chmod 0755 '" + m_dir + "' && " + canRun).c_str()) == 0) {
        // Config and state point at folders that do not exist, and `--no-history` is passed, so
        // velk needs nothing writable as that user.
        const std::string command = "cd '" + m_dir + "' && VELKLEVEL2_CONFIG_DIR=/nonexistent XDG_STATE_HOME=/nonexistent " +
                                    asNobody + "'" VELK_PATH "' scan --image '" + m_dir + "/private.img' --no-history " +
                                    m_plugins + " 2>&1";
        std::string output;
        // `popen` with `2>&1` collects both streams in one text. A failed `popen` leaves it empty,
        // and the EXPECT below then fails.
        if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                output.append(buffer, n);
            ::pclose(pipe);
        }
        // The same file unreadable for this user is access denied, worded as Linux's "permission
        // denied".
        EXPECT_NE(output.find("private.img cannot be attached: " + Text(platform::status::kAccessDenied) +
                              ": permission denied"),
                  std::string::npos)
            << output;
    }
}

TEST_F(VelkScan, ListAndOverlaps)
{
    Outcome o = Velk("list " + m_plugins);
    EXPECT_EQ(o.exitCode, 0);
    // One line: the description, then the caption, then the table file's target at the end.
    EXPECT_EQ(o.out.rfind("C:\\ 0.00GB Demo [VelkScript] ", 0), 0u) << o.out;
    // The caption, then what the letter stands for: here the table file's target.
    EXPECT_NE(o.out.find(" C:\\ 0.00GB; 56% free "), std::string::npos) << o.out;
    const std::string target = " " + m_dir + "/demo.vscript\n";
    EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), target.size())), target) << o.out;
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << "one line";
    o = Velk("list --all --json " + m_plugins);
    EXPECT_EQ(o.exitCode, 0);
    const Json listed = Parse(o);
    ASSERT_EQ(listed["volumes"].size(), 2u) << "no plug-in reads E: " << o.out;
    // The whole listing entry for D, compared key by key: 409600 bytes, 0% free, removable, and
    // null for each place field that a table file does not have.
    EXPECT_EQ(Volume(listed, 1), Json::parse(R"({"letter": "D", "description": "D:\\ 0.00GB Stick [VelkScript]",
                                               "caption": "D:\\ 0.00GB; 0% free", "file_system": "VelkScript",
                                               "total_bytes": 409600, "kind": "table_file", "drive_type": "removable",
                                               "mount_point": null, "device": null, "image_path": ")" +
                                             m_dir + R"(/fails.vscript", "partition": null, "partition_offset": null})"))
        << o.out;

    // A row with too few columns, followed by a line of control bytes. The list prints nothing,
    // exits 0 and says on stderr that the table does not parse.
    Write("garbage.txt", "C\tfixed\n\x01\x02\x03\n");
    o = Velk("list " + m_plugins, "garbage.txt");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("does not parse"), std::string::npos) << o.err;

    // /first covers clusters 0–3 and /second covers clusters 2–3, so clusters 2 and 3 are claimed
    // twice.
    Write("overlap.vscript", "VelkScript 1\nclusters\t4096\t20\t4\nfile\t/first\t0+4\nfile\t/second\t2+2\n");
    Write("overlap.txt", "C\tfixed\tVelkScript\t\t0\t-\t-\t" + m_dir + "/overlap.vscript\n");
    // Its size cannot be read: said in words and as null, never as a number.
    o = Velk("list " + m_plugins, "overlap.txt");
    // With an empty label, the blank before the label and the blank after it leave two spaces
    // before "[VelkScript]".
    EXPECT_EQ(o.out.rfind("C:\\ size unknown  [VelkScript] ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find(" C:\\ size unknown; free space unknown "), std::string::npos) << o.out;
    o = Velk("list --json " + m_plugins, "overlap.txt");
    const Json unknown = Volume(Parse(o), 0);
    EXPECT_EQ(unknown["description"], "C:\\ size unknown  [VelkScript]");
    EXPECT_EQ(unknown["caption"], "C:\\ size unknown; free space unknown");
    EXPECT_TRUE(unknown["total_bytes"].is_null()) << o.out;
    o = Velk("scan C --json " + m_plugins, "overlap.txt");
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The overlap is noted, yet the scan exits 0.
    EXPECT_TRUE(Volume(Parse(o), 0)["overlap_warning"].is_string()) << o.out;

    // A plug-in folder that does not exist. List prints nothing and says no volume can be scanned.
    o = Velk("list --plugins '" + m_dir + "/no-plugins'");
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("no volume can be scanned"), std::string::npos);
    o = Velk("scan --all --plugins '" + m_dir + "/no-plugins'");
    // `scan --all` with no plug-ins has scanned nothing, so it exits 1.
    EXPECT_EQ(o.exitCode, 1) << "nothing scanned";
    EXPECT_EQ(o.out, "");
}

// FAT volumes made by mkfs.fat on either side of the 65,525-cluster line:
// the boot sector's shape makes a FAT32 whatever its cluster count, as
// fsck.fat reads it, so each is listed with its size and measured as
// fsck.fat counts it.
TEST_F(VelkScan, FatVolumesNearTheFat32LineAreListedAndMeasuredAsFsckFatReadsThem)
{
    if (::access(VELK_BIN_DIR "/fsm1.so", R_OK) != 0 || ::access(VELK_BIN_DIR "/fsm2.so", R_OK) != 0)
        GTEST_SKIP() << "no FAT plug-ins built";
    if (std::system("command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null && command -v fsck.fat >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.vfat, mcopy or fsck.fat is missing";
    // Five files of 9000–45000 bytes plus one of 70000 give the filled images more than ten
    // clusters in use.
    std::system(("cd '" + m_dir + "' && mkdir -p tree/sub && for i in 1 2 3 4 5; do head -c $((i * 9000)) "
                 "/dev/urandom >tree/sub/f$i.bin; done && head -c 70000 /dev/urandom >tree/big.bin").c_str());
    const struct {
        const char* file;
        int mebibytes;
        const char* options;
        const char* fileSystem;
        // Cases with `filled` false are expected to show no more than 10 used clusters.
        bool filled; // mtools writes no FAT32 below 65,525 clusters: that one holds its root alone
    } cases[] = {
        {"f32.img", 32, "-F 32", "FAT32", false}, // 64,496 clusters
        {"f33.img", 33, "-F 32", "FAT32", true},  // 66,512 clusters
        {"f64.img", 64, "-F 32", "FAT32", true},
        {"f260.img", 260, "-F 32", "FAT32", true},
        {"f16.img", 32, "-F 16 -s 1", "FAT", true}, // 64,995 clusters: FAT16 by shape and count
    };
    struct Made {
        std::string letter;
        long long used = -1, total = -1, clusterBytes = -1;
    };
    std::map<std::string, Made> made;
    for (const auto& c : cases) {
        // Each case gets its own size, FAT options and label NEAR<size>. `mcopy` copies the tree
        // only when `filled` is true. MTOOLS_SKIP_CHECK lets mtools accept the images.
        const std::string make = "cd '" + m_dir + "' && truncate -s " + std::to_string(c.mebibytes) + "M " + c.file +
                                 " && mkfs.vfat " + c.options + " -n NEAR" + std::to_string(c.mebibytes) + " " +
                                 c.file + " >/dev/null 2>&1" +
                                 (c.filled ? std::string(" && MTOOLS_SKIP_CHECK=1 mcopy -s -i ") + c.file +
                                                 " tree/sub tree/big.bin ::/"
                                           : std::string());
        // Any failure of truncate, mkfs.vfat or mcopy fails the whole chain.
        ASSERT_EQ(std::system(make.c_str()), 0) << c.file;
        // "f33.img: 8 files, 279/66512 clusters" and "512 bytes per cluster".
        const std::string fsck = "cd '" + m_dir + "' && fsck.fat -n -v " + c.file + " >fsck.txt 2>&1";
        ASSERT_EQ(std::system(fsck.c_str()), 0) << Read(m_dir + "/fsck.txt");
        const std::string report = Read(m_dir + "/fsck.txt");
        Made& m = made[c.file];
        const auto files = report.find(" files, ");
        const auto perCluster = report.find(" bytes per cluster");
        ASSERT_TRUE(files != std::string::npos && perCluster != std::string::npos) << report;
        // Reads "<used>/<total>" after " files, ". For example "8 files, 279/66512 clusters" gives
        // used 279 and total 66512.
        std::sscanf(report.c_str() + files, " files, %lld/%lld", &m.used, &m.total);
        // The number at the start of the line that holds " bytes per cluster": back up to that
        // line's newline and read from there.
        std::sscanf(report.c_str() + report.rfind('\n', perCluster) + 1, "%lld", &m.clusterBytes);
        // Filled images must use more than 10 clusters and the empty one at most 10, which shows
        // the copy happened.
        EXPECT_EQ(m.used > 10, c.filled) << c.file << ": " << report;
        const Outcome attached = Velk(std::string("attach ") + c.file, "");
        ASSERT_EQ(attached.exitCode, 0) << attached.err;
        m.letter = attached.out.substr(0, 1);
    }

    const Json listed = Parse(Velk("list --json", ""));
    for (const auto& c : cases) {
        const Made& m = made[c.file];
        Json volume;
        for (const Json& v : listed["volumes"])
            if (v["letter"] == m.letter)
                volume = v;
        ASSERT_TRUE(volume.is_object()) << c.file << " is not listed: " << listed.dump();
        // Total clusters times cluster size: 66512 × 512 = 34054144 bytes for f33.img.
        const uint64_t bytes = static_cast<uint64_t>(m.total * m.clusterBytes);
        char size[32];
        // `ldexp(..., -30)` divides by 2^30. 34054144 bytes gives 0.0317, printed as "0.03".
        std::snprintf(size, sizeof size, "%.2f", std::ldexp(static_cast<double>(bytes), -30));
        EXPECT_EQ(volume["description"], m.letter + ":\\ " + size + "GB NEAR" + std::to_string(c.mebibytes) + " [" +
                                             c.fileSystem + "]");
        EXPECT_EQ(volume["total_bytes"], bytes) << c.file;

        // Scanned by letter through the machine's table. Used and total clusters and the cluster
        // size must equal fsck.fat's figures exactly.
        const Outcome scanned = Velk("scan " + m.letter + " --json", "");
        EXPECT_EQ(scanned.exitCode, 0) << c.file << ": " << scanned.err;
        const Json v = Volume(Parse(scanned), 0);
        EXPECT_EQ(v["file_system"], c.fileSystem) << c.file;
        EXPECT_EQ(v["status"], 0) << c.file;
        EXPECT_EQ(v["total_clusters"], m.total) << c.file;
        EXPECT_EQ(v["cluster_size"], m.clusterBytes) << c.file;
        EXPECT_EQ(v["clusters_in_use"], m.used) << c.file;
    }
    // Every image is detached, so the machine's table is left without them.
    for (const auto& c : cases)
        EXPECT_EQ(Velk(std::string("detach ") + c.file, "").exitCode, 0) << c.file;
}

// Whole-disk images made at test time by make-disk-images.sh: each partition
// is a volume of its own and measures as the file system alone does.
class VelkDisk : public VelkScan {
protected:
    // Skips when any of the four plug-ins is missing, or when offsets.txt shows the disk images
    // were not made. An empty table then keeps `scan --image` on letter C.
    void SetUp() override
    {
        VelkScan::SetUp();
        for (const char* plugin : {"fsm0", "fsm1", "fsm3", "fsm5"})
            if (::access((std::string(VELK_BIN_DIR "/") + plugin + ".so").c_str(), R_OK) != 0)
                GTEST_SKIP() << plugin << " is not built";
        if (::access(DISK_IMAGES "/offsets.txt", R_OK) != 0)
            GTEST_SKIP() << "the disk images were not made (sfdisk, sgdisk or a mkfs is missing)";
        Write("empty.txt", "");
    }
    // Every disk image is read from DISK_IMAGES under its own name.
    static std::string Image(const std::string& name) { return DISK_IMAGES "/" + name; }
    // Where make-disk-images.sh put partition `number` of `image`.
    static uint64_t Offset(const std::string& image, int number)
    {
        std::ifstream in(DISK_IMAGES "/offsets.txt");
        std::string name;
        int partition = 0;
        uint64_t offset = 0;
        // offsets.txt holds whitespace-separated triples of image name, partition number and byte
        // offset. The first matching triple is returned.
        while (in >> name >> partition >> offset)
            if (name == image && partition == number)
                return offset;
        // No match records a failure and returns 0, which no partition offset equals.
        ADD_FAILURE() << "no partition " << number << " of " << image;
        return 0;
    }
    Json ScanJson(const std::string& image, const std::string& more = "")
    {
        const Outcome o = Velk("scan --image '" + Image(image) + "' --json " + more, "empty.txt");
        // The whole outcome is kept so the test can check exit codes and stderr after parsing.
        m_last = o;
        return Parse(o);
    }
    // What a scan measured, without what differs by place and time.
    static Json Measured(Json v)
    {
        // Removes every field that differs between a partition and its file-system-only image, or
        // between runs. What remains is the measured figures, which can be compared whole.
        for (const char* name : {"letter", "description", "image_path", "partition", "partition_offset",
                                 "scan_duration_seconds", "analysis_url"})
            v.erase(name);
        return v;
    }
    Outcome m_last;
};

// Report names hold a letter and a second only: ten scans of images that all
// get the letter C, ending in the same second or so, into one folder.
TEST_F(VelkDisk, TenScansAtOnceKeepTenReportsEachNamedInItsOwnResult)
{
    // The variables are exported once so that every background subshell inherits them.
    std::string command = "cd '" + m_dir + "' || exit 99; export VELKLEVEL2_CONFIG_DIR='" + m_dir +
                          "/config' XDG_STATE_HOME='" + m_dir + "/state' VELKLEVEL2_VOLUME_TABLE='" + m_dir +
                          "/empty.txt'; ";
    // Ten background runs, alternating between the ext4 and NTFS images. Each writes its own out,
    // err and rc files, and all of them get letter C.
    for (int i = 0; i < 10; ++i)
        command += "( '" VELK_PATH "' scan --image '" + Image(i % 2 == 0 ? "ext4.fs" : "ntfs.fs") +
                   "' --summary --dump -C reports --json >out" + std::to_string(i) + " 2>err" +
                   std::to_string(i) + "; echo $? >rc" + std::to_string(i) + " ) & ";
    // `wait` returns once all ten subshells have ended. Each subshell records its own exit code.
    ASSERT_EQ(std::system((command + "wait").c_str()), 0);
    std::set<std::string> summaries, dumps;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("scan " + std::to_string(i));
        EXPECT_EQ(Read(m_dir + "/rc" + std::to_string(i)), "0\n") << Read(m_dir + "/err" + std::to_string(i));
        Outcome o;
        o.out = Read(m_dir + "/out" + std::to_string(i));
        const Json v = Volume(Parse(o), 0);
        ASSERT_TRUE(v["summary_file"].is_string() && v["dump_file"].is_string()) << v.dump();
        summaries.insert(v["summary_file"].get<std::string>());
        dumps.insert(v["dump_file"].get<std::string>());
        // The file named is this scan's own.
        const std::string summary = Read(v["summary_file"].get<std::string>());
        // Checks the file's type and file count against its own JSON. Ten distinct names alone
        // would not show that each result names its own file.
        EXPECT_NE(summary.find("Type: " + v["file_system"].get<std::string>() + "\r\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find("Files scanned: " + std::to_string(v["files_scanned"].get<int64_t>()) + "\r\n"),
                  std::string::npos)
            << summary;
    }
    // All ten summaries and all ten dumps are distinct.
    EXPECT_EQ(summaries.size(), 10u);
    EXPECT_EQ(dumps.size(), 10u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/reports")) {
        // Each file in the folder is named by exactly one result: 10 summaries plus 10 dumps make
        // 20 files and no more.
        EXPECT_TRUE(summaries.count(entry.path().string()) + dumps.count(entry.path().string()) == 1)
            << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 20u);
}

TEST_F(VelkDisk, EveryPartitionOfAnMbrDiskMeasuresAsItsFileSystemAlone)
{
    const Json disk = ScanJson("mbr.img");
    ASSERT_EQ(m_last.exitCode, 0) << m_last.err;
    const struct {
        int partition;
        const char* fileSystem;
        const char* alone;
    } kParts[] = {{1, "ext4", "ext4.fs"}, {2, "NTFS", "ntfs.fs"}, {5, "FAT32", "fat32.fs"}, {6, "exFAT", "exfat.fs"}};
    // Four volumes, one for each partition in the table.
    ASSERT_EQ(disk["volumes"].size(), std::size(kParts)) << disk.dump(1);
    for (std::size_t i = 0; i < std::size(kParts); ++i) {
        SCOPED_TRACE(kParts[i].fileSystem);
        const Json v = Volume(disk, i);
        EXPECT_EQ(v["status"], 0) << v["error"];
        EXPECT_EQ(v["file_system"], kParts[i].fileSystem);
        EXPECT_EQ(v["partition"], kParts[i].partition);
        // The offset velk finds must equal the one make-disk-images.sh recorded.
        EXPECT_EQ(v["partition_offset"], Offset("mbr.img", kParts[i].partition));
        EXPECT_EQ(v["image_path"], Image("mbr.img"));
        const Json alone = Volume(ScanJson(kParts[i].alone), 0);
        EXPECT_EQ(alone["partition"], nullptr);
        EXPECT_GT(v["files_scanned"].get<int64_t>(), 0);
        // After `Measured` strips the place and time fields, the partition's figures must equal
        // those of the same file system scanned alone.
        EXPECT_EQ(Measured(v), Measured(alone)) << "the window reads as the file system alone";
    }
}

TEST_F(VelkDisk, GptIsReadBehindItsProtectiveMbrAndFromItsBackupHeader)
{
    // The protective MBR's one partition spans the disk: it is no volume.
    const Json gpt = ScanJson("gpt.img");
    ASSERT_EQ(m_last.exitCode, 0) << m_last.err;
    ASSERT_EQ(gpt["volumes"].size(), 2u) << gpt.dump(1);
    EXPECT_EQ(Volume(gpt, 0)["letter"], "C");
    EXPECT_EQ(Volume(gpt, 0)["file_system"], "ext4");
    EXPECT_EQ(Volume(gpt, 0)["partition"], 1);
    EXPECT_EQ(Volume(gpt, 0)["partition_offset"], Offset("gpt.img", 1));
    EXPECT_EQ(Volume(gpt, 1)["letter"], "D");
    EXPECT_EQ(Volume(gpt, 1)["file_system"], "FAT32");
    EXPECT_EQ(Volume(gpt, 1)["partition"], 2);
    EXPECT_EQ(Volume(gpt, 1)["partition_offset"], Offset("gpt.img", 2));
    // A 0.03 GB FAT32 labelled DISK32.
    EXPECT_EQ(Volume(gpt, 1)["description"], "D:\\ 0.03GB DISK32 [FAT32]");

    // A damaged image that must still give the same partitions at the same offsets, with the same
    // figures.
    const Json backup = ScanJson("gpt-bad.img");
    ASSERT_EQ(m_last.exitCode, 0) << m_last.err;
    ASSERT_EQ(backup["volumes"].size(), 2u) << backup.dump(1);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Volume(backup, i)["partition_offset"], Volume(gpt, i)["partition_offset"]);
        EXPECT_EQ(Measured(Volume(backup, i)), Measured(Volume(gpt, i)));
    }
}

TEST_F(VelkDisk, DisksWithNothingToScanSayWhy)
{
    const struct {
        const char* image;
        int status;
        const char* cause;
    } kCases[] = {
        {"empty.img", platform::status::kUnrecognizedVolume, "holds an empty partition table"},
        {"pmbr.img", platform::status::kUnrecognizedVolume, "holds a protective MBR whose GPT cannot be read"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.image);
        const Json v = Volume(ScanJson(c.image), 0);
        EXPECT_EQ(m_last.exitCode, 1);
        EXPECT_EQ(v["status"], c.status);
        const std::string error = v["error"];
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        // The error entry still names the image that was scanned.
        EXPECT_EQ(v["image_path"], Image(c.image));
    }
}

TEST_F(VelkDisk, APartitionPastTheImagesEndIsRefused)
{
    const Json cut = ScanJson("cut.img");
    EXPECT_EQ(m_last.exitCode, 1);
    ASSERT_EQ(cut["volumes"].size(), 2u) << cut.dump(1);
    // The first partition is whole and measures. The second runs past the end of the image.
    EXPECT_EQ(Volume(cut, 0)["status"], 0) << "the partition that is whole is measured";
    const Json v = Volume(cut, 1);
    EXPECT_EQ(v["partition"], 2);
    // kHandleEof, with D named on stderr as not opened.
    EXPECT_EQ(v["status"], platform::status::kHandleEof);
    const std::string error = v["error"];
    EXPECT_NE(error.find("the partition runs past the end of the image"), std::string::npos) << error;
    EXPECT_NE(m_last.err.find("D: cannot be opened"), std::string::npos) << m_last.err;
}

TEST_F(VelkDisk, AttachGivesEachPartitionALetterUntilDetached)
{
    // A copy in the scratch folder, so attach and detach never touch the shared image.
    ASSERT_EQ(std::system(("cp '" + Image("gpt.img") + "' '" + m_dir + "/d.img'").c_str()), 0);
    Outcome o = Velk("attach d.img", "");
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::istringstream lines(o.out);
    std::string first, second;
    // Two lines, one letter each: "<letter>: d.img partition 1" and "<letter>: d.img partition 2".
    ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second)) << o.out;
    EXPECT_EQ(first.substr(1), ": d.img partition 1");
    EXPECT_EQ(second.substr(1), ": d.img partition 2");
    // A second attach prints the same letters.
    EXPECT_EQ(Velk("attach d.img", "").out, o.out) << "the same letters again";

    o = Velk("list --json", "");
    const Json listed = Parse(o);
    int found = 0;
    for (const Json& v : listed["volumes"]) {
        // Only d.img's entries are counted. Other attachments on the machine are skipped.
        if (v["image_path"] != m_dir + "/d.img")
            continue;
        ++found;
        EXPECT_EQ(v["partition_offset"], Offset("gpt.img", v["partition"].get<int>()));
    }
    EXPECT_EQ(found, 2) << o.out;
    o = Velk("list", "");
    EXPECT_NE(o.out.find("image " + m_dir + "/d.img partition 2\n"), std::string::npos) << o.out;

    ASSERT_EQ(Velk("detach d.img", "").exitCode, 0);
    EXPECT_EQ(Velk("list", "").out.find("d.img"), std::string::npos);
}

// The disks of make-disk-images.sh again in VM and forensic containers:
// "<raw image> <container>" per line of containers.txt.
std::vector<std::pair<std::string, std::string>> Containers()
{
    // Pairs a raw image with its container, one pair per line of containers.txt. A missing file
    // gives an empty list, which the tests take as a reason to skip.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::ifstream in(DISK_IMAGES "/containers.txt");
    std::string raw, container;
    while (in >> raw >> container)
        pairs.emplace_back(raw, container);
    return pairs;
}

// Root reads every file: the containers are read as user nobody, as a user
// without any privilege reads them. Empty when velk runs unprivileged already,
// or null when nobody cannot reach the images.
std::optional<std::string> AsUnprivileged(const std::string& dir)
{
    // Not root: an empty prefix, so velk runs as the current user.
    if (::geteuid() != 0)
        return std::string();
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // Makes the scratch folder enterable, then checks that user nobody can run velk, read
    // mbr.qcow2 and write /dev/null. If any check fails, the function returns nullopt and the
    // caller skips.
    if (std::system(("chmod 0755 '" + dir + "' && " + asNobody + "test -x '" VELK_PATH "' -a -r '" DISK_IMAGES
                     "/mbr.qcow2' -a -w /dev/null")
                        .c_str()) != 0)
        return std::nullopt;
    return asNobody;
}

TEST_F(VelkDisk, EveryContainerMeasuresAsItsRawDiskForAnUnprivilegedUser)
{
    const auto pairs = Containers();
    if (pairs.empty())
        GTEST_SKIP() << "the containers were not made (qemu-img or ewfacquire is missing)";
    const std::optional<std::string> runAs = AsUnprivileged(m_dir);
    if (!runAs)
        GTEST_SKIP() << "user nobody cannot read " DISK_IMAGES;
    // Caches each raw image's outcome and document, so a raw image shared by several containers is
    // scanned once.
    std::map<std::string, std::pair<Outcome, Json>> raws;
    for (const auto& [raw, container] : pairs) {
        SCOPED_TRACE(container);
        if (!raws.count(raw)) {
            const Outcome o = Velk("scan --image '" + Image(raw) + "' --json --no-history", "empty.txt", *runAs);
            raws[raw] = {o, Parse(o)};
        }
        const auto& [rawRun, rawDoc] = raws[raw];
        const Outcome o = Velk("scan --image '" + Image(container) + "' --json --no-history", "empty.txt", *runAs);
        const Json doc = Parse(o);
        // The container must fail or succeed exactly as its raw disk does.
        EXPECT_EQ(o.exitCode, rawRun.exitCode) << o.err;
        ASSERT_EQ(doc["volumes"].size(), rawDoc["volumes"].size()) << doc.dump(1);
        for (std::size_t i = 0; i < doc["volumes"].size(); ++i) {
            const Json v = Volume(doc, i), r = Volume(rawDoc, i);
            EXPECT_EQ(v["image_path"], Image(container));
            // Every figure, the partition and where it lies, the label and the size.
            for (const char* same : {"letter", "description", "partition", "partition_offset"})
                EXPECT_EQ(v[same], r[same]) << same;
            EXPECT_EQ(Measured(v), Measured(r));
        }
    }
    // Each disk was measured, not only refused alike.
    EXPECT_EQ(raws["mbr.img"].second["volumes"].size(), 4u);
    // mbr.img's fourth volume is measured, not refused, so equal results cannot come from both
    // failing alike.
    EXPECT_EQ(Volume(raws["mbr.img"].second, 3)["status"], 0);
    EXPECT_EQ(raws["gpt.img"].second["volumes"].size(), 2u) << "the swap partition is no volume";

    // Attached for good, a container's partitions take letters as the raw disk's do.
    const Outcome raw = Velk("attach '" + Image("mbr.img") + "'", "");
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    // The raw disk is detached before the container is attached, so both runs draw letters from
    // the same free set.
    ASSERT_EQ(Velk("detach '" + Image("mbr.img") + "'", "").exitCode, 0);
    const Outcome split = Velk("attach '" + Image("mbr-split.vmdk") + "'", "");
    ASSERT_EQ(split.exitCode, 0) << split.err;
    // The letters differ: the raw disk's partitions keep theirs.
    const auto withoutLetters = [](const std::string& text, const std::string& image) {
        std::istringstream lines(text);
        std::string line, out;
        while (std::getline(lines, line)) {
            // `min` keeps `substr` safe on short lines. The first two characters, "<letter>:", are
            // dropped.
            line = line.substr(std::min<std::size_t>(line.size(), 2));
            // The image name becomes "DISK", so only the rest of each line, such as "partition 5",
            // is compared.
            if (const auto at = line.find(image); at != std::string::npos)
                line.replace(at, image.size(), "DISK");
            out += line + "\n";
        }
        return out;
    };
    EXPECT_EQ(withoutLetters(split.out, "mbr-split.vmdk"), withoutLetters(raw.out, "mbr.img"));
    const Json listed = Parse(Velk("list --json", ""));
    int found = 0;
    for (const Json& v : listed["volumes"]) {
        if (v["image_path"] != Image("mbr-split.vmdk"))
            continue;
        ++found;
        // The container's partitions lie at mbr.img's offsets.
        EXPECT_EQ(v["partition_offset"], Offset("mbr.img", v["partition"].get<int>()));
    }
    // Four partitions of the container are listed, matching the raw disk.
    EXPECT_EQ(found, 4) << listed.dump(1);
    EXPECT_EQ(Velk("detach '" + Image("mbr-split.vmdk") + "'", "").exitCode, 0);
}

// Nothing about a container that cannot be read is guessed: it is refused
// with its format named, and the file is left as it was.
TEST_F(VelkDisk, DamagedEncryptedOrIncompleteContainersAreRefusedNamingTheirFormat)
{
    if (Containers().empty())
        GTEST_SKIP() << "the containers were not made (qemu-img or ewfacquire is missing)";
    const std::optional<std::string> runAs = AsUnprivileged(m_dir);
    if (!runAs)
        GTEST_SKIP() << "user nobody cannot read " DISK_IMAGES;
    // An overlay whose backing file is not beside it.
    ASSERT_EQ(std::system(("cp '" + Image("gpt-overlay.qcow2") + "' '" + m_dir + "/alone.qcow2' && chmod 0644 '" +
                           m_dir + "/alone.qcow2'").c_str()), 0);
    const struct {
        std::string image;
        int status;
        const char* cause;
    } kCases[] = {
        {Image("locked-luks.qcow2"), platform::status::kNotSupported, "the qcow2 image is encrypted (LUKS)"},
        {Image("locked-aes.qcow2"), platform::status::kNotSupported, "the qcow2 image is encrypted (AES)"},
        {Image("garbled.qcow2"), platform::status::kFileCorrupt, "the qcow2 image is damaged or incomplete: "},
        {Image("cut.vhdx"), platform::status::kFileCorrupt, "the VHDX image is damaged or incomplete: "},
        {Image("cut-short.E01"), platform::status::kFileCorrupt, "the E01 image is damaged or incomplete"},
        {m_dir + "/alone.qcow2", platform::status::kFileNotFound, "the qcow2 image's backing file "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.image);
        // The whole file is read before the scan, and compared after it to show that the scan
        // never wrote to it.
        const std::string before = Read(c.image);
        const Outcome o = Velk("scan --image '" + c.image + "' --json --no-history", "empty.txt", *runAs);
        EXPECT_EQ(o.exitCode, 1);
        const Json v = Volume(Parse(o), 0);
        EXPECT_EQ(v["status"], c.status) << v.dump();
        const std::string error = v["error"];
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        // The cause appears both in the JSON error and on stderr.
        EXPECT_NE(o.err.find(c.cause), std::string::npos) << o.err;
        EXPECT_TRUE(Read(c.image) == before) << "the container was changed";
    }
    // `attach` refuses the encrypted container too, with the same words.
    const Outcome attach = Velk("attach '" + Image("locked-luks.qcow2") + "'", "");
    EXPECT_EQ(attach.exitCode, 1);
    EXPECT_NE(attach.err.find("the qcow2 image is encrypted (LUKS)"), std::string::npos) << attach.err;
}

// e2freefrag's own figures for an image: "Num. free extent" and the others by
// name, and its histogram lines (the header first).
struct E2freefrag {
    // Each " free extent" figure, keyed by the text before its ": ", such as "Min. free extent".
    std::map<std::string, uint64_t> figures;
    std::vector<std::string> histogram;
};

E2freefrag ReadE2freefrag(const std::string& text)
{
    E2freefrag r;
    std::istringstream lines(text);
    std::string line;
    bool inHistogram = false;
    while (std::getline(lines, line)) {
        // From the header line on, every non-empty line belongs to the histogram, the header line
        // included.
        if (line.rfind("Extent Size Range", 0) == 0)
            inHistogram = true;
        if (inHistogram && !line.empty()) {
            r.histogram.push_back(line);
        } else if (const auto colon = line.find(": "); colon != std::string::npos && line.find(" free extent") != std::string::npos) {
            r.figures[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
        }
    }
    return r;
}

TEST_F(VelkScan, FreeSpaceMatchesE2freefrag)
{
    if (::access(VELK_BIN_DIR "/fsm5.so", R_OK) != 0)
        GTEST_SKIP() << "no ext4 plug-in built";
    if (std::system("command -v e2freefrag >/dev/null && command -v debugfs >/dev/null") != 0)
        GTEST_SKIP() << "e2freefrag or debugfs is missing";
    // Files of many sizes, every third one deleted again: free extents of
    // several size classes between the files that are left.
    std::string commands;
    std::system(("mkdir -p '" + m_dir + "/tree'").c_str());
    // Sizes are i·i·97 mod 150000 + 1 bytes: i = 1 gives 98, i = 90 gives 35701. Every third file
    // (30 of the 90) is removed again through debugfs.
    for (int i = 1; i <= 90; ++i) {
        Write("tree/f" + std::to_string(i), std::string(static_cast<std::size_t>(i * i * 97 % 150000 + 1), 'x'));
        if (i % 3 == 0)
            commands += "rm /f" + std::to_string(i) + "\n";
    }
    Write("rm.txt", commands);
    Write("empty.txt", "");
    for (const char* blockSize : {"1024", "4096"}) {
        SCOPED_TRACE(blockSize);
        const std::string image = "f" + std::string(blockSize) + ".img";
        // `-d tree` fills a 24 MiB image from the folder, then `debugfs -w` applies the removals
        // to that image.
        ASSERT_EQ(std::system(("cd '" + m_dir + "' && mkfs.ext4 -q -F -b " + blockSize + " -d tree " + image +
                               " 24M >/dev/null 2>&1 && debugfs -w -f rm.txt " + image + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const Outcome peer = [&] {
            Outcome o;
            o.exitCode = std::system(("e2freefrag '" + m_dir + "/" + image + "' >'" + m_dir + "/peer' 2>&1").c_str());
            o.out = Read(m_dir + "/peer");
            return o;
        }();
        ASSERT_EQ(peer.exitCode, 0) << peer.out;
        const E2freefrag expected = ReadE2freefrag(peer.out);
        // At least three lines, header included: two or more size classes of free extents.
        ASSERT_GE(expected.histogram.size(), 3u) << "the image should have free extents of several sizes\n" << peer.out;

        Outcome o = Velk("scan --image " + image + " --free-space --json", "empty.txt");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const Json v = Volume(Parse(o), 0);
        const Json f = v["free_space"];
        ASSERT_TRUE(f.is_object()) << v.dump(1);
        const uint64_t cluster = v["cluster_size"];
        EXPECT_EQ(f["free_extents"], expected.figures.at("Num. free extent"));
        // e2freefrag shows extent sizes in KiB, so the byte figures are divided by 1024.
        EXPECT_EQ(f["smallest_extent_bytes"].get<uint64_t>() / 1024, expected.figures.at("Min. free extent"));
        EXPECT_EQ(f["largest_extent_bytes"].get<uint64_t>() / 1024, expected.figures.at("Max. free extent"));
        // e2freefrag's average is taken in whole clusters before being converted. The same integer
        // division reproduces it: clusters ÷ extents, times cluster size, ÷ 1024.
        const uint64_t averageClusters = f["free_clusters"].get<uint64_t>() / f["free_extents"].get<uint64_t>();
        EXPECT_EQ(averageClusters * cluster / 1024, expected.figures.at("Avg. free extent"));
        EXPECT_NEAR(f["average_extent_bytes"].get<double>(),
                    f["free_clusters"].get<double>() * static_cast<double>(cluster) / f["free_extents"].get<double>(), 1e-6);
        uint64_t extents = 0, clusters = 0;
        // Extents and clusters summed over all buckets must equal the totals. Each bucket ends at
        // twice its start.
        for (const Json& c : f["histogram"]) {
            extents += c["extents"].get<uint64_t>();
            clusters += c["clusters"].get<uint64_t>();
            EXPECT_EQ(c["to_bytes"], c["from_bytes"].get<uint64_t>() * 2);
        }
        EXPECT_EQ(extents, f["free_extents"]);
        EXPECT_EQ(clusters, f["free_clusters"]);
        // e2freefrag's histogram has one extra line, its header.
        EXPECT_EQ(f["histogram"].size() + 1, expected.histogram.size());

        // The text shows e2freefrag's histogram line for line.
        o = Velk("scan --image " + image + " --free-space", "empty.txt");
        ASSERT_EQ(o.exitCode, 0) << o.err;
        for (const std::string& line : expected.histogram)
            EXPECT_NE(o.out.find("\n    " + line + "\n"), std::string::npos) << line << "\n" << o.out;
    }
}

TEST_F(VelkDisk, FreeSpaceIsCountedOnEveryFileSystem)
{
    // Free space is counted on every partition of the MBR disk, one for each plug-in's file
    // system.
    const Json disk = ScanJson("mbr.img", "--free-space");
    ASSERT_EQ(m_last.exitCode, 0) << m_last.err;
    ASSERT_EQ(disk["volumes"].size(), 4u);
    for (const Json& v : disk["volumes"]) {
        SCOPED_TRACE(v["file_system"].dump());
        const Json f = v["free_space"];
        ASSERT_TRUE(f.is_object()) << v.dump(1);
        EXPECT_GT(f["free_extents"].get<uint64_t>(), 0u);
        uint64_t clusters = 0;
        for (const Json& c : f["histogram"])
            clusters += c["clusters"].get<uint64_t>();
        EXPECT_EQ(clusters, f["free_clusters"]);
        EXPECT_LE(f["smallest_extent_bytes"], f["largest_extent_bytes"]);
        // Free clusters never exceed the volume's total.
        EXPECT_LE(f["free_clusters"].get<int64_t>(), v["total_clusters"].get<int64_t>());
    }
    // Without the option nothing is counted.
    EXPECT_EQ(Volume(ScanJson("gpt.img"), 0)["free_space"], nullptr);
}

// --udisks: a block device this user may not open is asked of udisks2. The
// broker here is a stand-in on a private bus, the device a loop device over a
// small ext4 image that only root may open, and velk runs as user nobody.
class VelkUDisksNeedsRoot : public VelkDisk {
protected:
    void SetUp() override
    {
        // Any skip in the base `SetUp` already ends the test. Returning here keeps the loop and
        // bus steps from running.
        VelkDisk::SetUp();
        if (IsSkipped())
            return;
        if (::geteuid() != 0)
            GTEST_SKIP() << "attaching a loop device needs root";
        if (std::system("command -v dbus-daemon mkfs.ext4 losetup >/dev/null && /usr/bin/python3 -c "
                        "'import dbus, dbus.mainloop.glib; from gi.repository import GLib'") != 0)
            GTEST_SKIP() << "dbus-daemon, mkfs.ext4, losetup or python3-dbus/python3-gi is missing";
        // An empty prefix would mean velk runs as root, which could open the device itself, so
        // that case is skipped too.
        runAs = AsUnprivileged(m_dir).value_or("");
        if (runAs.empty())
            GTEST_SKIP() << "user nobody cannot run velk here";
        // A 4 MiB ext4 image holding a 300000-byte file and a small one. `losetup -r` attaches it
        // read-only and writes the device path to `loop`.
        ASSERT_EQ(Shell("mkdir files && head -c 300000 /dev/urandom >files/a && echo b >files/b && "
                        "mkfs.ext4 -q -d files img 4M && losetup -r -f --show img >loop"),
                  0);
        m_loop = Read(m_dir + "/loop");
        // Strips the trailing newline that `losetup` prints.
        m_loop.erase(m_loop.find_last_not_of('\n') + 1);
        ASSERT_EQ(m_loop.rfind("/dev/loop", 0), 0u) << m_loop;
        // 0600 on the loop device: only root may open it, so nobody needs udisks2.
        ASSERT_EQ(::chmod(m_loop.c_str(), 0600), 0);
        // A private bus on a socket in the scratch folder. It uses EXTERNAL authentication and
        // allows everyone to own names and to send and receive.
        Write("bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                          "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>custom</type><listen>unix:path=" + m_dir + "/bus</listen>"
                          "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                          "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        // The daemon forks, and its pid is saved for `TearDown`.
        ASSERT_EQ(Shell("dbus-daemon --config-file=bus.conf --fork --print-pid=1 >bus.pid"), 0);
        // The first mode is written before the udisks2 responder starts, since it reads that file.
        Mode("grant");
        // The responder starts in the background on the private bus. The loop then waits up to 100
        // × 0.1 s for "ready" in its output and fails otherwise.
        ASSERT_EQ(Shell("(/usr/bin/python3 '" VELK_SOURCE_DIR "/velk/tests/udisks-standin.py' unix:path=bus mode '" +
                        m_loop + "' img >standin.out 2>&1 & echo $! >standin.pid) && "
                        "for i in $(seq 100); do grep -q ready standin.out && exit 0; sleep 0.1; done; exit 1"),
                  0) << Read(m_dir + "/standin.out");
        // The table maps C to the loop device as ext4, with a label and free space that the image
        // alone cannot give.
        Write("device.txt", "C\tfixed\text4\tData\t1A2B3C4D\t4194304\t1000000\t" + m_loop + "\n");
    }
    void TearDown() override
    {
        // Kills the responder and the daemon only when their pid files are non-empty. `true` keeps
        // the command's status at 0.
        Shell("for f in standin.pid bus.pid; do [ -s $f ] && kill $(cat $f); done; true");
        // The loop device is released only if `SetUp` got as far as attaching one.
        if (!m_loop.empty())
            Shell("losetup -d '" + m_loop + "'");
        VelkDisk::TearDown();
    }
    int Shell(const std::string& command) const { return std::system(("cd '" + m_dir + "' && " + command).c_str()); }
    // Rewritten before each request, so the responder answers the way the mode says (for example
    // "deny" or "write").
    void Mode(const std::string& mode) { Write("mode", mode + "\n"); }
    // velk as nobody, with the private bus as the system bus (or `bus` in its stead).
    Outcome AsNobody(const std::string& args, const std::string& bus = "bus")
    {
        // The bus variable precedes the user switch, so it reaches velk. "no-bus" names a socket
        // that does not exist.
        return Velk(args + " --no-history", "device.txt",
                    "DBUS_SYSTEM_BUS_ADDRESS='unix:path=" + m_dir + "/" + bus + "' " + runAs);
    }
    std::string runAs;
    std::string m_loop;
};

TEST_F(VelkUDisksNeedsRoot, ADeviceGrantedReadOnlyMeasuresAsItsImageAndEveryRefusalSaysWhy)
{
    // The reference figures come from the image scanned directly, as the current user.
    const Outcome image = Velk("scan --image '" + m_dir + "/img' --json --no-history", "empty.txt");
    const Json expected = Parse(image);
    ASSERT_EQ(Volume(expected, 0)["status"], 0) << image.err;
    for (const char* mode : {"grant", "old"}) {
        SCOPED_TRACE(mode);
        Mode(mode);
        std::remove((m_dir + "/mode.calls").c_str());
        const Outcome o = AsNobody("scan C --udisks --json");
        EXPECT_EQ(o.exitCode, 0) << o.err;
        // mode.calls records each request. Exactly one "open" means one request, and so one
        // prompt, per scan.
        EXPECT_EQ(Read(m_dir + "/mode.calls"), "open\n") << "one request (one password) a scan";
        const Json v = Volume(Parse(o), 0);
        Json got = Measured(v), want = Measured(Volume(expected, 0));
        // The table gives the label and free space the image cannot.
        for (const char* differs : {"label", "free_bytes", "total_bytes"})
            got.erase(differs), want.erase(differs);
        EXPECT_EQ(got, want);
    }
    // A device given as an image is opened the same way.
    Mode("grant");
    std::remove((m_dir + "/mode.calls").c_str());
    // The device path given to `--image` also goes through a single udisks2 request.
    const Outcome asImage = AsNobody("scan --image '" + m_loop + "' --udisks --json");
    EXPECT_EQ(asImage.exitCode, 0) << asImage.err;
    EXPECT_EQ(Read(m_dir + "/mode.calls"), "open\n");
    EXPECT_EQ(Measured(Volume(Parse(asImage), 0)), Measured(Volume(expected, 0)));

    const struct {
        const char* mode;
        const char* bus;
        const char* args;
        std::string cause;
    } kRefusals[] = {
        {"grant", "bus", "scan C", ": permission denied"},
        {"deny", "bus", "scan C --udisks",
         "udisks2 refused read access to " + m_loop +
             ": org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized to perform operation"},
        {"write", "bus", "scan C --udisks",
         "udisks2 gave " + m_loop + " opened for writing; refused, volumes are only ever read"},
        {"grant", "no-bus", "scan C --udisks",
         "udisks2 is not available (no system bus: No such file or directory): run as root or as a member of "
         "group disk"},
    };
    for (const auto& refusal : kRefusals) {
        SCOPED_TRACE(std::string(refusal.mode) + " " + refusal.bus + " " + refusal.args);
        Mode(refusal.mode);
        std::remove((m_dir + "/mode.calls").c_str());
        const Outcome o = AsNobody(refusal.args, refusal.bus);
        EXPECT_EQ(o.exitCode, 1);
        // A request is expected only with `--udisks` and a bus that exists. The other cases must
        // leave mode.calls empty.
        const bool asks = std::string(refusal.args).find("--udisks") != std::string::npos && refusal.bus == std::string("bus");
        EXPECT_EQ(Read(m_dir + "/mode.calls"), asks ? "open\n" : "") << "a refusal, too, is asked for once a scan";
        // A cause that begins with ":" attaches directly to the status text. Other causes are
        // joined with ": ".
        EXPECT_NE(o.err.find("Access is denied. (status 5)" + std::string(refusal.cause.rfind(":", 0) == 0 ? "" : ": ") +
                             refusal.cause),
                  std::string::npos)
            << o.err;
    }
    // No descriptor was kept for writing: the image is as it was made.
    EXPECT_EQ(Shell("e2fsck -fn img >/dev/null 2>&1"), 0);
}

} // namespace
