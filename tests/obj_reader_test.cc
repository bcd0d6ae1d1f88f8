#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/obj_reader.h"
#include "tests/test_util.h"

using namespace mesh;

namespace {

using Floats = LargeArray<float>;

TEST(ReadObj, StoresAttributeLines) {
  struct Case {
    std::string text;
    Floats positions, texcoords, normals;
  };
  const Case kCases[] = {
      {"v 1 2 3\n", {1, 2, 3}, {}, {}},
      {"v 1 2 3 0.5 0.25 1\n", {1, 2, 3}, {}, {}},          // a colour, dropped
      {"v 1 2 3 0.5\n", {1, 2, 3}, {}, {}},                 // a weight, dropped
      {"v 1 2 3 4 5 6 7 8\n", {1, 2, 3}, {}, {}},           // the seventh number is never read
      {"  v 1 2 3 # comment\r\n", {1, 2, 3}, {}, {}},
      {"v 1 2 3#4 5 6\n", {1, 2, 3}, {}, {}},               // # ends the line anywhere
      {"v\t1e1 -0x1p1 .5\n", {10, -2, 0.5}, {}, {}},
      {"v 0.1 1e39 -1e-50\n", {0.1f, HUGE_VALF, -0.0f}, {}, {}},
      {"vt 0.5\n", {}, {0.5, 0}, {}},
      {"vt 0.25 0.75 1\n", {}, {0.25, 0.75}, {}},
      {"vn 0 -1 0\n", {}, {}, {0, -1, 0}},
      {"v 1 2 3\r\nvt 1 1\r\nvn 1 0 0\r\n", {1, 2, 3}, {1, 1}, {1, 0, 0}},
      {"v 1 2 3\rvt 1 1\rvn 1 0 0\r", {1, 2, 3}, {1, 1}, {1, 0, 0}},  // classic Mac OS line ends
      {"v 1 2 3 # comment\rv 4 5 6\r\r\nv 7 8 9", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
      // A cut line goes on to its end, whichever it is, and the last line
      // of the file needs none.
      {"v 1 2 3#\r\nv 4 5 6 #\r\rv 7 8 9 # 1", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
      {std::string("v 1 2 3\0 4\nv 4 5 6\0\rv 7 8 9\0", 28), {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
      {"v 1 2 3\r", {1, 2, 3}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ObjModel model;
    ReadObjText(model, c.text);
    EXPECT_EQ(model.positions, c.positions);
    EXPECT_EQ(model.texcoords, c.texcoords);
    EXPECT_EQ(model.normals, c.normals);
  }
}

// The triangles of the empty-name batch, as 1-based position indices of the
// file: each vertex made here has a position whose x is its position index.
std::vector<int> PositionTriangles(const ObjModel& model) {
  const MaterialBatch& batch = model.batches.at("");
  std::vector<int> corners;
  for (const int32_t v : batch.indices) corners.push_back(static_cast<int>(batch.attribs[8 * size_t(v)]));
  return corners;
}

TEST(ReadObj, FansFacesAroundTheirFirstCorner) {
  const std::string kVertices = "v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nv 5 0 0\n";
  const std::pair<const char*, std::vector<int>> kCases[] = {
      {"f 1 2 3 4\n", {1, 2, 3, 1, 3, 4}},
      {"fo 1 2 3\n", {1, 2, 3}},
      {"f 1 2\n", {}},
      {"f 1 2 0 3\n", {}},  // the 0 ends the face
      {"f 1 2 3 x 4\n", {1, 2, 3}},
      {"f -5 -4 -3\n", {1, 2, 3}},  // counted back from the latest v line
      {"f 5 -1 -2\n", {5, 5, 4}},
      {"f\t1/1\t2/1 3/1 # comment\n", {1, 2, 3}},
      {"f 1// 2 3 4\n", {1, 2, 3, 1, 3, 4}},  // white space ends a corner
      {"f 1/ 2 3 4\n", {1, 2, 3, 1, 3, 4}},
      {"f 1/1/ 2/\t3//\n", {1, 2, 3}},
      {"f 1 2 3\r4 5\n", {1, 2, 3}},  // a lone carriage return ends the line
  };
  for (const auto& [face, corners] : kCases) {
    SCOPED_TRACE(face);
    ObjModel model;
    ReadObjText(model, kVertices + "vt 0 0\n" + face);
    EXPECT_EQ(PositionTriangles(model), corners);
  }
}

TEST(ReadObj, ReadsTheThreeCornerForms) {
  ObjModel model;
  ReadObjText(model,
              "v 1 0 0\nv 2 0 0\nv 3 0 0\nvt 0.5 0.25\nvt 1 1\nvn 0 0 1\nvn 0 1 0\n"
              "f 1/2 2//2 3/1/1\n");
  const MaterialBatch& batch = model.batches.at("");
  const Floats expected = {1, 0, 0, 1, 1, 0, 0, 0,  2, 0, 0, 0, 0, 0, 1, 0,  3, 0, 0, 0.5, 0.25, 0, 0, 1};
  EXPECT_EQ(batch.attribs, expected);

  // An index never begins after white space inside a corner: "1/ 2" is the
  // position 1, then the position 2.
  ObjModel spaced;
  ReadObjText(spaced, "v 1 0 0\nv 2 0 0\nv 3 0 0\nvt 0.5 0.25\nvt 1 1\nvn 0 0 1\nvn 0 1 0\nf 1/ 2// 3/2/ 2\n");
  const Floats expected_spaced = {1, 0, 0, 0, 0, 0, 0, 0,  2, 0, 0, 0, 0, 0, 0, 0,  3, 0, 0, 1, 1, 0, 0, 0};
  EXPECT_EQ(spaced.batches.at("").attribs, expected_spaced);
  EXPECT_EQ(spaced.batches.at("").indices, (TriangleIndices{0, 1, 2, 0, 2, 1}));
}

TEST(ReadObj, RecordsGroupNamesAndUses) {
  ObjModel model;
  ReadObjText(model,
              "g Wall  Door\n"    // 1: wall, an empty name, door
              "g wall\n"          // 2
              "g \n"              // 3: a group without names
              "g\n"               // 4: not a group line: the group stays 3
              "g a#b\n"           // 5
              "g x \n"            // 6: a trailing white space adds nothing
              "g  \n");           // 7: two white-space characters give one empty name
  const std::multimap<uint64_t, std::string> expected_names = {
      {0, "default"}, {1, "wall"}, {1, ""}, {1, "door"}, {2, "wall"}, {5, "a"}, {6, "x"}, {7, ""}};
  EXPECT_EQ(model.group_names, expected_names);
  const std::map<std::string, int64_t> expected_uses = {{"", 2}, {"a", 1}, {"door", 1}, {"wall", 2}, {"x", 1}};
  EXPECT_EQ(model.group_name_uses, expected_uses);
  EXPECT_EQ(model.current_group, 7u);
}

// Whatever place a line end or cut takes among the bytes of a line (the
// reader looks at several at a time), and whatever bytes stand around it,
// bytes above 127 and those one off the ones sought among them.
TEST(ReadObj, FindsLineEndsAndCutsAnywhereInALine) {
  const std::string kFillers[] = {"a", "\xc3\xa9", "\x80", "\xff", "\x0b", "\x0e", "\"", "$", "\x01"};
  const std::string kStops[] = {"\n", "\r", "\r\n", "#c\n", std::string("\0c\n", 3)};
  for (const std::string& filler : kFillers) {
    for (size_t length = 0; length <= 17; ++length) {
      std::string name;
      while (name.size() < length) name += filler;
      // \x0b is white space, which splits the name; the other fillers are
      // bytes of a name.
      std::multimap<uint64_t, std::string> expected = {{0, "default"}, {2, "b"}};
      size_t from = 0;
      for (size_t at = 0; at <= name.size(); ++at) {
        if (at < name.size() && name[at] != '\x0b') continue;
        if (at < name.size() || from < at) expected.emplace(1, name.substr(from, at - from));
        from = at + 1;
      }
      for (const std::string& stop : kStops) {
        SCOPED_TRACE(testing::Message() << "filler " << int(uint8_t(filler[0])) << ", length " << length
                                        << ", stop " << int(stop[0]));
        ObjModel model;
        ReadObjText(model, "g " + name + stop + "g b\n");
        EXPECT_EQ(model.group_names, expected);
      }
    }
  }
}

TEST(ReadObj, GroupsAndMaterialsCarryOverSeparately) {
  const ScratchFolder folder;
  const std::string mtl_path = folder.File("reader_groups.mtl");
  WriteTextFile(mtl_path, "newmtl a\nnewmtl b\n");
  ObjModel model;
  ReadObjText(model, "mtllib" + mtl_path +  // written together with the path
                         "\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                         "g one\nusemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl a\nf 1 2 3\n"
                         "g\nf 1 2 3\n");  // line 13: not a group line
  const MaterialBatch& a = model.batches.at("a");
  ASSERT_EQ(a.runs.size(), 1u);  // usemtl does not start a group
  EXPECT_EQ(a.runs[0].group, 5u);
  EXPECT_EQ(a.indices.size(), 9u);
  EXPECT_EQ(model.batches.at("b").runs.size(), 1u);
}

// A corner written again after a usemtl line is welded again, into the batch
// that line selects, however few lines apart the two are.
TEST(ReadObj, CornersAfterUsemtlAreWeldedIntoTheNewBatch) {
  ObjModel model;
  ReadObjText(model, "v 0 0 0\nf 1 1 1\nusemtl a\nf 1 1 1\n", true);
  for (const char* name : {"", "a"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(model.batches.at(name).attribs.size(), size_t{kSlots});
    EXPECT_EQ(model.batches.at(name).indices, (TriangleIndices{0, 0, 0}));
  }
}

// A few megabytes, so that blocks are cut into segments parsed side by side:
// attributes between faces, relative and repeated corners, and groups and
// materials that change within segments.
std::string SegmentedModelText(const ScratchFolder& folder) {
  const std::string mtl_path = folder.File("segments.mtl");
  WriteTextFile(mtl_path, "newmtl red\nnewmtl blue\n");
  std::string text = "mtllib " + mtl_path + "\n";
  char line[256];
  int positions = 0;
  for (int row = 0; row < 1500; ++row) {
    for (int x = 0; x < 40; ++x) {
      std::snprintf(line, sizeof line, "v %d.%d %d 0.%d\nvt 0.%d 0.5\nvn 0 %d 1\n", x, row % 7, row, x % 10, x % 9,
                    x % 3);
      text += line;
      ++positions;
    }
    if (row % 50 == 0) text += row % 100 == 0 ? "usemtl red\n" : "usemtl blue\n";
    if (row % 17 == 0) text += "g part" + std::to_string(row % 5) + "\n";
    if (row == 0) continue;
    for (int x = 0; x + 1 < 40; ++x) {
      const int a = positions - 40 + x + 1, b = a + 1, c = a - 40, d = c + 1;
      if (x % 4 == 0)  // relative, quads
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d %d//%d\n", a - positions - 1, a - positions - 1,
                      a - positions - 1, b - positions - 1, b - positions - 1, b - positions - 1, d, c, c);
      else
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b,
                      b, d, d, d, a, a, a, d, d, d, c, c, x % 2 + 1);
      text += line;
    }
  }
  return text;
}

void ExpectSameModel(const ObjModel& one, const ObjModel& many) {
  EXPECT_TRUE(one.positions == many.positions);
  EXPECT_TRUE(one.texcoords == many.texcoords);
  EXPECT_TRUE(one.normals == many.normals);
  EXPECT_EQ(one.group_names, many.group_names);  // keyed by line numbers
  ASSERT_EQ(one.batches.size(), many.batches.size());
  for (const auto& [name, batch] : one.batches) {
    SCOPED_TRACE(name);
    const MaterialBatch& other = many.batches.at(name);
    EXPECT_TRUE(batch.indices == other.indices);
    ASSERT_EQ(batch.attribs.size(), other.attribs.size());
    if (!batch.attribs.empty()) {
      EXPECT_EQ(std::memcmp(batch.attribs.data(), other.attribs.data(), batch.attribs.size() * sizeof(float)), 0);
    }
    ASSERT_EQ(batch.runs.size(), other.runs.size());
    for (size_t r = 0; r < batch.runs.size(); ++r) {
      EXPECT_EQ(batch.runs[r].start, other.runs[r].start);
      EXPECT_EQ(batch.runs[r].group, other.runs[r].group);
      EXPECT_EQ(std::memcmp(&batch.runs[r].bounds, &other.runs[r].bounds, sizeof(AttribBounds)), 0);
    }
  }
}

// One parsing thread and eight give the same model.
TEST(ReadObj, ParsesSegmentsSideBySideAsInOnePass) {
  const ScratchFolder folder;
  const std::string text = SegmentedModelText(folder);
  ASSERT_GT(text.size(), size_t{4} << 20);
  ObjModel one, many;
  ReadObjText(one, text, false, 1);
  ReadObjText(many, text, false, 8);
  ExpectSameModel(one, many);
  EXPECT_GT(one.batches.at("red").runs.size(), 10u);
  EXPECT_GT(one.batches.at("blue").indices.size(), 100000u);
}

// Lone carriage returns (classic Mac OS) end lines as line feeds do, and so
// do carriage returns before line feeds, mixed in any way and wherever the
// reader's blocks and segments cut the file: the model and every line number
// are those of the file with line feeds.
TEST(ReadObj, LoneCarriageReturnsEndLinesAsLineFeedsDo) {
  const ScratchFolder folder;
  const std::string text = SegmentedModelText(folder);
  ObjModel with_line_feeds;
  ReadObjText(with_line_feeds, text, false, 1);
  std::string returns = text;
  std::replace(returns.begin(), returns.end(), '\n', '\r');
  std::string mixed;
  uint32_t state = 7;
  for (const char c : text) {
    if (c != '\n') {
      mixed += c;
      continue;
    }
    state = state * 1103515245u + 12345u;
    const uint32_t kind = (state >> 8) % 3;
    mixed += kind == 0 ? "\n" : kind == 1 ? "\r" : "\r\n";
  }
  for (const std::string* variant : {&returns, &mixed}) {
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << (variant == &returns ? "returns" : "mixed") << ", threads " << threads);
      ObjModel model;
      ReadObjText(model, *variant, false, threads);
      ExpectSameModel(with_line_feeds, model);
    }
  }
}

// A carriage return and a line feed are one line end, also where the first
// block of the input ends between them (after 64 KB); a lone carriage
// return there ends its line.
TEST(ReadObj, LineEndsCutByABlockEndCountOnce) {
  for (const std::string end : {"\n", "\r", "\r\n"}) {
    for (const size_t at : {size_t{65534}, size_t{65535}, size_t{65536}}) {
      SCOPED_TRACE(testing::Message() << "line end of " << end.size() << " at " << at);
      std::string obj = "#" + std::string(at - 1, '-') + end + "g x" + end + "g y" + end;
      ObjModel model;
      ReadObjText(model, obj, false, 3);
      const std::multimap<uint64_t, std::string> expected = {{0, "default"}, {2, "x"}, {3, "y"}};
      EXPECT_EQ(model.group_names, expected);
    }
  }
}

// Every line end and cut at every place among the eight bytes the reader
// looks at together, in lines shorter and longer than those eight, and the
// first block's end (after 64 KB) at each byte of a stretch of such lines:
// the model and its line numbers are those of the same lines with plain line
// feeds and no cuts.
TEST(ReadObj, FindsLineEndsAndCutsWhereverWordsAndBlocksEnd) {
  const std::string kEnds[] = {"\n", "\r", "\r\n", "#\n", " # c\r", "#\r\n", std::string("\0#\n", 3), "##\r"};
  std::string lines, reference = "#\n";
  int n = 0;
  for (size_t pad = 0; pad < 16; ++pad) {
    for (const std::string& end : kEnds) {
      const int kind = (n + n / 8) % 4;  // each end after each kind of line
      const std::string text = kind == 0 ? "" : kind == 1 ? "g n" + std::to_string(n) : "v " + std::to_string(n) + " 0 1";
      lines += std::string(pad, ' ') + text + end;
      reference += text + "\n";
      ++n;
    }
  }
  lines += "v 7 8 9";  // the last line needs no end
  reference += "v 7 8 9\n";
  ObjModel expected;
  ReadObjText(expected, reference, false, 1);
  ASSERT_EQ(expected.positions.size(), 3u * (n / 2 + 1));
  for (size_t shift = 0; shift < 96; ++shift) {
    SCOPED_TRACE(testing::Message() << "shift " << shift);
    ObjModel model;
    ReadObjText(model, "#" + std::string((size_t{64} << 10) - 400 + shift, '-') + "\n" + lines, false, 1);
    ExpectSameModel(expected, model);
  }
}

// Line numbers deep in a large file, counted here from the line feeds of the
// text: the reader takes the file in blocks that grow from 64 KB to 1 MB,
// carries a cut line over to the next block and parses each block in
// segments side by side, and every line number must come out as one count of
// line feeds from the start. A warning lies in every segment, the first of a
// once-a-run warning, a line longer than a block and the error all lie
// beyond 1 MB.
TEST(ReadObjDeathTest, NamesLinesDeepInALargeFile) {
  std::string obj;
  std::vector<std::pair<size_t, std::string>> messages;  // where a line that is reported starts, and its message
  uint32_t state = 1;
  const auto random = [&state](uint32_t range) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % range;
  };
  int vertices = 0;
  size_t next_warning = 1000;
  bool once_given = false, long_line_written = false;
  while (obj.size() < (size_t{4} << 20)) {
    const uint32_t kind = random(8);
    if (kind == 0)
      obj += "# " + std::string(random(300), '#') + "\n";
    else if (kind == 1)
      obj += random(2) ? "\n" : "\r\n";
    else if (kind == 2 && vertices >= 3)
      obj += "f " + std::to_string(1 + random(uint32_t(vertices))) + " -1 -2\n";
    else
      obj += "v " + std::to_string(random(1000)) + " " + std::to_string(++vertices) + " 0\n";
    if (obj.size() < next_warning) continue;
    messages.emplace_back(obj.size(), "WARNING: point unsupported");
    obj += "p 1\n";
    next_warning += 20000 + random(40000);
    if (obj.size() > (size_t{5} << 18)) {
      if (!once_given) messages.emplace_back(obj.size(), "WARNING: s ignored");
      obj += "s off\n";  // only the first is reported
      once_given = true;
    }
    if (obj.size() > (size_t{3} << 19) && !long_line_written) {
      obj += "# " + std::string(size_t{5} << 18, '#') + "\n";
      long_line_written = true;
    }
  }
  messages.emplace_back(obj.size(), "ERROR: bad position");
  obj += "v 1\n";
  ASSERT_GT(messages.front().first, 0u);
  ASSERT_GT(messages.size(), 50u);

  std::string expected = "^";
  size_t line = 1, counted = 0;
  for (const auto& [start, message] : messages) {
    line += size_t(std::count(obj.begin() + std::ptrdiff_t(counted), obj.begin() + std::ptrdiff_t(start), '\n'));
    counted = start;
    expected += message + " at line " + std::to_string(line) + "\n";
  }
  expected += "$";
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    EXPECT_EXIT(
        {
          ObjModel model;
          ReadObjText(model, obj, false, threads);
        },
        testing::ExitedWithCode(255), expected);
  }
}

}  // namespace
