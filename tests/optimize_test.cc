#include "mesh/optimizer/optimize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "mesh/optimizer/hub_steps.h"
#include "mesh/optimizer/internal.h"
#include "mesh/optimizer/state.h"
#include "tests/crowded_shapes.h"
#include "tests/reference_optimizer.h"

using namespace mesh;

namespace {

// Vertex v carries v in its first slot and the slot numbers in the others,
// so a chunk's values show which batch vertices it holds and in which order.
QuantAttribs NumberedAttribs(size_t vertex_count) {
  QuantAttribs attribs;
  for (size_t v = 0; v < vertex_count; ++v)
    for (int s = 0; s < kSlots; ++s) attribs.push_back(static_cast<uint16_t>(s == 0 ? v : size_t(s)));
  return attribs;
}

std::vector<int> ChunkVertices(const MeshChunk& chunk) {
  std::vector<int> vertices;
  for (size_t i = 0; i < chunk.attribs.size(); i += kSlots) vertices.push_back(chunk.attribs[i]);
  return vertices;
}

// Runs the optimiser over consecutive groups of `indices`, each given by its
// index count; groups of `parallel_lists_from` corners or more build their
// lists side by side.
ChunkList Optimize(const QuantAttribs& attribs, const TriangleIndices& indices,
                                const std::vector<size_t>& group_sizes,
                                size_t parallel_lists_from = VertexCacheOptimizer().parallel_lists_from) {
  VertexCacheOptimizer optimizer = InitOptimizer(attribs);
  optimizer.parallel_lists_from = parallel_lists_from;
  ChunkList chunks;
  size_t start = 0;
  for (const size_t size : group_sizes) {
    OptimizeGroup(optimizer, indices, start, size, chunks);
    start += size;
  }
  return chunks;
}

ChunkList ReferenceOptimize(const QuantAttribs& attribs, const TriangleIndices& indices,
                                         const std::vector<size_t>& group_sizes, long* full_scans = nullptr) {
  ReferenceOptimizer optimizer = ReferenceInit(attribs);
  ChunkList chunks;
  size_t start = 0;
  for (const size_t size : group_sizes) {
    ReferenceOptimizeGroup(optimizer, indices, start, size, chunks);
    start += size;
  }
  if (full_scans != nullptr) *full_scans = optimizer.full_scans;
  return chunks;
}

// x87 arithmetic keeps sums in extended precision wherever the compiler holds
// them in registers, so two pieces of code, even the optimiser and its
// literal transcription, may break a near-tie of scores differently there.
#if defined(__i386__) && !defined(__SSE2_MATH__)
constexpr bool kExtendedPrecision = true;
#else
constexpr bool kExtendedPrecision = false;
#endif

// The triangles of a list of chunks as batch vertex numbers (from the
// vertices' first values), sorted.
std::vector<std::array<int32_t, 3>> EmittedTriangles(const ChunkList& chunks) {
  std::vector<std::array<int32_t, 3>> triangles;
  EXPECT_TRUE(ChunkTriangles(chunks, triangles));
  std::sort(triangles.begin(), triangles.end());
  return triangles;
}

// The same chunks as the literal algorithm gives; with extended precision, the
// same triangles in well-formed chunks.
void ExpectLikeTheLiteralAlgorithm(const ChunkList& chunks, const ChunkList& expected);

void ExpectSameChunks(const ChunkList& chunks, const ChunkList& expected) {
  ASSERT_EQ(chunks.size(), expected.size());
  for (size_t k = 0; k < chunks.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(chunks[k].attribs == expected[k].attribs);
    EXPECT_TRUE(chunks[k].indices == expected[k].indices);
  }
}

void ExpectLikeTheLiteralAlgorithm(const ChunkList& chunks, const ChunkList& expected) {
  if (kExtendedPrecision)
    EXPECT_TRUE(EmittedTriangles(chunks) == EmittedTriangles(expected));
  else
    ExpectSameChunks(chunks, expected);
}

// The score of a vertex with `valence` triangles left at `cache_position`,
// from the optimiser's two parts.
float ScoreVertex(uint32_t valence, int32_t cache_position) {
  if (valence == 0) return -1.0f;
  return CachePart(cache_position) + ValencePart(valence);
}

TEST(ScoreVertex, MixesCachePositionAndValence) {
  struct Case {
    uint32_t valence;
    int32_t position;
    float score;
  };
  // Cache parts 0.75 (slots 0-2), 1 (3), 0.9487 (4), 0.8984 (5), 0.6607 (10),
  // 0.2662 (20), 0.0064 (31), 0 outside; valence parts 2, 1.4142, 1.1547, 1,
  // 0.8165 for 1, 2, 3, 4, 6 triangles.
  const Case kCases[] = {
      {1, 0, 2.75f},      {1, 2, 2.75f},      {1, 3, 3.0f},       {2, 4, 2.3629f},    {3, 5, 2.0531f},
      {4, 10, 1.6607f},   {6, 20, 1.0827f},   {1, 31, 2.0064f},   {1, 32, 2.0f},      {4, 32, 1.0f},
      {0, 0, -1.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.valence << " at " << c.position);
    EXPECT_NEAR(ScoreVertex(c.valence, c.position), c.score, 1e-4);
  }
  EXPECT_EQ(ScoreVertex(1, 3), 3.0f);
  EXPECT_EQ(ScoreVertex(4, 32), 1.0f);
}

TEST(OptimizeGroup, OrdersTrianglesForTheCache) {
  struct Case {
    TriangleIndices indices;
    std::vector<size_t> groups;
    ChunkIndices chunk_indices;
    std::vector<int> chunk_vertices;
  };
  const Case kCases[] = {
      // Both triangles tie at the start: the first one found wins.
      {{0, 1, 2, 0, 2, 3}, {6}, {0, 1, 2, 0, 2, 3}, {0, 1, 2, 3}},
      {{0, 4, 5, 0, 1, 2, 0, 2, 3, 0, 3, 4}, {12}, {0, 1, 2, 0, 3, 1, 0, 4, 3, 0, 5, 4}, {0, 4, 5, 3, 2, 1}},
      // A vertex of two groups is numbered, and copied, once per group.
      {{0, 1, 2, 0, 2, 3}, {3, 3}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 0, 2, 3}},
      // A degenerate triangle uses its vertex twice.
      {{5, 5, 6}, {3}, {0, 0, 1}, {5, 6}},
      // An empty group still opens the first chunk.
      {{}, {0}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.indices));
    const QuantAttribs attribs = NumberedAttribs(7);
    const ChunkList chunks = Optimize(attribs, c.indices, c.groups);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].indices, c.chunk_indices);
    EXPECT_EQ(ChunkVertices(chunks[0]), c.chunk_vertices);
    ExpectSameChunks(chunks, ReferenceOptimize(attribs, c.indices, c.groups));
  }
}

