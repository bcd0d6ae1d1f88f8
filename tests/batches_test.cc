#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh/batches.h"
#include "tests/test_util.h"

using namespace mesh;

namespace {

std::string Library(const ScratchFolder& folder, const std::string& name, const std::string& mtl) {
  const std::string path = folder.File(name);
  WriteTextFile(path, mtl);
  return "mtllib " + path + "\n";
}

const char kTriangle[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

TEST(UseMaterial, SelectsBatchesByLowerCaseName) {
  const ScratchFolder folder;
  ObjModel model;
  ReadObjText(model, Library(folder, "use_red.mtl", "newmtl red\nnewmtl  trailing \n") + kTriangle +
                         "usemtl Red\nf 1 2 3\n"
                         "usemtl\nf 1 2 3\nf 1 2 3\n"           // the empty name, after another material
                         "usemtl trailing # comment\nf 1 2 3\n");  // the space before # stays
  EXPECT_EQ(model.batches.at("red").indices.size(), 3u);
  EXPECT_EQ(model.batches.at("").indices.size(), 6u);
  EXPECT_EQ(model.batches.at("trailing ").indices.size(), 3u);
}

TEST(UseMaterial, MissingNameBecomesSolidWhiteUnderOption) {
  const ScratchFolder folder;
  ObjModel model;
  ReadObjText(model,
              std::string(kTriangle) + "usemtl Paint\nf 1 2 3\nusemtl paint\nf 1 2 3\nusemtl ghost\n" +
                  Library(folder, "use_white.mtl", "newmtl wood\nnewmtl paint\nKd 0.5 0.5 0.5\n") +
                  "usemtl paint\nf 1 2 3\n",
              /*white_on_missing=*/true);
  // A later library keeps the white materials listed; one that defines a
  // white material's name gives it that definition, in the white one's place.
  ASSERT_EQ(model.materials.size(), 3u);
  EXPECT_EQ(model.materials[0].name, "paint");
  EXPECT_EQ(model.materials[0].Kd[0], 0.5f);
  EXPECT_EQ(model.materials[1].name, "ghost");
  EXPECT_EQ(model.materials[2].name, "wood");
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

// A usemtl name that no batch has as written is looked for without its
// trailing white space, then among the batches whose names are the same
// without theirs, the first made first.
TEST(UseMaterial, TrailingWhiteSpaceOfANameIsForgiven) {
  const ScratchFolder folder;
  const std::string library =
      Library(folder, "use_trailing.mtl", "newmtl Hard Shiny\nnewmtl soft \nnewmtl soft\t\nnewmtl x\nnewmtl x  \n");
  const std::pair<const char*, const char*> kCases[] = {
      {"usemtl Hard Shiny \n", "hard shiny"}, {"usemtl hard shiny\t \n", "hard shiny"},
      {"usemtl soft\n", "soft "},             {"usemtl SOFT  \n", "soft "},
      {"usemtl soft\t\n", "soft\t"},          {"usemtl x \n", "x"},
      {"usemtl x  \n", "x  "},               {"usemtl x # comment\n", "x"},
  };
  for (const auto& [use, batch] : kCases) {
    SCOPED_TRACE(use);
    ObjModel model;
    ReadObjText(model, library + kTriangle + use + "f 1 2 3\n");
    EXPECT_EQ(model.batches.at(batch).indices.size(), 3u);
  }
  // A white material keeps the name as written, and is found like the others.
  ObjModel white;
  ReadObjText(white, std::string(kTriangle) + "usemtl ghost \nf 1 2 3\nusemtl Ghost\nf 1 2 3\n", true);
  ASSERT_EQ(white.materials.size(), 1u);
  EXPECT_EQ(white.materials[0].name, "ghost ");
  EXPECT_EQ(white.batches.at("ghost ").indices.size(), 6u);
}

// Converters name materials #mat_1_0 and the like: a '#' that begins a usemtl
// name is part of it.
TEST(UseMaterial, NamesMayBeginWithHash) {
  const ScratchFolder folder;
  ObjModel model;
  ReadObjText(model, Library(folder, "use_hash.mtl", "newmtl #mat_1_0\nnewmtl #mat_2_1\n") + kTriangle +
                         "usemtl #mat_1_0\nf 1 2 3\nusemtl  #MAT_2_1 # comment\nf 1 2 3\nf 1 2 3\n");
  EXPECT_EQ(model.batches.at("#mat_1_0").indices.size(), 3u);
  EXPECT_EQ(model.batches.at("#mat_2_1").indices.size(), 6u);
  EXPECT_TRUE(model.batches.at("").indices.empty());
}

TEST(UseMaterialDeathTest, MessagesOfMissingMaterials) {
  const ScratchFolder folder;
  EXPECT_EXIT(
      {
        ObjModel model;
        ReadObjText(model, "usemtl paint\nusemtl paint\nusemtl other\nusemtl paint \nusemtl #\n", true);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^WARNING: material not found - using solid white at line 1\n"
      "WARNING: material not found - using solid white at line 3\n"
      "WARNING: material not found - using solid white at line 5\n$");
  EXPECT_EXIT(
      {
        ObjModel model;
        ReadObjText(model, Library(folder, "use_missing.mtl", "newmtl wood\n") + "usemtl wood \nusemtl woods\n");
        std::exit(0);
      },
      testing::ExitedWithCode(255), "^ERROR: material not found at line 3\n$");
}

}  // namespace
