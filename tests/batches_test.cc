#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh/batches.h"
#include "tests/test_util.h"

using namespace mesh;

namespace {

std::string Library(const std::string& name, const std::string& mtl) {
  const std::string path = testing::TempDir() + name;
  WriteTextFile(path, mtl);
  return "mtllib " + path + "\n";
}

const char kTriangle[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(UseMaterial, SelectsBatchesByLowerCaseName) {
  ObjModel model;
  ReadObjText(model, Library("use_red.mtl", "newmtl red\nnewmtl  trailing \n") + kTriangle +
                         "usemtl Red\nf 1 2 3\n"
                         "usemtl\nf 1 2 3\nf 1 2 3\n"           // the empty name, after another material
                         "usemtl trailing # comment\nf 1 2 3\n");  // the space before # stays
  EXPECT_EQ(model.batches.at("red").indices.size(), 3u);
  EXPECT_EQ(model.batches.at("").indices.size(), 6u);
  EXPECT_EQ(model.batches.at("trailing ").indices.size(), 3u);
}

TEST(UseMaterial, MissingNameBecomesSolidWhiteUnderOption) {
  ObjModel model;
  ReadObjText(model,
              std::string(kTriangle) + "usemtl Paint\nf 1 2 3\nusemtl paint\nf 1 2 3\n" +
                  Library("use_white.mtl", "newmtl wood\n") + "usemtl paint\nf 1 2 3\n",
              /*white_on_missing=*/true);
  // The later library replaces the white material in the list, not its batch.
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].name, "wood");
  EXPECT_EQ(model.batches.at("paint").indices.size(), 9u);

  ObjModel white;
  ReadObjText(white, std::string(kTriangle) + "usemtl Paint\nf 1 2 3\nusemtl paint\n", true);
  ASSERT_EQ(white.materials.size(), 1u);
  const SurfaceMaterial& paint = white.materials[0];
  EXPECT_EQ(paint.name, "paint");
  EXPECT_EQ(paint.Kd[0], 1.0f);
  EXPECT_EQ(paint.Kd[2], 1.0f);
  EXPECT_TRUE(std::isinf(paint.Ka[0]) && std::isinf(paint.Ks[1]) && std::isinf(paint.Ns) && std::isinf(paint.d));
}

TEST(UseMaterialDeathTest, MessagesOfMissingMaterials) {
  EXPECT_EXIT(
      {
        ObjModel model;
        ReadObjText(model, "usemtl paint\nusemtl paint\nusemtl other\n", true);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^WARNING: material not found - using solid white at line 1\n"
      "WARNING: material not found - using solid white at line 3\n$");
}

}  // namespace