// An n x n grid of quads, two triangles each, over (n + 1)^2 vertices.
TriangleIndices Grid(int n) {
  TriangleIndices indices;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
      indices.insert(indices.end(), {a, b, c, a, c, d});
    }
  return indices;
}

TEST(OptimizeGroup, CutsChunksBeforeVertexNumbersRunOut) {
  const int n = 250;  // 63001 vertices
  const TriangleIndices indices = Grid(n);
  const QuantAttribs attribs = NumberedAttribs(size_t(n + 1) * size_t(n + 1));
  const ChunkList chunks = Optimize(attribs, indices, {indices.size()});
  ASSERT_EQ(chunks.size(), 2u);

  // The triangle that takes next_index past 55293 ends the first chunk.
  const size_t first_vertices = chunks[0].attribs.size() / kSlots;
  EXPECT_GE(first_vertices, 55294u);
  EXPECT_LE(first_vertices, 55296u);
  size_t triangles = 0;
  std::vector<int> uses(attribs.size() / kSlots, 0);
  for (const MeshChunk& chunk : chunks) {
    // First-use order: an index is at most the highest number so far plus one.
    uint16_t next = 0;
    for (const uint16_t index : chunk.indices) {
      ASSERT_LE(index, next);
      if (index == next) ++next;
    }
    EXPECT_EQ(next, chunk.attribs.size() / kSlots);
    for (const uint16_t index : chunk.indices) ++uses[chunk.attribs[kSlots * size_t(index)]];
    triangles += chunk.indices.size() / 3;
  }
  EXPECT_EQ(triangles, indices.size() / 3);
  // Every corner of the batch is emitted once; vertices at the cut are copied
  // again into the second chunk.
  std::vector<int> expected_uses(uses.size(), 0);
  for (const int32_t v : indices) ++expected_uses[size_t(v)];
  EXPECT_EQ(uses, expected_uses);
  EXPECT_EQ(chunks[1].indices[0], 0);
  EXPECT_GT(chunks[0].attribs.size() / kSlots + chunks[1].attribs.size() / kSlots, attribs.size() / kSlots);
  ExpectLikeTheLiteralAlgorithm(chunks, ReferenceOptimize(attribs, indices, {indices.size()}));
}

