/*
 * Checks how a compressed model is divided into batch files, how those files are named, and what
 * the script says about them. Most tests pass OBJ text through Compress, which keeps the batch
 * files in a map and captures the script through a temporary file. They then decode a file or hash
 * its leading characters again to compare with the name it was given. The last test only reads a
 * model and asks for its group names.
 */
#include "compressor/batch_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compressor/compress.h"
#include "mesh/hash.h"
#include "tests/test_util.h"

using namespace mesh;
using namespace compressor;

namespace {

struct MemoryFiles : BatchFileSink {
  std::map<std::string, std::string> files;
  // One entry per Write, in call order, so a name written twice shows here though the map keeps
  // just the later bytes.
  std::vector<std::string> order;
  void Write(const std::string& name, const mesh::Utf8Bytes& bytes) override {
    files[name] = std::string(bytes.begin(), bytes.end());
    order.push_back(name);
  }
};

struct Compressed {
  std::string script;
  MemoryFiles files;
};

// Reads the OBJ text and compresses it in memory, compact layout.
void Compress(const std::string& obj, Compressed& result, const std::string& suffix = "out", bool white = true) {
  ObjModel model;
  ReadObjText(model, obj, white);
  FILE* file = std::tmpfile();
  ScriptContent content;
  CompressModel(model, "m.obj", suffix, result.files, content);
  PrintScript(Script{file, ScriptLayout::kCompact}, "m.obj", model.materials, content);
  // The script was written from the start of the file, so the position is its length. It must be
  // taken before the rewind.
  result.script.resize(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(result.script.data(), 1, result.script.size(), file), result.script.size());
  std::fclose(file);
}

// The first `characters` characters of UTF-8 text.
std::string Utf8Prefix(const std::string& utf8, size_t characters) {
  size_t i = 0;
  for (; characters > 0 && i < utf8.size(); --characters) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    // The lead byte gives the length of the sequence, up to three bytes: 0x41 steps 1, 0xC8 steps
    // 2, 0xE1 steps 3.
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
  }
  return utf8.substr(0, i);
}

std::string After(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  // A missing marker yields text that names it, so the comparison fails readably.
  return at == std::string::npos ? "<" + marker + " missing>" : text.substr(at + marker.size());
}

TEST(BatchFile, OneRunInOneChunk) {
  Compressed out;
  Compress("v 0 0 0\nv 2 0 0\nv 0 1 0\nv 2 1 1\nf 1 2 3 4\n", out);
  ASSERT_EQ(out.files.files.size(), 1u);
  const std::string& name = out.files.order[0];
  EXPECT_EQ(After(out.script, "urls:{"),
            "'" + name + "':[{material:'',attribRange:[0,4],indexRange:[32,2],bboxes:38,names:['default'],"
            "lengths:[6]}]}};");
  const std::vector<uint16_t> values = DecodeValues(out.files.files[name]);
  // 4 vertices of 8 values make 32, two triangles add 6 indices and the box 6. The shorter axes
  // are half the longest, so 16383 / 2 is stored as 8191.
  ASSERT_EQ(values.size(), 44u);
  // The box of the run, which is the whole model: 16383 on the longest axis.
  EXPECT_EQ(std::vector<uint16_t>(values.begin() + 38, values.end()),
            (std::vector<uint16_t>{0, 0, 0, 16383, 8191, 8191}));
  // The name is the hash of the streams, before the box.
  char digits[9];
  const std::string& file = out.files.files[name];
  const size_t streams_bytes = Utf8Prefix(file, 38).size();
  HexDigits8(HashBytes(reinterpret_cast<const uint8_t*>(file.data()), streams_bytes, 0), digits);
  EXPECT_EQ(name, std::string(digits) + ".out");
}

TEST(BatchFile, BatchesWithTheSameStreamsGetDistinctNames) {
  Compressed out;
  Compress("v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl c\nf 1 2 3\n", out);
  ASSERT_EQ(out.files.order.size(), 3u);
  const std::string& file = out.files.files[out.files.order[0]];
  const size_t streams_bytes = Utf8Prefix(file, 24 + 3).size();
  // Equal streams hash alike under one seed, so the batches take seeds 0, 1 and 2 in writing
  // order.
  for (uint32_t seed = 0; seed < 3; ++seed) {
    char digits[9];
    HexDigits8(HashBytes(reinterpret_cast<const uint8_t*>(file.data()), streams_bytes, seed), digits);
    EXPECT_EQ(out.files.order[seed], std::string(digits) + ".out");
    EXPECT_EQ(out.files.files[out.files.order[seed]], file);
  }
}

TEST(BatchFile, LastBatchWithoutTrianglesKeepsTheComma) {
  const ScratchFolder folder;
  const std::string mtl = folder.File("batch_comma.mtl");
  WriteTextFile(mtl, "newmtl a\nnewmtl z\n");
  Compressed out;
  Compress("mtllib " + mtl + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n", out);
  // Material z is listed but has no faces, so the comma after a's entry is followed directly by
  // the closing braces.
  EXPECT_EQ(out.script.substr(out.script.size() - 7), "]}],}};");
}

TEST(GroupName, TakesTheLeastUsedNameFirstOnTies) {
  ObjModel model;
  ReadObjText(model, "g a b\ng b c\ng c a\ng b\ng default\n");
  // Index 0 is the group in force before the first g line.
  EXPECT_EQ(GroupName(model, 0), "default");
  EXPECT_EQ(GroupName(model, 1), "a");  // a 2, b 3
  EXPECT_EQ(GroupName(model, 2), "c");  // b 3, c 2
  EXPECT_EQ(GroupName(model, 3), "c");  // c 2, a 2: the first
  EXPECT_EQ(GroupName(model, 4), "b");
}

}  // namespace
