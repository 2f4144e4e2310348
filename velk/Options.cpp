/*
 * Holds velk's usage text and the parser that turns argv words into Options. ParseOptions resets
 * the options and takes the command from the first word. It then walks the remaining words,
 * accepting each flag only for the commands it belongs to, so a flag given to the wrong command
 * falls through to "unknown argument". Help, version, attach and detach return before the loop;
 * list, scan, history and map pass through the cross-checks at the end.
 */
#include "Options.h"

#include <cctype>
#include <cstdlib>

namespace velk {

// Returns one string literal, so the pointer stays valid for the whole run. Besides the usage
// lines, it describes the velk level formula, the JSON fields of scan and list, and the exit
// statuses 0 to 3.
const char* UsageText()
{
    return "Usage: velk list [--all] [--json] [--plugins DIR] [--udisks]\n"
           "       velk scan [LETTER ...|--all] [--image PATH ...] [--json] [--udisks]\n"
           "                 [--summary] [--dump] [--report] [--free-space] [-C DIR]\n"
           "                 [--plugins DIR] [--prometheus FILE] [--no-history]\n"
           "       velk history [LETTER ...] [--json] [--plot FILE.png]\n"
           "       velk map LETTER|--image PATH -o FILE.png [--width N] [--no-history]\n"
           "                [--plugins DIR] [--udisks]\n"
           "       velk attach PATH | detach PATH\n"
           "       velk --help | --version\n"
           "\n"
           "Measures how fragmented file systems are, as one velk level per volume\n"
           "(0.0: no fragmentation at all).\n"
           "\n"
           "  list           the volumes that can be scanned (fixed drives; --all adds\n"
           "                 removable and remote ones)\n"
           "  scan           scans the volumes named by letter (C or C:), all listed\n"
           "                 volumes (--all), or the fixed ones when none is named\n"
           "  --image PATH   scans a disk image without attaching it for good; a\n"
           "                 whole-disk image (MBR or GPT) is one volume per partition\n"
           "                 that holds a file system\n"
           "  attach         gives a disk image (a file system in a file, or each\n"
           "                 partition of a whole-disk image) a drive letter that later\n"
           "                 runs keep, so list and scan show it\n"
           "  detach         forgets an attached image (the file itself is kept)\n"
           "  --json         one JSON document on stdout\n"
           "  --summary      writes the summary file (ombrix.sum.*.txt)\n"
           "  --dump         writes the extent dump (Vlm-*.txt)\n"
           "  --report       writes the problem report (ombrix.err.*.xml) when there\n"
           "                 is a problem to report\n"
           "  --free-space   counts the free extents: how many, the smallest, largest\n"
           "                 and average, and a histogram by size as e2freefrag shows it\n"
           "  -C DIR         writes report files into DIR, made when missing (default:\n"
           "                 the current folder)\n"
           "  --plugins DIR  loads the volume-system plug-ins from DIR\n"
           "  --udisks       list, scan, map: a device this user may not read is asked\n"
           "                 of udisks2, which may ask for a password (polkit)\n"
           "  --no-history   scan, map: does not add the results to the level history\n"
           "  history        the level history: per volume its scans, the last level,\n"
           "                 the change since the scan before and a sparkline; every\n"
           "                 finished scan adds to it ($XDG_STATE_HOME/VelkLevel2/\n"
           "                 history.sqlite, by default under ~/.local/state)\n"
           "  --plot FILE    history: also draws the levels over time into a PNG\n"
           "  map            scans one volume and draws its clusters into a PNG: free,\n"
           "                 used, used by a fragmented file, used by the ten files\n"
           "                 that add most, and clusters of two files (red)\n"
           "  --width N      map: the picture's width in pixels (default 800)\n"
           "  --prometheus FILE\n"
           "                 also writes the results as metrics for the node\n"
           "                 exporter's textfile collector (FILE ending in .prom),\n"
           "                 replacing FILE whole so a reader never sees a part\n"
           "\n"
           "The velk level is log10(files x used runs x free runs) + 1, to one decimal\n"
           "(0.0 when the product is 1; a factor of 0 counts as 1):\n"
           "  files          how split up the files are: the sum over all files of\n"
           "                 S^2/Q - 1 (S the file's clusters, Q the sum of the squares\n"
           "                 of its extents' lengths): 0 for a file in one piece, k - 1\n"
           "                 for a file in k equal pieces\n"
           "  used runs      how split up the used space is: the effective number of\n"
           "                 runs of used clusters, U^2 over the sum of the squares of\n"
           "                 the runs' lengths (1 for one run, k for k equal runs)\n"
           "  free runs      the same for the free space, up to the highest cluster used\n"
           "Every finished scan ends with a verdict on its level, from \"The ideal\n"
           "Disk.\" (below 2) to \"Extremely High Fragmentation...\" (11 and above).\n"
           "\n"
           "JSON of scan: {\"volumes\": [...]}, one object per volume, in order:\n"
           "  letter, description, file_system, image_path, partition and\n"
           "  partition_offset (of a whole-disk image; else null), status (0, or the\n"
           "  Win32 status when the volume could not be opened), error (its text, or\n"
           "  null), interrupted,\n"
           "  velk_level, status_comment (the verdict, or null), files_scanned,\n"
           "  clusters_in_use, cluster_size, total_clusters, highest_cluster_used,\n"
           "  highest_cluster_percent, scan_duration_seconds, overlap_warning,\n"
           "  summary_file, summary_error (only when the summary failed),\n"
           "  problem_report_file, dump_file, analysis_url,\n"
           "  factors {files, used_runs, free_runs} (as the scan ended them: 0 where\n"
           "  there was nothing to count), top_files [{path, extents, contribution}]\n"
           "  (the ten files that add most to the files factor), warnings [texts],\n"
           "  volume_log [the messages the volume's reader logged], volume_log_count,\n"
           "  bitmap_chunks, bitmap_chunks_from_map (chunks of 65,536 clusters whose\n"
           "  bitmap could not be read, so the files' clusters stood in), free_space\n"
           "  (with --free-space: {free_clusters, free_extents, smallest_extent_bytes,\n"
           "  largest_extent_bytes, average_extent_bytes, histogram [{from_bytes,\n"
           "  to_bytes (null for the last class), extents, clusters, percent}]}, with\n"
           "  free_space_error saying why when it could not be counted; else null).\n"
           "  Beside \"volumes\": plugin_failures [the plug-ins that could not be\n"
           "  loaded, in the loader's words; plug-ins are tried in order until the\n"
           "  volumes asked for have theirs].\n"
           "JSON of list: {\"volumes\": [...], \"not_listed\": [{letter, cause}],\n"
           "  \"plugin_failures\": [...]}, each volume with letter, description,\n"
           "  caption, file_system, total_bytes (null when the size cannot be read;\n"
           "  the texts then say \"size unknown\"), kind (mount, remote, image,\n"
           "  process_image, table_file), drive_type, mount_point, device,\n"
           "  image_path, partition, partition_offset.\n"
           "\n"
           "Exit status: 0 done; 1 a volume could not be opened, a scan was stopped,\n"
           "a report file could not be written, or there was no volume to scan;\n"
           "2 usage error; 3 every volume was measured, but for one the bitmap could\n"
           "not be read everywhere, so its figures may be wrong (see its warnings).\n"
           "Ctrl-C stops a scan and prints its partial results.\n"
           "Environment: VELKLEVEL2_VOLUME_TABLE names a file that replaces the\n"
           "machine's volume table.\n";
}

// On false, *error holds the message and *options may hold part of a parse. On true, *error is
// left as it was.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    *options = Options{};
    // The index is shared with the value lambda, which moves it past the word it takes as a value,
    // so the loop does not see that word again.
    std::size_t i = 0;
    // The lambda fails when the next word is missing or empty: "--plot" at the end gives "--plot
    // needs a value". Any other next word is taken, even one that looks like a flag, so "-C
    // --json" sets the directory to "--json".
    const auto value = [&](const std::string& name, std::string* out) {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            *error = name + " needs a value";
            return false;
        }
        *out = args[++i];
        return true;
    };
    if (args.empty()) {
        *error = "no command given";
        return false;
    }
    const std::string& first = args[0];
    // The bare word "help" works only as the first word. "--help" or "-h" later on is handled in
    // the loop.
    if (first == "--help" || first == "-h" || first == "help") {
        options->command = Command::Help;
        return true;
    }
    // "--version" is recognised only as the first word; anywhere later it is an unknown argument.
    if (first == "--version") {
        options->command = Command::Version;
        return true;
    }
    // Attach and detach take exactly one non-empty word after the command: "attach a b" fails. The
    // path is stored as the only entry of images.
    if (first == "attach" || first == "detach") {
        options->command = first == "attach" ? Command::Attach : Command::Detach;
        if (args.size() != 2 || args[1].empty()) {
            *error = first + " takes one image path";
            return false;
        }
        options->images.push_back(args[1]);
        return true;
    }
    if (first == "list")
        options->command = Command::List;
    else if (first == "scan")
        options->command = Command::Scan;
    else if (first == "history")
        options->command = Command::History;
    else if (first == "map")
        options->command = Command::Map;
    else {
        *error = "unknown command '" + first + "'";
        return false;
    }
    // These flags decide which options the loop accepts for the chosen command.
    const bool scan = options->command == Command::Scan;
    const bool history = options->command == Command::History;
    const bool map = options->command == Command::Map;
    // The loop starts at 1 and reassigns the index the value lambda shares.
    for (i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string path;
        // A help flag after the command wins at once. Words after it are not read, and the checks
        // after the loop are skipped, so "map --help" needs no -o.
        if (a == "--help" || a == "-h") {
            options->command = Command::Help;
            return true;
        } else if (a == "--all") {
            options->all = true;
        } else if (a == "--json") {
            options->json = true;
        } else if ((scan || map || options->command == Command::List) && a == "--udisks") {
            options->udisks = true;
        } else if (a == "--plugins") {
            if (!value(a, &options->pluginFolder))
                return false;
        } else if (scan && a == "--summary") {
            options->summary = true;
        } else if (scan && a == "--dump") {
            options->dump = true;
        } else if (scan && a == "--report") {
            options->report = true;
        } else if (scan && a == "--free-space") {
            options->freeSpace = true;
        } else if (scan && a == "-C") {
            if (!value(a, &options->directory))
                return false;
        } else if ((scan || map) && a == "--no-history") {
            options->noHistory = true;
        } else if (history && a == "--plot") {
            if (!value(a, &options->plotFile))
                return false;
        } else if (map && a == "-o") {
            if (!value(a, &options->outputFile))
                return false;
        } else if (map && a == "--width") {
            // strtol reads base 10 and the whole word must be used. "800px" leaves end at 'p' and
            // "abc" leaves it at 'a', so both fail. A value that overflows comes back as LONG_MAX,
            // which is above 16384 and rejected. 64 and 16384 themselves are allowed.
            std::string text;
            if (!value(a, &text))
                return false;
            char* end = nullptr;
            const long width = std::strtol(text.c_str(), &end, 10);
            if (*end != '\0' || width < 64 || width > 16384) {
                *error = "--width takes a number of pixels from 64 to 16384";
                return false;
            }
            options->width = static_cast<int>(width);
        } else if (scan && a == "--prometheus") {
            if (!value(a, &options->prometheusFile))
                return false;
        } else if ((scan || map) && a == "--image") {
            if (!value(a, &path))
                return false;
            options->images.push_back(path);
        } else if ((scan || history || map) && (a.size() == 1 || (a.size() == 2 && a[1] == ':')) && std::isalpha(static_cast<unsigned char>(a[0]))) {
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
            // A and B are refused: "a:" gives "drive A: is never listed".
            if (letter < 'C') {
                *error = "drive " + std::string(1, letter) + ": is never listed";
                return false;
            }
            // Letters are kept in the order given, repeats included.
            options->letters.push_back(letter);
        } else {
            *error = "unknown argument '" + a + "'";
            return false;
        }
    }
    // Map takes exactly one volume: "map C --image x" and "map" alone both fail here.
    if (map && options->letters.size() + options->images.size() != 1) {
        *error = "map draws one volume: give one letter or one --image";
        return false;
    }
    // This runs after the count check, so a map with no volume reports the volume error first.
    if (map && options->outputFile.empty()) {
        *error = "map needs -o FILE.png";
        return false;
    }
    // Because this check follows the loop, "--all C" and "C --all" fail alike. It holds for
    // history too, where --all would otherwise be accepted.
    if (options->all && !options->letters.empty()) {
        *error = "give drive letters or --all, not both";
        return false;
    }
    return true;
}

} // namespace velk