// A strip of `triangles` triangles over vertices 0 to triangles + 1, from
// `first` on, each triangle wound as the one before.
TriangleIndices Strip(int32_t triangles, int32_t first = 0) {
  TriangleIndices indices;
  for (int32_t t = 0; t < triangles; ++t)
    indices.insert(indices.end(), {first + t, first + t + 1 + t % 2, first + t + 2 - t % 2});
  return indices;
}

// The search over all live triangles must hear of a vertex that left the
// cache with triangles: it lost triangles while in the cache, or gained a
// cache part, so its triangles score more than when that search last saw
// them.
TEST(OptimizeGroup, HearsOfVerticesThatLeftTheCacheWithTriangles) {
  struct Case {
    const char* what;
    TriangleIndices indices;
    size_t at;  // the triangle that would come later if the search did not hear
    std::array<int32_t, 3> triangle;
  };
  // A strip of 34 triangles takes strip vertex 3, which also has a closed fan
  // of three triangles, through the cache and out behind it. At the strip's
  // end the fan goes next, before a closed fan of four triangles, which would
  // win over the fan's scores from before the strip.
  TriangleIndices behind = Strip(34);
  behind.insert(behind.end(), {3, 36, 37, 3, 37, 38, 3, 38, 36, 39, 40, 41, 39, 41, 42, 39, 42, 43, 39, 43, 40});
  // A strip of 55292 vertices and (2 1 0), in the numbers below, fill a
  // chunk. The next begins with (2 2 4) and (4 3 1), whose 1 is recorded in
  // slot 1 from before the cut: writing it to the front pushes 4 out of slot
  // 1, with the triangle (4 7 4) left, which then goes before (7 9 9).
  const int32_t kBase = 55292;
  TriangleIndices cut = Strip(kBase - 2);
  for (const int32_t v : {2, 1, 0, 7, 9, 9, 5, 5, 3, 4, 3, 1, 4, 7, 4, 2, 2, 4}) cut.push_back(kBase + v);
  const Case kCases[] = {
      {"behind the cache", behind, 34, {3, 36, 37}},
      {"out of a slot that a record from before a chunk names", cut, size_t(kBase) + 2,
       {kBase + 4, kBase + 7, kBase + 4}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const int32_t vertex_count = *std::max_element(c.indices.begin(), c.indices.end()) + 1;
    const QuantAttribs attribs = NumberedAttribs(size_t(vertex_count));
    const ChunkList chunks = Optimize(attribs, c.indices, {c.indices.size()});
    std::vector<std::array<int32_t, 3>> emitted;
    ASSERT_TRUE(ChunkTriangles(chunks, emitted));
    ASSERT_EQ(emitted.size(), c.indices.size() / 3);
    EXPECT_EQ(emitted[c.at], c.triangle);
    ExpectLikeTheLiteralAlgorithm(chunks, ReferenceOptimize(attribs, c.indices, {c.indices.size()}));
  }
}

// Large groups build their lists on several threads; the chunks are those of
// one thread. The grid's triangles are shuffled, with fans around hubs,
// degenerate triangles and crowded shapes among them, in groups of which one
// is small.
TEST(OptimizeGroup, ListsBuiltSideBySideGiveTheSameChunks) {
  const int n = 300;
  TriangleIndices grid = Grid(n);
  std::vector<std::array<int32_t, 3>> triangles;
  for (size_t i = 0; i < grid.size(); i += 3) triangles.push_back({grid[i], grid[i + 1], grid[i + 2]});
  for (int32_t t = 0; t < 3000; ++t) triangles.push_back({7, t % 2000 + 100, t % 2000 + 101});  // a hub
  for (int32_t t = 0; t < 500; ++t) triangles.push_back({t * 3, t * 3, t * 3 + 1});
  int32_t base = 30000;
  for (const CrowdedShape shape : kCrowdedShapes) {
    const TriangleIndices crowded = CrowdedTriangles(shape, 3000, 40);
    for (size_t i = 0; i < crowded.size(); i += 3)
      triangles.push_back({base + crowded[i], base + crowded[i + 1], base + crowded[i + 2]});
    base += 4000;
  }
  std::mt19937 random(9);
  std::shuffle(triangles.begin(), triangles.end(), random);
  TriangleIndices indices;
  for (const auto& triangle : triangles) indices.insert(indices.end(), triangle.begin(), triangle.end());
  const QuantAttribs attribs = NumberedAttribs(size_t(n + 1) * size_t(n + 1));
  const std::vector<size_t> groups = {indices.size() - 3 * 900, 3 * 900};
  const ChunkList one_thread = Optimize(attribs, indices, groups, size_t(-1));
  EXPECT_GE(one_thread.size(), 2u);
  ExpectSameChunks(Optimize(attribs, indices, groups, 1), one_thread);
}

// Random groups over a shared pool of vertices: triangles near each other,
// some degenerate, vertices shared between groups, and enough vertex numbers
// over all groups that chunks are cut in the middle of groups.
TEST(OptimizeGroup, MatchesTheLiteralAlgorithm) {
  std::mt19937 random(7);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int vertex_count = 3000;
    TriangleIndices indices;
    std::vector<size_t> groups;
    const int group_count = round < 3 ? 4 : 150;
    for (int g = 0; g < group_count; ++g) {
      const int triangles = std::uniform_int_distribution<int>(0, round < 3 ? 3000 : 2400)(random);
      const int base = std::uniform_int_distribution<int>(0, vertex_count - 1)(random);
      for (int t = 0; t < triangles; ++t) {
        const int centre = (base + t / 2) % vertex_count;
        for (int c = 0; c < 3; ++c) {
          const int spread = std::uniform_int_distribution<int>(-6, 6)(random);
          indices.push_back((centre + spread + vertex_count) % vertex_count);
        }
      }
      groups.push_back(3 * size_t(triangles));
    }
    const QuantAttribs attribs = NumberedAttribs(vertex_count);
    const ChunkList chunks = Optimize(attribs, indices, groups);
    if (round >= 3) {
      EXPECT_GE(chunks.size(), 2u);
    }
    ExpectLikeTheLiteralAlgorithm(chunks, ReferenceOptimize(attribs, indices, groups));
  }
}

