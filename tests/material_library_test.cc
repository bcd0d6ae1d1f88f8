#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mesh/material_library.h"
#include "tests/test_util.h"

using namespace mesh;

namespace {

// Reads an OBJ whose only line loads `mtl`; returns the model's materials.
MaterialLibrary ReadLibrary(const std::string& mtl) {
  const ScratchFolder folder;
  const std::string path = folder.File("library.mtl");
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
      "Kd 0.5 0.25\n"               // components not read are 0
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
  EXPECT_EQ(Colour(brick.Kd), (std::vector<float>{0.5f, 0.25f, 0}));
  EXPECT_EQ(Colour(brick.Ks), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(brick.Ns, 10.5f);
  EXPECT_EQ(brick.d, 1.0f - 0.3f);  // Tr is transparency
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

// Every library's materials stay listed, each name once, in the order the
// names first appeared; a name defined again, in the same file or a later
// one, takes its latest definition in its first place.
TEST(ReadMaterialLibrary, ListsEveryLibrarysMaterialsOnce) {
  const ScratchFolder folder;
  const std::string first = folder.File("first.mtl");
  const std::string second = folder.File("second.mtl");
  const std::string empty = folder.File("empty.mtl");
  WriteTextFile(first, "newmtl stone\nKd 1 0 0\nnewmtl stone\nKd 0 1 0\nnewmtl glass\nNs 5\n");
  WriteTextFile(second, "newmtl wood\nnewmtl STONE\nKs 1 1 1\n");
  WriteTextFile(empty, "Kd 1 0 0\n");
  ObjModel model;
  ReadObjText(model, "v 0 0 0\nmtllib " + first + "\nmtllib " + second + "\nusemtl stone\nf 1 1 1\n");
  ASSERT_EQ(model.materials.size(), 3u);
  EXPECT_EQ(model.materials[0].name, "stone");
  EXPECT_TRUE(std::isinf(model.materials[0].Kd[0]));  // the whole definition is the latest one
  EXPECT_EQ(Colour(model.materials[0].Ks), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(model.materials[1].name, "glass");
  EXPECT_EQ(model.materials[1].Ns, 5.0f);
  EXPECT_EQ(model.materials[2].name, "wood");
  EXPECT_EQ(model.batches.size(), 4u);  // "", glass, stone, wood
  EXPECT_EQ(model.batches.at("stone").indices.size(), 3u);

  ObjModel twice;
  ReadObjText(twice, "mtllib " + first + "\nmtllib " + first + "\n");
  ASSERT_EQ(twice.materials.size(), 2u);
  EXPECT_EQ(Colour(twice.materials[0].Kd), (std::vector<float>{0, 1, 0}));

  ObjModel kept;
  ReadObjText(kept, "mtllib " + first + "\nmtllib " + empty + "\nmtllib missing.mtl\n");
  EXPECT_EQ(kept.materials.size(), 2u);
  EXPECT_EQ(kept.batches.size(), 3u);
}

// Tr is transparency, the complement of d, and d wins where both stand.
TEST(ReadMaterialLibrary, TrIsTransparencyAndDWins) {
  const std::pair<const char*, float> kCases[] = {
      {"Tr 0\n", 1.0f},
      {"Tr 0.25\n", 0.75f},
      {"Tr\n", 1.0f},  // no number reads as 0
      {"d 1\nTr 0\n", 1.0f},
      {"Tr 0\nd 0.5\n", 0.5f},
      {"d 0.5\nTr 0.9\nTr 0.1\n", 0.5f},
      {"Tr 0.2\nTr 0.6\n", 1.0f - 0.6f},
      {"d 0.2\nd 0.4\n", 0.4f},
      {"Ns 1\n", kNotSet},
  };
  for (const auto& [statements, d] : kCases) {
    SCOPED_TRACE(statements);
    const MaterialLibrary materials = ReadLibrary(std::string("newmtl a\n") + statements);
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(materials[0].d, d);
  }
  // Whether d was given is a material's own; a name defined again starts over.
  const MaterialLibrary materials = ReadLibrary("newmtl a\nd 0.5\nnewmtl b\nTr 0.5\nnewmtl c\nd 0.2\nnewmtl c\nTr 0.1\n");
  ASSERT_EQ(materials.size(), 3u);
  EXPECT_EQ(materials[0].d, 0.5f);
  EXPECT_EQ(materials[1].d, 0.5f);
  EXPECT_EQ(materials[2].d, 1.0f - 0.1f);
}

// A colour of one number is a grey; two or three are red, green and blue.
TEST(ReadMaterialLibrary, OneNumberColourIsAGrey) {
  const std::pair<const char*, std::vector<float>> kCases[] = {
      {"Kd 0.5\n", {0.5f, 0.5f, 0.5f}},        {"Kd 0.5 0.25\n", {0.5f, 0.25f, 0}},
      {"Kd 0.1 0.2 0.3\n", {0.1f, 0.2f, 0.3f}}, {"Kd 0.1 0.2 0.3 0.4\n", {0.1f, 0.2f, 0.3f}},
      {"Kd\n", {0, 0, 0}},                     {"Kd 0.5 x\n", {0.5f, 0.5f, 0.5f}},
      {"Kd spectral red.rfl 1\n", {0, 0, 0}},
  };
  for (const auto& [statement, colour] : kCases) {
    SCOPED_TRACE(statement);
    const MaterialLibrary materials = ReadLibrary(std::string("newmtl a\n") + statement);
    EXPECT_EQ(Colour(materials[0].Kd), colour);
  }
  const MaterialLibrary materials = ReadLibrary("newmtl a\nKa 0.2\nKs 1\n");
  EXPECT_EQ(Colour(materials[0].Ka), (std::vector<float>{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(Colour(materials[0].Ks), (std::vector<float>{1, 1, 1}));
}

// A texture statement's options are taken off with their values; what
// follows is the file name, inner and trailing spaces kept.
TEST(ReadMaterialLibrary, TextureOptionsAreNoPartOfTheName) {
  const std::pair<const char*, const char*> kCases[] = {
      {"-s 1 1 1 -o 0 0 0 tex.png", "tex.png"},
      {"-blendu on -blendv off -cc on -clamp off -bm 0.5 -boost 2 -texres 512 -imfchan r -mm 0 1 tex.png",
       "tex.png"},
      {"-o 0.5 tex.png", "tex.png"},                     // one to three numbers
      {"-t 0.5 0.5 tex name.png ", "tex name.png "},
      {"-s 1 2 3 4.png", "4.png"},                       // at most three
      {"-t 1 2 3 4 x.png", "4 x.png"},
      {"-o 1e tex.png", "1e tex.png"},                   // a token that is not whole a number
      {"-o tex.png", "tex.png"},
      {"\t-s\t1\t2\t3\ttex.png", "tex.png"},
      {"-clamp", ""},                                    // no name: no texture
      {"-mm 0", ""},
      {"-x 1 tex.png", "-x 1 tex.png"},                  // an unknown option begins the name
      {"-o 0 -X tex.png", "-X tex.png"},
      {"-tex.png", "-tex.png"},
      {"-", "-"},
      {" wood grain.png ", "wood grain.png "},
  };
  for (const auto& [statement, name] : kCases) {
    SCOPED_TRACE(statement);
    const MaterialLibrary materials = ReadLibrary(std::string("newmtl a\nmap_Kd old.png\nmap_Kd ") + statement +
                                                  "\nmap_d " + statement + "\n");
    EXPECT_EQ(materials[0].map_Kd, name);
    EXPECT_EQ(materials[0].map_d, name);
  }
  const MaterialLibrary materials =
      ReadLibrary("newmtl a\nmap_Ka -o 1 a.png\nmap_Ks -s 2 s.png\nmap_Ns -cc on n.png\nmap_Tr -clamp on t.png\n");
  EXPECT_EQ(materials[0].map_Ka, "a.png");
  EXPECT_EQ(materials[0].map_Ks, "s.png");
  EXPECT_EQ(materials[0].map_Ns, "n.png");
  EXPECT_EQ(materials[0].map_d, "t.png");
}

// Converters name materials #mat_1_0 and the like: a '#' that begins the name
// is part of it, and the next one begins a comment.
TEST(ReadMaterialLibrary, NamesMayBeginWithHash) {
  const MaterialLibrary materials =
      ReadLibrary("newmtl #mat_1_0\nnewmtl  #Mat_2_1 # comment\nnewmtl ##\nnewmtl a#b\nnewmtl # x\nnewmtl\t#x\n");
  std::vector<std::string> names;
  for (const SurfaceMaterial& material : materials) names.push_back(material.name);
  EXPECT_EQ(names, (std::vector<std::string>{"#mat_1_0", "#mat_2_1 ", "#", "a", "# x", "#x"}));
}

// A lone carriage return ends a line as a line feed does.
TEST(ReadMaterialLibrary, LoneCarriageReturnsEndLines) {
  const MaterialLibrary materials = ReadLibrary("newmtl a\rKd 0.5\r\rnewmtl b\r\nNs 3\r\n\rmap_Kd b.png\r");
  ASSERT_EQ(materials.size(), 2u);
  EXPECT_EQ(Colour(materials[0].Kd), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(materials[1].name, "b");
  EXPECT_EQ(materials[1].Ns, 3.0f);
  EXPECT_EQ(materials[1].map_Kd, "b.png");
}

// The library is read in blocks of 64 KB that grow for a longer line: a line
// of any length is one whole line, wherever it starts in a block, and so is a
// line end of two bytes that a block's end cuts in two.
TEST(ReadMaterialLibrary, LinesOfAnyLengthAreWhole) {
  for (const std::string end : {"\n", "\r", "\r\n"}) {
    for (const size_t length :
         {size_t{65527}, size_t{65528}, size_t{65529}, size_t{65530}, size_t{200000}, (size_t{1} << 20) + 3}) {
      for (const size_t before : {size_t{0}, size_t{1000}}) {
        SCOPED_TRACE(testing::Message() << length << " after " << before << ", line end of " << end.size());
        std::string name(length, 'n');
        for (size_t i = 0; i < length; i += 4099) name[i] = static_cast<char>('a' + i % 26);
        const MaterialLibrary materials = ReadLibrary("#" + std::string(before, '-') + end + "newmtl a" + end +
                                                      "map_Kd " + name + end + "Ns 7" + end + "newmtl b" + end);
        ASSERT_EQ(materials.size(), 2u);
        EXPECT_TRUE(materials[0].map_Kd == name) << materials[0].map_Kd.size();
        EXPECT_EQ(materials[0].Ns, 7.0f);
        EXPECT_EQ(materials[1].name, "b");
      }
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
