#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh/material_library.h"
#include "tests/test_util.h"

using namespace mesh;

namespace {

// Reads an OBJ whose only line loads `mtl`; returns the model's materials.
// Each test has a file of its own, as tests run side by side.
MaterialLibrary ReadLibrary(const std::string& mtl) {
  const std::string path = testing::TempDir() + "material_library_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".mtl";
  WriteTextFile(path, mtl);
  ObjModel model;
  ReadObjText(model, "mtllib " + path + "\n");
  return model.materials;
}

std::vector<float> Colour(const float c[3]) { return {c[0], c[1], c[2]}; }

TEST(ReadMaterialLibrary, ReadsEachStatement) {
  const MaterialLibrary materials = ReadLibrary(
      "# comment\n"
      "Kd 1 1 1\n"                  // before the first newmtl: no material to apply to
      "newmtl Red Brick\n"
      "  Ka 0.1 0.2 0.3 # comment\n"
      "Kd 0.5\n"                    // components not read are 0
      "Ks 0.1 0.2 0.3 0.4\n"
      "Ns 10.5\r\n"
      "Tr 0.3\n"
      "Ke 1 1 1\nNi 1.5\nillum 2\nTf 1 1 1\n"  // change nothing
      "map_Kd  wood grain.png \n"   // inner and trailing spaces stay
      "map_bump bump.png\nmap_Ke glow.png\n"
      "newmtl plain\n"
      "Kd\n"
      "d 0.5\n"
      "disp 2\n"                    // a displacement setting, not d
      "map_disp height.png\n"       // not map_d
      "map_d alpha.png\n"
      "newmtl tr\n"
      "map_Tr mask.png\n"
      "dx\n"                        // a statement beginning with d and a letter
      "d\n"                         // d itself without a number
      "map_Ka a.png\nmap_Ks s.png\nmap_Ns " + std::string(400, 'n') + ".png\n");
  ASSERT_EQ(materials.size(), 3u);
  const SurfaceMaterial& brick = materials[0];
  EXPECT_EQ(brick.name, "red brick");
  EXPECT_EQ(Colour(brick.Ka), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(Colour(brick.Kd), (std::vector<float>{0.5f, 0, 0}));
  EXPECT_EQ(Colour(brick.Ks), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(brick.Ns, 10.5f);
  EXPECT_EQ(brick.d, 0.3f);
  EXPECT_EQ(brick.map_Kd, "wood grain.png ");
  EXPECT_EQ(brick.map_Ka, "");
  EXPECT_EQ(brick.map_d, "");

  const SurfaceMaterial& plain = materials[1];
  EXPECT_EQ(Colour(plain.Kd), (std::vector<float>{0, 0, 0}));
  EXPECT_TRUE(std::isinf(plain.Ka[0]));
  EXPECT_TRUE(std::isinf(plain.Ns));
  EXPECT_EQ(plain.d, 0.5f);
  EXPECT_EQ(plain.map_d, "alpha.png");

  const SurfaceMaterial& tr = materials[2];
  EXPECT_EQ(tr.map_d, "mask.png");
  EXPECT_EQ(tr.d, 0.0f);
  EXPECT_EQ(tr.map_Ka, "a.png");
  EXPECT_EQ(tr.map_Ks, "s.png");
  EXPECT_EQ(tr.map_Ns, std::string(400, 'n') + ".png");  // a long line is one line
}

TEST(ReadMaterialLibrary, EachLibraryReplacesTheListButNotTheBatches) {
  const std::string first = testing::TempDir() + "first.mtl";
  const std::string second = testing::TempDir() + "second.mtl";
  const std::string empty = testing::TempDir() + "empty.mtl";
  WriteTextFile(first, "newmtl stone\nnewmtl stone\nnewmtl glass\n");
  WriteTextFile(second, "newmtl wood\n");
  WriteTextFile(empty, "Kd 1 0 0\n");
  ObjModel model;
  ReadObjText(model, "v 0 0 0\nmtllib " + first + "\nmtllib " + second + "\nusemtl stone\nf 1 1 1\n");
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].name, "wood");
  EXPECT_EQ(model.batches.size(), 4u);  // "", glass, stone, wood
  EXPECT_EQ(model.batches.at("stone").indices.size(), 3u);

  ObjModel emptied;
  ReadObjText(emptied, "mtllib " + first + "\nmtllib " + empty + "\nmtllib missing.mtl\n");
  EXPECT_TRUE(emptied.materials.empty());
  EXPECT_EQ(emptied.batches.size(), 3u);

  ObjModel kept;
  ReadObjText(kept, "mtllib " + first + "\nmtllib missing.mtl\n");
  EXPECT_EQ(kept.materials.size(), 3u);
}

// The library is read in blocks of 64 KB that grow for a longer line: a line
// of any length is one whole line, wherever it starts in a block.
TEST(ReadMaterialLibrary, LinesOfAnyLengthAreWhole) {
  for (const size_t length : {size_t{65527}, size_t{65528}, size_t{65529}, size_t{200000}, (size_t{1} << 20) + 3}) {
    for (const size_t before : {size_t{0}, size_t{1000}}) {
      SCOPED_TRACE(testing::Message() << length << " after " << before);
      std::string name(length, 'n');
      for (size_t i = 0; i < length; i += 4099) name[i] = static_cast<char>('a' + i % 26);
      const MaterialLibrary materials = ReadLibrary("#" + std::string(before, '-') + "\nnewmtl a\nmap_Kd " + name +
                                                    "\nNs 7\nnewmtl b\n");
      ASSERT_EQ(materials.size(), 2u);
      EXPECT_TRUE(materials[0].map_Kd == name) << materials[0].map_Kd.size();
      EXPECT_EQ(materials[0].Ns, 7.0f);
      EXPECT_EQ(materials[1].name, "b");
    }
  }
}

TEST(ReadMaterialLibrary, LastLineNeedsNoLineFeed) {
  for (const char* end : {"", "\r"}) {
    SCOPED_TRACE(end);
    const MaterialLibrary materials = ReadLibrary(std::string("newmtl a\r\nKd 0.5 0.5 0.5\nmap_Kd last.png") + end);
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(materials[0].map_Kd, "last.png");
    EXPECT_EQ(materials[0].Kd[0], 0.5f);
  }
  const MaterialLibrary unnamed = ReadLibrary("newmtl a\nnewmtl last");
  ASSERT_EQ(unnamed.size(), 2u);
  EXPECT_EQ(unnamed[1].name, "last");
}

// A NUL byte ends what a line says, not the line: what follows it on the same
// line is no statement of its own, and the next line is read as usual.
TEST(ReadMaterialLibrary, NulBytesEndTheTextOfTheirLineOnly) {
  const char kMtl[] = "newmtl a\nKd 0.25 0.5 0.75\0Kd 1 1 1\nmap_Kd x\0y.png\nNs 7\n\0newmtl b\nd 0.5\n";
  const MaterialLibrary materials = ReadLibrary(std::string(kMtl, sizeof kMtl - 1));
  ASSERT_EQ(materials.size(), 1u);
  EXPECT_EQ(Colour(materials[0].Kd), (std::vector<float>{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(materials[0].map_Kd, "x");
  EXPECT_EQ(materials[0].Ns, 7.0f);
  EXPECT_EQ(materials[0].d, 0.5f);
}

// A byte-order mark starts no line at the start of the file, and only there,
// however far into the file a later line starts.
TEST(ReadMaterialLibrary, ByteOrderMarkOnlyAtTheStart) {
  const std::string kMark = "\xEF\xBB\xBF";
  const MaterialLibrary materials = ReadLibrary(kMark + "newmtl a\n#" + std::string(70000, '-') + "\n" + kMark +
                                                "newmtl b\n" + kMark + "Ns 3\n");
  ASSERT_EQ(materials.size(), 1u);
  EXPECT_EQ(materials[0].name, "a");
  EXPECT_TRUE(std::isinf(materials[0].Ns));
  const MaterialLibrary marked_name = ReadLibrary("newmtl " + kMark + "c\n");
  ASSERT_EQ(marked_name.size(), 1u);
  EXPECT_EQ(marked_name[0].name, kMark + "c");
}

}  // namespace