// Vertices of many triangles: fans, poles, repeated triangles and hubs that
// share triangles, in groups that cut chunks.
TEST(OptimizeGroup, MatchesTheLiteralAlgorithmAroundHubs) {
  std::mt19937 random(11);
  const int vertex_count = 4000;
  const QuantAttribs attribs = NumberedAttribs(vertex_count);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TriangleIndices indices;
    std::vector<size_t> groups;
    const int group_count = round < 4 ? 3 : 40;
    for (int g = 0; g < group_count; ++g) {
      const size_t before = indices.size();
      const int hub = std::uniform_int_distribution<int>(0, 20)(random);
      const int other_hub = std::uniform_int_distribution<int>(0, 20)(random);
      const int triangles = std::uniform_int_distribution<int>(50, round < 4 ? 4000 : 1500)(random);
      for (int t = 0; t < triangles; ++t) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        const int a = std::uniform_int_distribution<int>(21, vertex_count - 2)(random);
        const int rim = 21 + (t + g * 97) % (vertex_count - 23);
        if (kind < 4) {
          indices.insert(indices.end(), {hub, rim, rim + 1});  // a fan
        } else if (kind < 5) {
          indices.insert(indices.end(), {rim, other_hub, hub});  // two hubs share it
        } else if (kind < 6) {
          indices.insert(indices.end(), {hub, hub, a});  // degenerate at the hub
        } else if (kind < 7) {
          indices.insert(indices.end(), {other_hub, rim, other_hub});
        } else {
          indices.insert(indices.end(), {a, a + 1, rim});
        }
      }
      groups.push_back(indices.size() - before);
    }
    ExpectLikeTheLiteralAlgorithm(Optimize(attribs, indices, groups), ReferenceOptimize(attribs, indices, groups));
  }
  // One long fan and the same triangle over and over.
  TriangleIndices fan;
  for (int32_t t = 1; t < 3000; ++t) fan.insert(fan.end(), {0, t, t + 1});
  ExpectLikeTheLiteralAlgorithm(Optimize(attribs, fan, {fan.size()}), ReferenceOptimize(attribs, fan, {fan.size()}));
  TriangleIndices repeated;
  for (int t = 0; t < 2000; ++t) repeated.insert(repeated.end(), {1, t % 2 ? 2 : 3, t % 2 ? 3 : 2});
  ExpectLikeTheLiteralAlgorithm(Optimize(attribs, repeated, {repeated.size()}),
                                ReferenceOptimize(attribs, repeated, {repeated.size()}));
}

