// The cluster map: how cells are classed, and the picture velk draws of a
// scripted volume whose runs are known.

#include <gtest/gtest.h>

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
    const velktest::Run drawn = dir.Velk("map C -o map.png --width 200");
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

    const velktest::Run missing = dir.Velk("map C -o /dev/null/map.png");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("velk: the map /dev/null/map.png cannot be written: /dev/null: Not a directory"),
              std::string::npos)
        << missing.err;
}

} // namespace
