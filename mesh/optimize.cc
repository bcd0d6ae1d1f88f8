#include "mesh/optimize.h"

#include <cmath>
#include <limits>

#include "mesh/fatal.h"

namespace {

constexpr float kNoScore = -std::numeric_limits<float>::infinity();
constexpr uint32_t kTabledValences = 256;

// x * sqrt(x) for x = 1 - (p - 3) / 29: x in single precision, the product in
// double, rounded once.
float CachePart(int32_t cache_position) {
  if (cache_position < 3) return 0.75f;
  if (cache_position >= kOutsideCache) return 0.0f;
  const float x = 1.0f - static_cast<float>(cache_position - 3) * (1.0f / 29.0f);
  return static_cast<float>(static_cast<double>(x) * std::sqrt(static_cast<double>(x)));
}

// 2 * k^-0.5: k as a float, the power in double, rounded, then doubled.
float ValencePart(uint32_t valence) {
  const float k = static_cast<float>(valence);
  return 2.0f * static_cast<float>(std::pow(static_cast<double>(k), -0.5));
}

struct ScoreTables {
  float cache_part[kCacheSize + 1];
  float valence_part[kTabledValences];
  ScoreTables() {
    for (int32_t p = 0; p <= kCacheSize; ++p) cache_part[p] = CachePart(p);
    valence_part[0] = 0.0f;
    for (uint32_t k = 1; k < kTabledValences; ++k) valence_part[k] = ValencePart(k);
  }
};

const ScoreTables& Tables() {
  static const ScoreTables tables;
  return tables;
}

inline float ValencePartOf(const ScoreTables& tables, uint32_t valence) {
  return valence < kTabledValences ? tables.valence_part[valence] : ValencePart(valence);
}

// Corner scores added in corner order.
inline float TriangleScore(const VertexCacheOptimizer& optimizer, const int32_t* corners) {
  const std::vector<CacheVertex>& vertices = optimizer.vertices;
  return vertices[size_t(corners[0])].score + vertices[size_t(corners[1])].score +
         vertices[size_t(corners[2])].score;
}

// Strictly greater wins, so on a tie the lower triangle number, which is
// always the left one, stays.
inline int32_t Better(const VertexCacheOptimizer& optimizer, int32_t left, int32_t right) {
  if (left < 0) return right;
  if (right < 0) return left;
  return optimizer.triangle_score[size_t(right)] > optimizer.triangle_score[size_t(left)] ? right : left;
}

void UpdateTree(VertexCacheOptimizer& optimizer, int32_t triangle) {
  std::vector<int32_t>& tree = optimizer.tree;
  for (size_t node = (optimizer.tree_leaves + size_t(triangle)) >> 1; node >= 1; node >>= 1)
    tree[node] = Better(optimizer, tree[2 * node], tree[2 * node + 1]);
}

// The search over all live triangles of the group: the best score, the lowest
// triangle number among equals; -1 when none is live.
int32_t BestLiveTriangle(VertexCacheOptimizer& optimizer, const int32_t* triangles, size_t n) {
  if (!optimizer.tree_built) {
    size_t leaves = 1;
    while (leaves < n) leaves *= 2;
    optimizer.tree_leaves = leaves;
    optimizer.triangle_score.resize(n);
    for (size_t t = 0; t < n; ++t)
      optimizer.triangle_score[t] = optimizer.live[t] ? TriangleScore(optimizer, triangles + 3 * t) : kNoScore;
    optimizer.tree.assign(2 * leaves, -1);
    for (size_t t = 0; t < n; ++t) optimizer.tree[leaves + t] = static_cast<int32_t>(t);
    for (size_t node = leaves - 1; node >= 1; --node)
      optimizer.tree[node] = Better(optimizer, optimizer.tree[2 * node], optimizer.tree[2 * node + 1]);
    optimizer.tree_built = true;
  } else {
    for (const int32_t t : optimizer.emitted_since_sync) {
      optimizer.triangle_score[size_t(t)] = kNoScore;
      UpdateTree(optimizer, t);
    }
    for (const int32_t v : optimizer.rescored_since_sync) {
      CacheVertex& vertex = optimizer.vertices[size_t(v)];
      vertex.rescored = false;
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const int32_t t = optimizer.vertex_triangles[vertex.first + k];
        optimizer.triangle_score[size_t(t)] = TriangleScore(optimizer, triangles + 3 * size_t(t));
        UpdateTree(optimizer, t);
      }
    }
  }
  optimizer.emitted_since_sync.clear();
  optimizer.rescored_since_sync.clear();
  const int32_t best = n > 0 ? optimizer.tree[1] : -1;
  if (best < 0 || optimizer.triangle_score[size_t(best)] == kNoScore) return -1;
  return best;
}

void Rescore(VertexCacheOptimizer& optimizer, const ScoreTables& tables, int32_t v) {
  CacheVertex& vertex = optimizer.vertices[size_t(v)];
  vertex.score = vertex.valence == 0
                     ? -1.0f
                     : tables.cache_part[vertex.cache_position] + ValencePartOf(tables, vertex.valence);
  if (optimizer.tree_built && !vertex.rescored) {
    vertex.rescored = true;
    optimizer.rescored_since_sync.push_back(v);
  }
}

// Writes v into slot 0; each vertex in front of v's old slot moves down one
// slot and is rescored. From outside the cache, the vertex in the last search
// slot moves to the slot behind the cache, which nothing searches.
void MoveToFront(VertexCacheOptimizer& optimizer, const ScoreTables& tables, int32_t v) {
  const int32_t old = optimizer.vertices[size_t(v)].cache_position;
  int32_t u = v;
  for (int32_t i = 0;; ) {
    const int32_t d = optimizer.cache[i];
    optimizer.cache[i] = u;
    optimizer.vertices[size_t(u)].cache_position = i;
    Rescore(optimizer, tables, u);
    if (d == -1) return;
    ++i;
    if (old < i) return;
    u = d;
  }
}

}  // namespace

