// The cluster map: how cells are classed, and the picture velk draws of a
// scripted volume whose runs are known.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <QColor>
#include <QImage>

#include "ClusterMap.h"
#include "VelkRun.h"

namespace {

using velk::CellKind;

// A file with the given extents, as a plug-in hands it over.
struct File {
    File(std::initializer_list<std::pair<int64_t, int64_t>> runs)
    {
        for (const auto& [first, length] : runs)
            buffer.append(first, length);
        record.path[0] = u'/';
        record.path[1] = 0;
        record.extents = buffer.list();
    }
    ExtentListBuffer buffer;
    FileRecord record{};
};

TEST(ClusterMap, CellsTakeTheWorstOfTheirClusters)
{
    for (const int64_t cells : {100, 10}) {
        velk::ClusterMap map(cells);
        map.OnBeginVolume(4096, 100);
        File a{{0, 10}}, b{{10, 10}, {30, 10}, {50, 10}}, c{{20, 1}, {40, 3}}, d{{55, 2}}, empty{{90, 0}};
        for (File* f : {&a, &b, &c, &d, &empty})
            map.OnFile(f->record);
        // Cluster 25 is the file system's own: used, in no file. The chunk at
        // 64 has no bitmap: there the files' clusters stand in.
        uint8_t bits[8] = {};
        for (int c : {0, 5, 20, 25, 30, 50, 59})
            bits[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
        map.OnBitmap(0, 64, bits);
        map.OnBitmap(64, 36, nullptr);
        velk::TopFile top;
        top.contribution = 2.0;
        top.runs = {{10, 10}, {30, 10}, {50, 10}};
        map.MarkTop({top});
        ASSERT_EQ(map.CellCount(), cells);
        if (cells == 100) {
            const std::pair<int64_t, CellKind> expected[] = {
                {0, CellKind::Used},        {9, CellKind::Used},   {10, CellKind::Top},  {20, CellKind::Fragmented},
                {21, CellKind::Free},       {25, CellKind::Used},  {45, CellKind::Free},  {55, CellKind::Overlap}, {57, CellKind::Top},
                {60, CellKind::Free},       {90, CellKind::Free},  {99, CellKind::Free}};
            for (const auto& [cell, kind] : expected)
                EXPECT_EQ(map.Kind(cell), kind) << "cell " << cell;
        } else {
            EXPECT_EQ(map.ClustersPerCell(), 10);
            const CellKind expected[] = {CellKind::Used, CellKind::Top,     CellKind::Fragmented, CellKind::Top,
                                         CellKind::Fragmented, CellKind::Overlap, CellKind::Free, CellKind::Free,
                                         CellKind::Free, CellKind::Free};
            for (int64_t cell = 0; cell < 10; ++cell)
                EXPECT_EQ(map.Kind(cell), expected[cell]) << "cell " << cell;
        }
    }
    // A file that adds nothing is no top file, and a run past the end is cut.
    velk::ClusterMap map(1000);
    map.OnBeginVolume(512, 7);
    velk::TopFile flat;
    flat.runs = {{0, 3}};
    File beyond{{5, 100}};
    map.OnFile(beyond.record);
    map.MarkTop({flat});
    EXPECT_EQ(map.CellCount(), 7);
    EXPECT_EQ(map.Kind(0), CellKind::Free);
    EXPECT_EQ(map.Kind(6), CellKind::Used);
}

TEST(ClusterMap, PictureOfAScriptedVolume)
{
    velktest::Scratch dir;
    // 64 clusters: /big 0-7; /dup 6-7 claims two of its clusters; ten files
    // of two one-cluster pieces (each adds 1) from 10 to 49; /frag 50, 52-54
    // (adds 0.6, so it is the eleventh); cluster 58 is used by no file.
    std::string script = "VelkScript 1\nclusters\t4096\t64\t30\nfile\t/big\t0+8\nfile\t/dup\t6+2\n";
    std::string bitmap = "used\t0\t8\n";
    for (int i = 0; i < 10; ++i) {
        const int at = 10 + 4 * i;
        script += "file\t/t" + std::to_string(i) + "\t" + std::to_string(at) + "+1 " + std::to_string(at + 2) + "+1\n";
        bitmap += "used\t" + std::to_string(at) + "\t1\nused\t" + std::to_string(at + 2) + "\t1\n";
    }
    script += "file\t/frag\t50+1 52+3\n";
    bitmap += "used\t50\t1\nused\t52\t3\nused\t58\t1\n";
    dir.Write("demo.vscript", script + bitmap);
    dir.Write("table.txt", "C\tfixed\tVelkScript\tMapped\t1\t262144\t131072\t" + dir.Path("demo.vscript") + "\n");
    const velktest::VelkRun drawn = dir.Velk("map C -o map.png --width 200");
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_EQ(drawn.out, "C: 64 cells of 1 clusters each written to map.png\n");
    QImage image(QString::fromStdString(dir.Path("map.png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 200);
    const velk::MapLayout layout(200);
    const auto colour = [&](int64_t cell) {
        return image.pixelColor(layout.CellX(cell) + 3, layout.CellY(cell) + 3);
    };
    const QColor free(255, 255, 255), used(40, 100, 200), fragmented(240, 180, 0), top(150, 60, 190), red(220, 0, 0);
    const std::pair<int64_t, QColor> expected[] = {{0, used},  {5, used},  {6, red},         {7, red},
                                                   {8, free},  {10, top},  {11, free},       {12, top},
                                                   {46, top},  {50, fragmented}, {51, free}, {54, fragmented},
                                                   {58, used}, {63, free}};
    for (const auto& [cell, want] : expected)
        EXPECT_EQ(colour(cell), want) << "cell " << cell << " is " << colour(cell).name().toStdString();
    // The gap between two cells is the background, not a cell's colour.
    EXPECT_EQ(image.pixelColor(layout.CellX(0) + velk::MapLayout::kCell, layout.CellY(0) + 3), QColor(225, 225, 225));

    const velktest::VelkRun missing = dir.Velk("map C -o /dev/null/map.png");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("velk: the map /dev/null/map.png cannot be written: /dev/null: Not a directory"),
              std::string::npos)
        << missing.err;
}

// velk loads its picture library only to draw; a copy of velk in a folder
// without it, or with a broken one, says so and fails before any scan.
TEST(Pictures, AMissingOrBrokenLibraryFailsClearlyBeforeTheScan)
{
    velktest::Scratch dir;
    dir.Write("demo.vscript", "VelkScript 1\nclusters\t4096\t64\t30\nfile\t/a\t0+8\nused\t0\t8\n");
    dir.Write("table.txt", "C\tfixed\tVelkScript\tMapped\t1\t262144\t131072\t" + dir.Path("demo.vscript") + "\n");
    const std::string bin = dir.Path("bin");
    ASSERT_EQ(std::system(("mkdir '" + bin + "' && cp '" VELK_PATH "' '" VELK_BIN_DIR "/libvelk_platform.so' '" + bin +
                           "/'").c_str()),
              0);
    const struct {
        const char* library; // what lies in the folder as velk_pictures.so
        const char* said;
    } cases[] = {
        {nullptr, "the picture library cannot be loaded: velk_pictures.so: cannot open shared object file"},
        {"not a library\n", "the picture library cannot be loaded: "},
        {VELK_BIN_DIR "/libvelk_platform.so", "the picture library lacks its entry point DrawVelkPicture"},
    };
    for (const auto& c : cases) {
        const std::string library = bin + "/velk_pictures.so";
        std::remove(library.c_str());
        if (c.library && c.library[0] == '/')
            std::system(("cp '" + std::string(c.library) + "' '" + library + "'").c_str());
        else if (c.library)
            dir.Write("bin/velk_pictures.so", c.library);
        const velktest::VelkRun map = dir.VelkAt(bin + "/velk", "map C -o map.png");
        EXPECT_EQ(map.exitCode, 1) << map.err;
        EXPECT_EQ(map.err.rfind("velk: the map map.png cannot be written: " + std::string(c.said), 0), 0u) << map.err;
        EXPECT_FALSE(std::ifstream(dir.Path("map.png")).good());
        const velktest::VelkRun plot = dir.VelkAt(bin + "/velk", "history --plot levels.png", false);
        EXPECT_EQ(plot.exitCode, 1) << plot.err;
        EXPECT_EQ(plot.err.rfind("velk: the plot levels.png cannot be written: " + std::string(c.said), 0), 0u)
            << plot.err;
        EXPECT_FALSE(std::ifstream(dir.Path("levels.png")).good());
    }
    // No scan ran: the history holds nothing.
    const velktest::VelkRun history = dir.Velk("history --json", false);
    EXPECT_EQ(history.exitCode, 0) << history.err;
    EXPECT_EQ(history.out.find("\"scans\""), std::string::npos) << history.out;
    // Beside velk, as installed, it draws.
    ASSERT_EQ(std::system(("cp '" VELK_BIN_DIR "/velk_pictures.so' '" + bin + "/'").c_str()), 0);
    const velktest::VelkRun drawn = dir.VelkAt(bin + "/velk", "history --plot levels.png", false);
    EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_FALSE(QImage(QString::fromStdString(dir.Path("levels.png"))).isNull());
}

} // namespace

namespace {

// velk copied away from its components, as a broken install leaves it: it
// names the missing one with the status of the platform's table.
TEST(VelkComponents, AMissingLibraryIsNamedWithItsStatus)
{
    velktest::Scratch dir;
    dir.Write("demo.vscript", "VelkScript 1\nclusters\t4096\t64\t30\nfile\t/a\t0+8\n");
    dir.Write("table.txt", "C\tfixed\tVelkScript\tDemo\t1\t262144\t131072\t" + dir.Path("demo.vscript") + "\n");
    const std::string bin = dir.Path("bin");
    ASSERT_EQ(std::system(("mkdir '" + bin + "' && cp '" VELK_PATH "' '" VELK_BIN_DIR "/libvelk_platform.so' '" + bin +
                           "/'").c_str()),
              0);
    const velktest::VelkRun list = dir.VelkAt(bin + "/velk", "list");
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_EQ(list.err.rfind("velk: the volume access library cannot be loaded: The specified module could not be "
                             "found. (status 126): mountx.so",
                             0),
              0u)
        << list.err;
    ASSERT_EQ(std::system(("cp '" VELK_BIN_DIR "/mountx.so' '" + bin + "/'").c_str()), 0);
    const velktest::VelkRun scan = dir.VelkAt(bin + "/velk", "scan C");
    EXPECT_EQ(scan.exitCode, 1);
    EXPECT_EQ(scan.err.rfind("velk: the analysis engine cannot be loaded: The specified module could not be found. "
                             "(status 126): vk2eng.so",
                             0),
              0u)
        << scan.err;
    // A listing needs no engine.
    EXPECT_EQ(dir.VelkAt(bin + "/velk", "list").exitCode, 0);
}

} // namespace