// Many triangles over a few vertices: each crowded shape alone; a ring small
// enough that its vertices are hubs too; then all shapes in groups of one
// batch, over the same first vertices, and all of them in one group.
TEST(OptimizeGroup, MatchesTheLiteralAlgorithmOnCrowdedShapes) {
  const QuantAttribs attribs = NumberedAttribs(4000);
  for (const CrowdedShape shape : kCrowdedShapes) {
    SCOPED_TRACE(CrowdedShapeName(shape));
    const TriangleIndices indices = CrowdedTriangles(shape, 1500);
    ExpectLikeTheLiteralAlgorithm(Optimize(attribs, indices, {indices.size()}),
                                  ReferenceOptimize(attribs, indices, {indices.size()}));
  }
  const TriangleIndices small_ring = CrowdedTriangles(CrowdedShape::kHubAndRing, 1500, 40);
  ExpectLikeTheLiteralAlgorithm(Optimize(attribs, small_ring, {small_ring.size()}),
                                ReferenceOptimize(attribs, small_ring, {small_ring.size()}));
  TriangleIndices all;
  std::vector<size_t> groups;
  for (const CrowdedShape shape : kCrowdedShapes) {
    const TriangleIndices indices = CrowdedTriangles(shape, 400, 60);
    all.insert(all.end(), indices.begin(), indices.end());
    groups.push_back(indices.size());
  }
  ExpectLikeTheLiteralAlgorithm(Optimize(attribs, all, groups), ReferenceOptimize(attribs, all, groups));
  ExpectLikeTheLiteralAlgorithm(Optimize(attribs, all, {all.size()}), ReferenceOptimize(attribs, all, {all.size()}));
}

