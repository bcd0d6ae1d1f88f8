/*
 * Compares the script text that describes a model to a page with literal strings. The printing
 * functions write to a FILE*, so their checks go through Printed, which hands them a temporary
 * file and returns its content. ChairScript calls them in the order a complete script needs, from
 * the head through decode parameters, batch and chunk to the tail, while the other tests print a
 * single piece: scales, materials or quoted text.
 */
#include "compressor/script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "compressor/compress.h"

using namespace mesh;
using namespace compressor;

namespace {

// Everything printed to a FILE* by `print`.
template <typename Print>
std::string Printed(Print print) {
  FILE* file = std::tmpfile();
  print(file);
  // `print` must leave the position at the end of its output, because ftell takes that position as
  // the length.
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  // C requires repositioning between writing a stream and reading it.
  std::rewind(file);
  const size_t read = text.empty() ? 0 : std::fread(text.data(), 1, text.size(), file);
  EXPECT_EQ(read, text.size());
  std::fclose(file);
  return text;
}

// A model read from models/chair.obj with one material, decode parameters for
// bounds from (-1, 0, -0.5) with the largest extent 2, and one batch file of
// one chunk whose runs are seat and legs.
std::string ChairScript(ScriptLayout layout) {
  return Printed([layout](FILE* out) {
    const Script script{out, layout};
    SurfaceMaterial wood;
    wood.name = "wood";
    wood.Kd[0] = 0.8f;
    wood.Kd[1] = 0.6f;
    wood.Kd[2] = 0.4f;
    wood.Ns = 10.5f;
    wood.map_Kd = "wood.jpg";
    PrintScriptHead(script, ModelName("models/chair.obj"), {wood});
    AttribBounds bounds;
    const float min[3] = {-1, 0, -0.5f}, max[3] = {1, 1, 0.5f};
    for (int s = 0; s < 3; ++s) {
      bounds.min[s] = min[s];
      bounds.max[s] = max[s];
    }
    // An extent of 2 over 16383 steps gives the scale 0.00012207776. The minimum -1 becomes -1 *
    // 16383 / 2 = -8191.5, printed as -8191, and -0.5 becomes -4095.75, printed as -4095.
    PrintDecodeParams(script, MakeQuantParams(bounds).decode);
    PrintBatchOpening(script, "0a1b2c3d.out.utf8");
    ChunkEntry entry;
    entry.material = "wood";
    entry.vertex_count = 120;
    // The numbers fit together: 120 vertices of 8 values end at 960, and 150 triangles of 3
    // indices end at 960 + 450 = 1410, where the boxes start.
    entry.index_start = 960;
    entry.triangle_count = 150;
    entry.bbox_start = 1410;
    PrintChunkHead(script, entry);
    PrintChunkName(script, "seat", false);
    PrintChunkName(script, "legs", true);
    // The tail prints the lengths, one for each name and counted in indices: 300 + 150 = 3 * 150
    // triangles.
    entry.lengths = {300, 150};
    PrintChunkTail(script, entry, true);
    PrintBatchClosing(script, false);
    PrintScriptTail(script);
  });
}

// The whole text is compared, so a changed space, comma or field order fails here. Colours are
// scaled by 255: 0.8, 0.6 and 0.4 come out as 204, 153 and 102.
TEST(Script, PrintsTheChairInBothLayouts) {
  EXPECT_EQ(ChairScript(ScriptLayout::kCompact),
            "MODELS['chair.obj']={materials:{'wood':{Kd:[204,153,102],Ns:10.500000,map_Kd:'wood.jpg'}},"
            "decodeParams:{decodeOffsets:[-8191,0,-4095,0,0,-511,-511,-511],decodeScales:[0.00012207776,0.00012207776,"
            "0.00012207776,0.0009775171,0.0009775171,0.0019569471,0.0019569471,0.0019569471]},"
            "urls:{'0a1b2c3d.out.utf8':[{material:'wood',"
            "attribRange:[0,120],indexRange:[960,150],bboxes:1410,names:['seat','legs'],lengths:[300,150]}]}};");
  EXPECT_EQ(ChairScript(ScriptLayout::kReadable),
            "MODELS['chair.obj'] = {\n"
            "  materials: {\n"
            "    'wood': {\n"
            "      Kd: [204, 153, 102],\n"
            "      Ns: 10.500000,\n"
            "      map_Kd: 'wood.jpg'\n"
            "    }\n"
            "  },\n"
            "  decodeParams: {\n"
            "    decodeOffsets: [-8191,0,-4095,0,0,-511,-511,-511],\n"
            "    decodeScales: [0.00012207776,0.00012207776,0.00012207776,0.0009775171,0.0009775171,0.0019569471,"
            "0.0019569471,0.0019569471]\n"
            "  },\n"
            "  urls: {\n"
            "    '0a1b2c3d.out.utf8': [\n"
            "      { material: 'wood',\n"
            "        attribRange: [0, 120],\n"
            "        indexRange: [960, 150],\n"
            "        bboxes: 1410,\n"
            "        names: ['seat', 'legs'],\n"
            "        lengths: [300, 150]\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "};\n");
}

// Each scale is the shortest decimal without an exponent that reads back as
// the same float: a page multiplies by exactly what the values were made with.
TEST(Script, PrintsEachScaleExactly) {
  struct Case {
    float scale;
    const char* text;
  };
  // The table reaches both ends of the float range: the largest float over 16383 takes 35 digits,
  // while for the smallest positive float, about 1.4e-45, a single 1 in the 45th decimal place is
  // enough to read back.
  const Case kCases[] = {
      {1.0f / 16383.0f, "0.00006103888"},
      {1.0f / 1023.0f, "0.0009775171"},
      {1.0f / 511.0f, "0.0019569471"},
      {2.0f, "2"},
      {0.5f, "0.5"},
      {0.008f / 16383.0f, "0.00000048831106"},
      {kLargestFloat / 16383.0f, "20770455084739538743523482020085760"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    DecodeParams decode;
    for (float& scale : decode.scale) scale = c.scale;
    const std::string printed = Printed([&](FILE* out) { PrintDecodeParams(Script{out, ScriptLayout::kCompact}, decode); });
    std::string expected = "decodeParams:{decodeOffsets:[0,0,0,0,0,0,0,0],decodeScales:[";
    for (int s = 0; s < kSlots; ++s) expected += std::string(s ? "," : "") + c.text;
    EXPECT_EQ(printed, expected + "]},urls:{");
    // Checks the table itself: a mistyped text fails here even if the printer agrees with it.
    EXPECT_EQ(static_cast<float>(std::strtod(c.text, nullptr)), c.scale);
  }
}

std::string Materials(const MaterialLibrary& materials, ScriptLayout layout) {
  // The head ends with the comma after the materials, so the expected texts are fragments, not
  // complete scripts.
  return Printed([&](FILE* out) { PrintScriptHead(Script{out, layout}, "m", materials); });
}

TEST(Script, PrintsOnlyTheFieldsAMaterialHas) {
  const float kInf = std::numeric_limits<float>::infinity();
  SurfaceMaterial bare;
  bare.name = "bare";
  SurfaceMaterial white;
  white.name = "paint";
  white.Kd[0] = white.Kd[1] = white.Kd[2] = 1;
  SurfaceMaterial odd;
  odd.name = "it's\\\x0b";
  odd.Ka[0] = 0.5f, odd.Ka[1] = 1, odd.Ka[2] = kInf;  // one component not set: no Ka
  // -0.5 * 255 = -127.5 loses its fraction and prints as 65409, which is 65536 - 127, and NaN
  // prints as 0. Neither drops the field, unlike the infinite component of Ka.
  odd.Kd[0] = -0.5f, odd.Kd[1] = std::nanf(""), odd.Kd[2] = 0;
  odd.Ks[0] = odd.Ks[1] = odd.Ks[2] = 0.25f;
  odd.d = 0.5f;
  odd.map_Ka = "a\\b.png";
  odd.map_Ks = "s'.png";
  odd.map_Ns = "n.png";
  odd.map_d = "d.png";
  // Ns only when it is a number JavaScript has: not NaN, not infinite.
  SurfaceMaterial shiny = bare, nan_ns = bare, low_ns = bare;
  shiny.Ns = 10.5f;
  nan_ns.Ns = std::nanf("");
  low_ns.Ns = -kInf;
  // Materials that share a name are printed one after another, not merged.
  EXPECT_EQ(Materials({shiny, nan_ns, low_ns}, ScriptLayout::kCompact),
            "MODELS['m']={materials:{'bare':{Ns:10.500000},'bare':{},'bare':{}},");
  EXPECT_EQ(Materials({}, ScriptLayout::kCompact), "MODELS['m']={materials:{},");
  EXPECT_EQ(Materials({bare, white, odd}, ScriptLayout::kCompact),
            "MODELS['m']={materials:{'bare':{},'paint':{Kd:[255,255,255]},"
            "'it\\'s\\\\\\x0b':{Kd:[65409,0,0],Ks:[63,63,63],d:127,map_Ka:'a\\\\b.png',map_Ks:'s\\'.png',"
            "map_Ns:'n.png',map_d:'d.png'}},");
  // In this layout a material without fields still gets its braces on separate lines.
  EXPECT_EQ(Materials({bare, white}, ScriptLayout::kReadable),
            "MODELS['m'] = {\n  materials: {\n    'bare': {\n    },\n    'paint': {\n      Kd: [255, 255, 255]\n    }\n  },\n");
}

TEST(Script, EscapesEveryControlByteInLowerCaseHex) {
  std::string text;
  for (int c = 1; c < 0x20; ++c) text += static_cast<char>(c);
  text += "\x7f\xc3\xa4";
  std::string expected = "'";
  const char kHex[] = "0123456789abcdef";
  // The high digit is kept even when it is 0: 0x0b gives \x0b, and 0x1f gives \x1f.
  for (int c = 1; c < 0x20; ++c) expected += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
  expected += "\x7f\xc3\xa4'";
  EXPECT_EQ(Printed([&](FILE* out) { PrintText(out, text); }), expected);
}

// A page may paste the script inside a <script> element, which "</script"
// or "<!--" anywhere in it would end or upset: every '<' of every text is
// written as \x3c, the same character to JavaScript, and nothing else moves.
TEST(Script, WritesNoLessThanSignAPageCouldTakeForMarkup) {
  const std::pair<std::string, std::string> kCases[] = {
      {"</script><script>alert(1)</script>", "'\\x3c/script>\\x3cscript>alert(1)\\x3c/script>'"},
      {"<!--", "'\\x3c!--'"},
      {"a<b>c", "'a\\x3cb>c'"},
      {"<", "'\\x3c'"},
      {"a>b&c\"d", "'a>b&c\"d'"},
  };
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Printed([&](FILE* out) { PrintText(out, text); }), expected);
  }
  // The model name, the material name and a map path each carry a '<' here, so the rule is checked
  // through the whole head and not just in PrintText.
  SurfaceMaterial material;
  material.name = "<m>";
  material.map_Kd = "</script>.png";
  for (const ScriptLayout layout : {ScriptLayout::kCompact, ScriptLayout::kReadable}) {
    const std::string printed =
        Printed([&](FILE* out) { PrintScriptHead(Script{out, layout}, "<model>.obj", {material}); });
    EXPECT_EQ(printed.find('<'), std::string::npos) << printed;
    EXPECT_NE(printed.find("MODELS['\\x3cmodel>.obj']"), std::string::npos) << printed;
  }
}

// Slash and backslash both separate, whichever comes last. Without one the whole path is the name,
// and a trailing one leaves an empty name.
TEST(ModelName, IsThePathAfterItsLastSeparator) {
  EXPECT_EQ(ModelName("C:\\data/scene\\chair.obj"), "chair.obj");
  EXPECT_EQ(ModelName("chair"), "chair");
  EXPECT_EQ(ModelName("models/chair.obj"), "chair.obj");
  EXPECT_EQ(ModelName("dir/"), "");
}

}  // namespace
