#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/model.h"
#include "tests/test_util.h"

using namespace mesh;

namespace {

// Positions 1..4 at x = 1..4, texcoords 1..2, normals 1..2.
const char kAttributes[] =
    "v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nvt 0.5 0.5\nvt 0.25 1\nvn 0 0 1\nvn 1 0 0\n";

const MaterialBatch& Read(ObjModel& model, const std::string& faces) {
  ReadObjText(model, kAttributes + faces);
  return model.batches.at("");
}

TEST(Welding, WeldsEqualTriplesOnly) {
  struct Case {
    const char* faces;
    TriangleIndices indices;
    int32_t vertex_count;
  };
  const Case kCases[] = {
      {"f 1 1 1\n", {0, 0, 0}, 1},
      {"f 1/1/1 2/1/1 3/1/1\nf 1/1/1 3/1/1 4/1/1\n", {0, 1, 2, 0, 2, 3}, 4},
      {"f 1//1 2//1 3//1\nf 1//2 3//1 4//1\nf 1//1 2//1 4//1\n", {0, 1, 2, 3, 2, 4, 0, 1, 4}, 5},
      {"f 1/1 2 3\nf 1 2 3\n", {0, 1, 2, 3, 1, 2}, 4},  // with and without a texcoord
      {"f 1 2\nf 2 1 3\n", {0, 1, 2}, 3},                // a face too short welds nothing
      {"f 1 2 1 3\n", {0, 1, 0, 0, 0, 2}, 3},            // a corner repeated within a face
      // The same relative text names other positions once more are read.
      {"f -3 -2 -1\nv 5 0 0\nf -3 -2 -1\nf 3 4 5\n", {0, 1, 2, 1, 2, 3, 1, 2, 3}, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.faces);
    ObjModel model;
    const MaterialBatch& batch = Read(model, c.faces);
    EXPECT_EQ(batch.indices, c.indices);
    EXPECT_EQ(batch.attribs.size(), 8 * size_t(c.vertex_count));
  }
}

TEST(Welding, APositionOfSeveralPairsKeepsAVertexForEach) {
  // Position 1 with normal 1, then with normal 2, then both again: each pair
  // finds its first vertex, and positions of one pair keep theirs.
  ObjModel model;
  const MaterialBatch& batch = Read(model, "f 1//1 2//1 3//1\nf 1//2 3//1 4//1\nf 1//1 1//2 2//1\nf 4//2 1//2 1//1\n");
  EXPECT_EQ(batch.indices, (TriangleIndices{0, 1, 2, 3, 2, 4, 0, 3, 1, 5, 3, 0}));
}

TEST(Welding, FillsAbsentAttributesWithZeros) {
  ObjModel model;
  const MaterialBatch& batch = Read(model, "f 2/2/2 3 4/1\n");
  const FloatAttribs expected = {2, 0, 0, 0.25, 1, 1, 0, 0,  3, 0, 0, 0, 0, 0, 0, 0,  4, 0, 0, 0.5, 0.5, 0, 0, 0};
  EXPECT_EQ(batch.attribs, expected);
}

TEST(Welding, EachBatchHasItsOwnVertices) {
  const ScratchFolder folder;
  const std::string mtl_path = folder.File("weld_batches.mtl");
  WriteTextFile(mtl_path, "newmtl a\n");
  ObjModel model;
  ReadObjText(model, std::string(kAttributes) + "mtllib " + mtl_path + "\nf 2 3 4\nusemtl a\nf 2 3 4\n");
  EXPECT_EQ(model.batches.at("").indices, (TriangleIndices{0, 1, 2}));
  EXPECT_EQ(model.batches.at("a").indices, (TriangleIndices{0, 1, 2}));
}

TEST(Welding, BatchesWeldTheSamePositionsApart) {
  // Positions that one batch used first, then another, alternately.
  const ScratchFolder folder;
  const std::string mtl_path = folder.File("weld_shared.mtl");
  WriteTextFile(mtl_path, "newmtl a\n");
  ObjModel model;
  ReadObjText(model, std::string(kAttributes) + "mtllib " + mtl_path +
                         "\nusemtl a\nf 1//1 2//1 3//1\nusemtl\nf 1//2 2//1 3//1\nf 1//1 2//1 4//1\n"
                         "usemtl a\nf 1//2 2//1 3//1\nf 4 3 2\n");
  EXPECT_EQ(model.batches.at("a").indices, (TriangleIndices{0, 1, 2, 3, 1, 2, 4, 5, 6}));
  EXPECT_EQ(model.batches.at("").indices, (TriangleIndices{0, 1, 2, 3, 1, 4}));
  // Each batch finds its own vertices again, whichever batch a position's
  // slot went to first.
  ObjModel again;
  ReadObjText(again, std::string(kAttributes) + "mtllib " + mtl_path +
                         "\nusemtl a\nf 1//1 2//1 3//1\nusemtl\nf 1//2 2//1 3//1\nf 1//1 2//1 4//1\n"
                         "usemtl a\nf 1//2 2//1 3//1\nf 4 3 2\nusemtl\nf 1//1 1//2 4//1\nusemtl a\nf 4 1//2 1//1\n");
  EXPECT_EQ(again.batches.at("").indices, (TriangleIndices{0, 1, 2, 3, 1, 4, 3, 0, 4}));
  EXPECT_EQ(again.batches.at("a").indices, (TriangleIndices{0, 1, 2, 3, 1, 2, 4, 5, 6, 4, 3, 0}));
}

// A position's slot belongs to the batch that used it first; every later
// batch finds its own vertex of that position apart from each other's and
// from its other positions'.
TEST(Welding, LaterBatchesKeepTheirOwnVerticesOfAPosition) {
  ObjModel model;
  ReadObjText(model, "v 0 0 0\nv 1 0 0\nf 1 2 2\nusemtl a\nf 1 2 2\nusemtl b\nf 2 1 1\n", true);
  for (const char* name : {"", "a", "b"}) {
    SCOPED_TRACE(name);
    const MaterialBatch& batch = model.batches.at(name);
    EXPECT_EQ(batch.attribs.size(), 2u * kSlots);
    EXPECT_EQ(batch.indices, (TriangleIndices{0, 1, 1}));
  }
  EXPECT_EQ(model.batches.at("b").attribs[0], 1.0f);  // b used position 2 first
}

// A later batch's vertex of a position is found by the whole batch number
// and the whole position number: positions 1 and 65537, used first by
// different batches and then by the others, never take each other's vertex,
// as a key that kept 16 bits of either, or both in one 32-bit word, would.
TEST(Welding, LaterBatchesTellPositionsBeyondSixteenBitsApart) {
  std::string obj;
  for (int i = 0; i <= 65536; ++i) obj += "v " + std::to_string(i) + " 0 0\n";
  obj += "usemtl a\nf 1 1 1\nusemtl b\nf 65537 65537 65537\nf 1 1 1\n"
         "usemtl a\nf 65537 65537 65537\nusemtl c\nf 1 65537 65537\n";
  ObjModel model;
  ReadObjText(model, obj, true);
  struct Case {
    const char* name;
    std::vector<float> x;  // of the batch's vertices
    TriangleIndices indices;
  };
  const Case kCases[] = {
      {"a", {0, 65536}, {0, 0, 0, 1, 1, 1}},
      {"b", {65536, 0}, {0, 0, 0, 1, 1, 1}},
      {"c", {0, 65536}, {0, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const MaterialBatch& batch = model.batches.at(c.name);
    ASSERT_EQ(batch.attribs.size(), kSlots * c.x.size());
    for (size_t v = 0; v < c.x.size(); ++v) EXPECT_EQ(batch.attribs[kSlots * v], c.x[v]);
    EXPECT_EQ(batch.indices, c.indices);
  }
}

TEST(Welding, OpensARunWhenTheGroupChanges) {
  const ScratchFolder folder;
  const std::string mtl_path = folder.File("weld_runs.mtl");
  WriteTextFile(mtl_path, "newmtl m\n");
  ObjModel model;
  ReadObjText(model, std::string(kAttributes) + "mtllib " + mtl_path +
                         "\ng a\nf 1 2 3\ng b\nf 3 4 1\ng a\nf 1 2 4/1\n"      // lines 10-15
                         "usemtl m\ng a\nf 1 2 3\nusemtl\nf 1 2 3\nusemtl m\nf 2 3 4\n");  // 16-22
  const MaterialBatch& batch = model.batches.at("");
  ASSERT_EQ(batch.runs.size(), 4u);
  EXPECT_EQ(batch.runs[3].group, 17u);
  EXPECT_EQ(batch.runs[0].start, 0u);
  EXPECT_EQ(batch.runs[0].group, 10u);
  EXPECT_EQ(batch.runs[1].start, 3u);
  EXPECT_EQ(batch.runs[1].group, 12u);
  EXPECT_EQ(batch.runs[2].start, 6u);
  EXPECT_EQ(batch.runs[2].group, 14u);
  // The third run reuses earlier vertices but for vertex 4 (position 4 with a
  // texcoord): its bounds take that vertex alone.
  EXPECT_EQ(batch.runs[2].bounds.min[0], 4.0f);
  EXPECT_EQ(batch.runs[2].bounds.max[0], 4.0f);
  EXPECT_EQ(batch.runs[2].bounds.max[3], 0.5f);
  EXPECT_EQ(batch.runs[1].bounds.min[0], 4.0f);
  EXPECT_EQ(batch.runs[0].bounds.max[0], 3.0f);
  // Triangles of group a in batch m come in two pieces with the empty batch's
  // between them, but make one run.
  const MaterialBatch& m = model.batches.at("m");
  ASSERT_EQ(m.runs.size(), 1u);
  EXPECT_EQ(m.indices.size(), 6u);
}

TEST(Welding, RunOfReusedVerticesKeepsItsStartingBounds) {
  ObjModel model;
  const MaterialBatch& batch = Read(model, "g a\nf 1 2 3\ng b\nf 3 2 1\n");
  ASSERT_EQ(batch.runs.size(), 2u);
  const GroupRun& run = batch.runs[1];
  for (int s = 0; s < kSlots; ++s) {
    EXPECT_EQ(run.bounds.min[s], kLargestFloat);
    EXPECT_EQ(run.bounds.max[s], -kLargestFloat);
  }
}

TEST(Welding, NonFiniteCoordinatesWidenNoBound) {
  ObjModel model;
  ReadObjText(model, "v nan 1 2\nv 3 inf 5\nv 6 7 -inf\nf 1 2 3\n");
  const AttribBounds& bounds = model.batches.at("").runs[0].bounds;
  EXPECT_EQ(bounds.min[0], 3.0f);
  EXPECT_EQ(bounds.max[0], 6.0f);
  EXPECT_EQ(bounds.min[1], 1.0f);
  EXPECT_EQ(bounds.max[1], 7.0f);
  EXPECT_EQ(bounds.min[2], 2.0f);
  EXPECT_EQ(bounds.max[2], 5.0f);
}

}  // namespace