float ScoreVertex(uint32_t valence, int32_t cache_position) {
  if (valence == 0) return -1.0f;
  return CachePart(cache_position) + ValencePart(valence);
}

VertexCacheOptimizer InitOptimizer(const QuantAttribs& attribs) {
  VertexCacheOptimizer optimizer;
  optimizer.attribs = &attribs;
  optimizer.vertices.resize(attribs.size() / kSlots);
  for (int32_t& slot : optimizer.cache) slot = -1;
  return optimizer;
}

void OptimizeGroup(VertexCacheOptimizer& optimizer, const TriangleIndices& indices, size_t first_index,
                   size_t index_count, std::vector<MeshChunk>& chunks) {
  const ScoreTables& tables = Tables();
  const size_t n = index_count / 3;
  const int32_t* triangles = indices.data() + first_index;
  std::vector<CacheVertex>& vertices = optimizer.vertices;

  // Each vertex's list of the group's triangles, in triangle order. Every list
  // is empty between groups, so a vertex seen with no entries yet is new to
  // the group.
  optimizer.group_vertices.clear();
  for (size_t i = 0; i < 3 * n; ++i) {
    CacheVertex& vertex = vertices[size_t(triangles[i])];
    if (vertex.valence++ == 0) optimizer.group_vertices.push_back(triangles[i]);
  }
  uint32_t offset = 0;
  for (const int32_t v : optimizer.group_vertices) {
    CacheVertex& vertex = vertices[size_t(v)];
    vertex.first = offset;
    offset += vertex.valence;
    vertex.valence = 0;
  }
  optimizer.vertex_triangles.resize(3 * n);
  for (size_t i = 0; i < 3 * n; ++i) {
    CacheVertex& vertex = vertices[size_t(triangles[i])];
    optimizer.vertex_triangles[vertex.first + vertex.valence++] = static_cast<int32_t>(i / 3);
  }

  // Reset the group's vertices. The records of other vertices are never read
  // while this group runs, so they are left as they are; the cache slots and
  // next_index carry over from the previous group.
  for (const int32_t v : optimizer.group_vertices) {
    CacheVertex& vertex = vertices[size_t(v)];
    vertex.cache_position = kOutsideCache;
    vertex.new_index = kUnnumbered;
    vertex.score = ValencePartOf(tables, vertex.valence);
    vertex.rescored = false;
  }
  optimizer.numbered.clear();
  optimizer.live.assign(n, 1);
  optimizer.tree_built = false;
  optimizer.emitted_since_sync.clear();
  optimizer.rescored_since_sync.clear();

  if (chunks.empty()) chunks.emplace_back();

  for (size_t step = 0; step < n; ++step) {
    // Candidates: the triangles of the vertices in the cache. Each list holds
    // only live triangles, since an emitted one leaves all its corners' lists.
    int32_t best_triangle = -1;
    float best_score = kNoScore;
    for (int slot = 0; slot < kCacheSize; ++slot) {
      const int32_t v = optimizer.cache[slot];
      if (v == -1) break;
      const CacheVertex& vertex = vertices[size_t(v)];
      for (uint32_t k = 0; k < vertex.valence; ++k) {
        const int32_t t = optimizer.vertex_triangles[vertex.first + k];
        const float score = TriangleScore(optimizer, triangles + 3 * size_t(t));
        if (score > best_score) {
          best_score = score;
          best_triangle = t;
        }
      }
    }
    if (best_triangle == -1) best_triangle = BestLiveTriangle(optimizer, triangles, n);
    CHECK(-1 != best_triangle);

    optimizer.live[size_t(best_triangle)] = 0;
    if (optimizer.tree_built) optimizer.emitted_since_sync.push_back(best_triangle);
    MeshChunk& chunk = chunks.back();
    for (int c = 0; c < 3; ++c) {
      const int32_t v = triangles[3 * size_t(best_triangle) + size_t(c)];
      CacheVertex& vertex = vertices[size_t(v)];
      // Swap with the last entry; the order of the rest changes as it does.
      int32_t* list = optimizer.vertex_triangles.data() + vertex.first;
      uint32_t k = 0;
      while (list[k] != best_triangle) ++k;
      list[k] = list[vertex.valence - 1];
      --vertex.valence;
      // At slot 0 already: nothing moves, and the score stays as it was.
      if (vertex.cache_position != 0) MoveToFront(optimizer, tables, v);
      if (vertex.new_index == kUnnumbered) {
        vertex.new_index = optimizer.next_index;
        const uint16_t* values = optimizer.attribs->data() + kSlots * size_t(v);
        chunk.attribs.insert(chunk.attribs.end(), values, values + kSlots);
        chunk.indices.push_back(optimizer.next_index);
        ++optimizer.next_index;
        optimizer.numbered.push_back(v);
      } else {
        chunk.indices.push_back(vertex.new_index);
      }
    }

    if (optimizer.next_index > kLastUncutIndex) {
      // A new chunk starts empty: numbers from 0, an empty cache. Vertex
      // positions and scores stay as they are.
      optimizer.next_index = 0;
      chunks.emplace_back();
      for (int32_t& slot : optimizer.cache) slot = -1;
      for (const int32_t v : optimizer.numbered) vertices[size_t(v)].new_index = kUnnumbered;
      optimizer.numbered.clear();
    }
  }
}