// Many distinct triangles over a few vertices, whose triangles the vertices
// keep in tiers: random triangles over 60, 150 and 400 vertices, and with
// some that name a vertex twice; fans of several centres around one ring,
// once and with the fans again; such triangles among a strip that fills a
// chunk; and in groups that find each other's vertices in the cache. Then
// those whose searches pass over lists by their bounds: random triangles of
// 20 per vertex, and of 22 with some naming a vertex twice, in groups over
// vertices of their own and over those the cache holds, and across the end
// of a chunk.
TEST(OptimizeGroup, MatchesTheLiteralAlgorithmOnDistinctTriangles) {
  struct Case {
    const char* what;
    TriangleIndices indices;
    std::vector<size_t> groups;
  };
  std::vector<Case> cases;
  for (const uint32_t vertex_count : {60u, 150u, 400u}) {
    const TriangleIndices indices = DistinctTriangles(vertex_count, 30 * vertex_count, vertex_count);
    cases.push_back({"random", indices, {indices.size()}});
  }
  TriangleIndices twice = DistinctTriangles(120, 5000, 3);
  for (size_t i = 0; i < twice.size(); i += 21) twice[i + 1] = twice[i];
  for (size_t i = 9; i < twice.size(); i += 33) twice[i + 2] = twice[i + 1];
  cases.push_back({"naming a vertex twice", twice, {twice.size()}});
  const TriangleIndices fans = FanCentres(3000, 5, 300);
  cases.push_back({"fans of five centres", fans, {fans.size()}});
  const TriangleIndices fans_again = FanCentres(4500, 5, 300);
  cases.push_back({"fans of five centres, half of them again", fans_again, {fans_again.size()}});
  const TriangleIndices strip = Strip(55400);
  const TriangleIndices crowd = DistinctTriangles(150, 2770, 5);
  TriangleIndices mixed;
  for (size_t t = 0; t < strip.size() / 3; ++t) {
    mixed.insert(mixed.end(), strip.begin() + 3 * t, strip.begin() + 3 * t + 3);
    if (t % 20 == 0) mixed.insert(mixed.end(), crowd.begin() + 3 * (t / 20), crowd.begin() + 3 * (t / 20) + 3);
  }
  cases.push_back({"among a strip that fills a chunk", mixed, {mixed.size()}});
  const TriangleIndices shared = DistinctTriangles(200, 9000, 8);
  cases.push_back({"in groups", shared, {3 * 4000, 3 * 1000, 3 * 4000}});
  const TriangleIndices bounded = DistinctTriangles(3000, 20000, 2);
  cases.push_back({"bounded lists", bounded, {bounded.size()}});
  TriangleIndices bounded_twice = DistinctTriangles(2000, 15000, 4);
  for (size_t i = 0; i < bounded_twice.size(); i += 27) bounded_twice[i + 2] = bounded_twice[i];
  cases.push_back({"bounded lists naming a vertex twice", bounded_twice, {bounded_twice.size()}});
  TriangleIndices own_vertices = DistinctTriangles(1500, 10000, 6);
  for (const int32_t v : DistinctTriangles(1500, 10000, 7)) own_vertices.push_back(v + 1500);
  cases.push_back({"bounded lists in groups of their own vertices and of the cache's",
                   own_vertices,
                   {3 * 10000, 3 * 10000}});
  cases.push_back({"bounded lists in a group that finds the cache's vertices", own_vertices, {3 * 5000, 3 * 15000}});
  const QuantAttribs attribs = NumberedAttribs(57100);
  // A strip's group numbers nearly a chunk's vertices, and the chunk ends
  // within the next group, of its own vertices.
  TriangleIndices past_a_chunk = Strip(54000);
  const size_t strip_indices = past_a_chunk.size();
  for (const int32_t v : DistinctTriangles(3000, 20000, 9)) past_a_chunk.push_back(v + 54100);
  cases.push_back(
      {"bounded lists across a chunk's end", past_a_chunk, {strip_indices, past_a_chunk.size() - strip_indices}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLikeTheLiteralAlgorithm(Optimize(attribs, c.indices, c.groups), ReferenceOptimize(attribs, c.indices, c.groups));
  }
}

// A hub's class that an emission empties is freed, and comes back only
// through its key: a place whose key becomes that class's again, as the
// next to join the hub, is filed where the search finds it. The hub's part
// is driven alone, through the vertex records and the list that the step
// loop would change.
TEST(HubClasses, APlaceJoinsNoEmptiedClass) {
  // Hub 0: a hundred triangles in copies of four, then (0 1 1) and (0 2 2),
  // whose partners score alike outside the cache.
  TriangleIndices indices;
  for (int32_t t = 0; t < 100; ++t) indices.insert(indices.end(), {0, 3 + 2 * (t % 4), 4 + 2 * (t % 4)});
  indices.insert(indices.end(), {0, 1, 1, 0, 2, 2});
  const QuantAttribs attribs = NumberedAttribs(11);
  VertexCacheOptimizer optimizer = InitOptimizer(attribs);
  OptimizerState& state = *optimizer.state;
  StartGroup(state, indices.data(), indices.size() / 3, size_t(-1));
  Group& group = state.group;
  HubClasses& classes = state.hub_classes;
  ASSERT_EQ(classes.hubs.size(), 1u);
  Hub& hub = classes.hubs[0];
  // Records v at `position`, as the cache's moves do; a score outside the
  // cache stays as it was.
  auto record = [&](int32_t v, int8_t position) {
    group.vertices[size_t(v)].cache_position = position;
    HearScore(classes, group, v);
  };
  record(2, 0);  // (0 2 2) is keyed by name,
  record(1, 0);  // and (0 1 1) too, then by score again, the last to join a class
  record(1, kOutsideCache);
  // (0 1 1) is emitted, which empties its class. The last entry of the hub's
  // list, (0 2 2)'s corner, takes its position.
  const uint32_t emitted = 100;
  group.live[emitted] = 0;
  LeaveBundle(classes, group.live.data(), emitted);
  CacheVertex& vertex = group.vertices[0];
  uint32_t* list = group.corner_lists.data() + vertex.first;
  const uint32_t removed = 4 * emitted, position = group.list_positions[CornerIndex(removed)];
  const uint32_t last = vertex.valence - 1, moved = list[last];
  RemoveAtHub(classes, hub, removed, moved, position, last);
  list[position] = moved;
  group.list_positions[CornerIndex(moved)] = position;
  --vertex.valence;
  // 2 leaves the cache: (0 2 2) has the emptied class's key.
  record(2, kOutsideCache);
  float score = 0;
  const uint32_t best = BestOfHub(hub, group.scores.data(), &score);
  ASSERT_LT(best, vertex.valence);
  EXPECT_EQ(list[best] >> 2, 101u);
  EXPECT_EQ(score, group.scores[0] + group.scores[2] + group.scores[2]);
  CheckHubClasses(classes, group);
}

// A lone triangle's corner keeps its class in 16 bits up to 65534, and a
// higher one beside them, which a later lower one replaces.
TEST(HubClasses, ALoneCornerKeepsAClassPastSixteenBits) {
  HubClasses classes;
  classes.lone_classes.assign(6, 0);
  const uint32_t corner = 4 * 1 + 2, other = 4 * 0 + 1;
  for (const uint32_t id : {7u, 0xFFFEu, 0xFFFFu, 70000u, 3u, 0x10000u}) {
    SetClassId(classes, corner, id);
    EXPECT_EQ(ClassIdOf(classes, corner), id);
  }
  EXPECT_EQ(ClassIdOf(classes, other), 0u);
}

}  // namespace

