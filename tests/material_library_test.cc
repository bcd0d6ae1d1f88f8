#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh/material_library.h"
#include "tests/test_util.h"

namespace {

// Reads an OBJ whose only line loads `mtl`; returns the model's materials.
MaterialLibrary ReadLibrary(const std::string& mtl) {
  const std::string path = testing::TempDir() + "material_library_test.mtl";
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

}  // namespace
