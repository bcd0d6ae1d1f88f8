#include "mesh/obj_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mesh/batches.h"
#include "mesh/block_reader.h"
#include "mesh/fatal.h"
#include "mesh/large_array.h"
#include "mesh/material_library.h"
#include "mesh/quantize.h"
#include "mesh/text.h"
#include "mesh/thread_pool.h"
#include "mesh/weld.h"

namespace mesh {

// The input is read in large blocks of whole lines. Each block is cut into
// segments that are parsed side by side: parsing only looks at the text, and
// records for each line what it calls for. The segments are then played back
// in file order on one thread, which owns the model: the attributes are
// appended, face indices are resolved against what was read before them, and
// warnings, errors, groups and materials take effect in line order, exactly as
// one pass line by line would have them.

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kFirstBlockSize = size_t{64} << 10;  // blocks grow to kBlockSize, so small inputs stay cheap
constexpr size_t kSegmentSize = size_t{64} << 10;  // a smaller block is parsed on one thread

enum Message : uint8_t {
  kUnknownKeyword,
  kSmoothingIgnored,
  kPointUnsupported,
  kLineUnsupported,
  kUnknownAttributeFormat,
  kBadPosition,
  kBadTexcoord,
  kBadNormal,
  kTexcoordOutOfRange,
  kNormalOutOfRange,
  kPositionNotFinite,
};
const char* const kMessages[] = {"unknown keyword",          "s ignored",    "point unsupported", "line unsupported",
                                 "unknown attribute format", "bad position", "bad texcoord",      "bad normal",
                                 "texture coordinate out of range", "normal out of range", "position not finite"};
// Warnings given once per run, at the first line that calls for them.
constexpr uint32_t kOnceMessages =
    1u << kSmoothingIgnored | 1u << kTexcoordOutOfRange | 1u << kNormalOutOfRange | 1u << kPositionNotFinite;

// What one line calls for, in line order. Attribute lines that are accepted
// leave no event: their values go to the segment's arrays. Faces, most of
// the other lines, take one event for each run of them that no accepted
// attribute line interrupts, and a FaceLine each.
struct Event {
  enum Kind : uint8_t { kFaces, kError, kWarning, kOnceWarning, kGroup, kMaterialLibrary, kUseMaterial };
  Kind kind = kFaces;
  uint8_t message = 0;
  uint32_t line = 0;             // within the segment, from 0; faces have their own
  const char* text = nullptr;    // g, mtllib and usemtl: what follows the keyword, in the block
  uint32_t faces = 0;            // faces: how many, the next ones of the segment's `faces`
  uint32_t positions = 0;        // v, vt and vn lines accepted in the segment before this line
  uint32_t texcoords = 0;
  uint32_t normals = 0;
};

// A face of a segment; its corners follow those of the face before it in the
// segment's `corner_numbers`.
struct FaceLine {
  uint32_t line = 0;          // within the segment, from 0
  uint32_t corner_count = 0;  // corners read before the first without a position
};

// Empties one of a segment's arrays. Where blocks are mapped, it keeps room
// for a mapped block at least: an array that grew from a few values took its
// first steps on the heap, where they stayed resident in the heap of each
// parsing thread, about 130 KB a thread and a tenth of a small run's peak,
// while a mapped block costs only the pages written.
template <typename T>
void StartArray(LargeArray<T>& array) {
  array.clear();
  if (kMappedBlocks) array.reserve((kMappedBytes + sizeof(T) - 1) / sizeof(T));
}

// Appends three values one by one: appends the compiler keeps inline rather
// than a copy call for each line.
template <typename T, typename Array>
inline void PushThree(Array& array, const T* values) {
  array.push_back(values[0]);
  array.push_back(values[1]);
  array.push_back(values[2]);
}

// Numbers the distinct corners of a segment as written, so that playing it
// back welds each of them once and a repeat takes the vertex of its first
// sight, and keeps the indices of each number. A corner with a relative
// index gets a number of its own, since the same text names other attributes
// on other lines; numbering starts over after each usemtl line, which may
// select another batch.
// Where the segments are parsed and played back on one thread, only the
// repeats of recent corners are found, in a small table by position: a table
// of every corner of the segment, there as large as a block, missed the cache
// at nearly every corner, and cost more than welding a repeat again. The
// faces of a mesh name mostly corners named shortly before.
class CornerNumbers {
 public:
  void Start(bool every_repeat) {
    count = 0;
    StartArray(values);
    whole = every_repeat;
    Forget();
  }
  // The corners numbered so far are not found again.
  void NewScope() { Forget(); }
  uint32_t Count() const { return count; }
  // 3 per number, as written: position, texcoord, normal, 0 absent.
  const int32_t* Values() const { return values.data(); }

  uint32_t Number(const int32_t corner[3]) {
    if ((corner[0] | corner[1] | corner[2]) < 0) return Add(corner);
    if (!whole) return NumberRecent(corner);
    if (2 * (size_t(used) + 1) > entries.size()) Grow();
    for (size_t at = Home(corner);; at = (at + 1) & (entries.size() - 1)) {
      Entry& entry = entries[at];
      if (entry.generation != generation) {
        entry = Entry{count, generation};
        ++used;
        return Add(corner);
      }
      if (Holds(entry, corner)) return entry.number;
    }
  }

 private:
  // A number given in the present generation; the entry is empty unless its
  // generation is the present one. The number's indices are in `values`, so
  // an entry holds no copy of them.
  struct Entry {
    uint32_t number, generation;
  };

  static constexpr size_t kRecentCorners = 4096;  // a power of two

  void Forget() {
    used = 0;
    if (++generation == 0) {
      for (Entry& entry : entries) entry.generation = 0;
      for (Entry& entry : recent) entry.generation = 0;
      generation = 1;
    }
  }

  uint32_t Add(const int32_t corner[3]) {
    PushThree(values, corner);
    return count++;
  }

  bool Holds(const Entry& entry, const int32_t corner[3]) const {
    const int32_t* held = values.data() + 3 * size_t(entry.number);
    return held[0] == corner[0] && held[1] == corner[1] && held[2] == corner[2];
  }

  uint32_t NumberRecent(const int32_t corner[3]) {
    if (recent.empty()) recent.resize(kRecentCorners);
    Entry& entry = recent[uint32_t(corner[0]) & (kRecentCorners - 1)];
    if (entry.generation == generation && Holds(entry, corner)) return entry.number;
    entry = Entry{count, generation};
    return Add(corner);
  }

  size_t Home(const int32_t corner[3]) const {
    const uint64_t key = (uint64_t(uint32_t(corner[0])) << 32 | uint32_t(corner[1])) * 0x9E3779B97F4A7C15ull ^
                         uint64_t(uint32_t(corner[2])) * 0xC2B2AE3D27D4EB4Full;
    return size_t((key ^ (key >> 29)) & (entries.size() - 1));
  }

  void Grow() {
    // Each size in a block of its own, mapped from the first (see
    // StartArray), of which only the entries cleared are resident.
    LargeArray<Entry> old;
    StartArray(old);
    old.resize(std::max<size_t>(1024, 2 * entries.size()));
    old.swap(entries);
    for (const Entry& entry : old) {
      if (entry.generation != generation) continue;
      size_t at = Home(values.data() + 3 * size_t(entry.number));
      while (entries[at].generation == generation) at = (at + 1) & (entries.size() - 1);
      entries[at] = entry;
    }
  }

  LargeArray<int32_t> values;
  LargeArray<Entry> entries;  // open addressing, a power of two long
  LargeArray<Entry> recent;   // by position: the latest corner of each, where only recent repeats are found
  uint32_t generation = 0;
  uint32_t count = 0;  // numbers given in this segment
  uint32_t used = 0;   // entries of this generation
  bool whole = true;   // whether every repeat is found, or those of recent corners only
};

// A segment's arrays are large arrays: they are filled on the pool's threads
// and freed on the main one, and blocks from the system go back to it, or to
// the arrays of the stages after reading, whichever thread frees them.
struct ParsedSegment {
  LargeArray<float> positions, texcoords, normals;
  // Per corner: its number among the segment's corners, whose indices the
  // numbers keep. A long face over a few vertices keeps its indices once.
  LargeArray<uint32_t> corner_numbers;
  CornerNumbers numbers;
  LargeArray<int32_t> vertex_of_number;  // while played back: the vertex welded for each number, -1 before
  LargeArray<Event> events;
  LargeArray<FaceLine> faces;
  uint32_t once_noted = 0;  // bit per message of kOnceMessages: the segment's first such line has its event
  uint32_t lines = 0;
  uint32_t accepted[3] = {0, 0, 0};  // v, vt and vn lines accepted so far, by Attribute
  ThreadPool::Task parsing;  // parses the segment's lines
};

// A face index as written, held to 32 bits: whatever lies beyond is out of
// range anyway.
int32_t Clamp(int64_t index) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(index, -INT32_MAX), INT32_MAX));
}

// Reads one corner, position[/texcoord[/normal]], from `text` on and moves
// `text` past it. False when the position is missing or 0: the face ends.
bool ReadCorner(const char*& text, int32_t corner[3]) {
  const char* stop = nullptr;
  const int64_t position = ParseIndex(text, &stop);
  text = stop;
  int64_t texcoord = 0;
  int64_t normal = 0;
  // An index follows its slash at once: white space ends the corner, so in
  // "1/ 2" and "1// 2" the 2 is the next corner's position.
  if (*text == '/') {
    texcoord = ParseIndexHere(text + 1, &stop);
    text = stop;
    if (*text == '/') {
      normal = ParseIndexHere(text + 1, &stop);
      text = stop;
    }
  }
  if (position == 0) return false;
  corner[0] = Clamp(position);
  corner[1] = Clamp(texcoord);
  corner[2] = Clamp(normal);
  return true;
}

inline bool IsFinite(float x) { return x >= -kLargestFloat && x <= kLargestFloat; }

// Which attribute a v line gave.
enum Attribute { kPosition, kTexcoord, kNormal };

// v, vt and vn lines; `line_text` starts at the v. Returns the message of a
// malformed or unknown line, or -1 when its values were stored as `*stored`.
int ParseAttribute(ParsedSegment& segment, const char* line_text, const char* end, Attribute* stored) {
  float values[6] = {};
  int count = 0;
  if (line_text[1] != '\0') {
    const char* text = line_text + 2;
    while (count < 6) {
      const char* stop = nullptr;
      const float value = ParseFloat(text, end, &stop);
      if (stop == text) break;
      values[count++] = value;
      text = stop;
    }
  }
  const char kind = line_text[1];
  if (IsSpace(kind)) {
    // x y z, then perhaps a weight or a colour, which are dropped.
    if (count != 3 && count != 4 && count != 6) return kBadPosition;
    PushThree(segment.positions, values);
    *stored = kPosition;
  } else if (kind == 't') {
    if (count < 1 || count > 3) return kBadTexcoord;
    segment.texcoords.push_back(values[0]);
    segment.texcoords.push_back(values[1]);
    *stored = kTexcoord;
  } else if (kind == 'n') {
    if (count != 3) return kBadNormal;
    PushThree(segment.normals, values);
    *stored = kNormal;
  } else {
    return kUnknownAttributeFormat;
  }
  return -1;
}

// Bytes where a line ends or its text is cut: line feed, carriage return,
// '#' and NUL.
struct LineStops {
  bool at[256] = {};
  constexpr LineStops() { at[uint8_t('\n')] = at[uint8_t('\r')] = at[uint8_t('#')] = at[0] = true; }
};
constexpr LineStops kLineStops;

// The first line feed, carriage return, '#' or NUL from `c` on; there must be
// one at `end` at the latest. Eight bytes at a time where the processor
// stores the first byte lowest: a byte of x is zero where
// (x - 0x01...01) & ~x & 0x80...80 has its high bit, exactly so below the
// first zero byte (no borrow reaches it), and the bytes sought are the zero
// bytes of x, or of x with every byte XORed with one of them.
inline char* FindLineStop(char* c, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  for (; end - c >= 8; c += 8) {
    uint64_t bytes = 0;
    std::memcpy(&bytes, c, 8);
    const uint64_t found = zero_bytes(bytes) | zero_bytes(bytes ^ (kOnes * '\n')) |
                           zero_bytes(bytes ^ (kOnes * '\r')) | zero_bytes(bytes ^ (kOnes * '#'));
    if (found != 0) return c + (__builtin_ctzll(found) >> 3);
  }
#endif
  while (!kLineStops.at[uint8_t(*c)]) ++c;
  return c;
}

// A line of a segment as cut in place: its text from its first byte that is
// not white space, where that text ends (at a comment, or at the line's
// end), and the line's last byte, its line end, which is made a NUL.
struct LineText {
  char* text;
  const char* text_end;
  char* line_end;
};

// Cuts the line that begins at `line`; see ParseSegment for how lines end.
inline LineText CutNextLine(char* line, const char* end) {
  // One look at each byte finds where the line ends and, for nearly every
  // line, where its text does: at the line end itself.
  char* stop = FindLineStop(line, end);
  LineText found{nullptr, stop, stop};
  char*& line_end = found.line_end;
  if (*stop == '\n' || *stop == '\r') {
    if (*stop == '\r' && stop + 1 < end && stop[1] == '\n') ++line_end;
    *stop = '\0';
    found.text = SkipSpace(line);
    return found;
  }
  // A '#' or NUL: the text is cut there, or, for a material's name that
  // begins with '#', at the next; the line goes on to its end.
  while (*line_end != '\n' && *line_end != '\r') ++line_end;
  if (*line_end == '\r' && line_end + 1 < end && line_end[1] == '\n') ++line_end;
  *line_end = '\0';
  char* text = SkipSpace(line);
  found.text = text;
  found.text_end = text[0] == 'u' && std::strncmp(text + 1, "semtl", 5) == 0 ? CutNamingLine(text, text + 6)
                                                                              : CutLine(text);
  return found;
}

// An event of the segment's latest line.
inline Event& AddEvent(ParsedSegment& segment, Event::Kind kind) {
  segment.events.emplace_back();
  Event& added = segment.events.back();
  added.kind = kind;
  added.line = segment.lines - 1;
  added.positions = segment.accepted[kPosition];
  added.texcoords = segment.accepted[kTexcoord];
  added.normals = segment.accepted[kNormal];
  return added;
}

inline void Warn(ParsedSegment& segment, Message message) { AddEvent(segment, Event::kWarning).message = message; }

// Only the first line of a once-a-run warning needs an event: the replay
// gives the first of them all.
inline void WarnOnce(ParsedSegment& segment, Message message) {
  if (segment.once_noted & (1u << message)) return;
  segment.once_noted |= 1u << message;
  AddEvent(segment, Event::kOnceWarning).message = message;
}

// g, mtllib and usemtl: what follows the keyword, played back in line order.
inline void AddStatement(ParsedSegment& segment, Event::Kind kind, const char* statement_text) {
  AddEvent(segment, kind).text = statement_text;
}

// A v, vt or vn line. Its values are kept as read: a NaN or infinite
// coordinate takes no part in the bounds and is stored at their minimum, and
// a level beyond 16 bits decodes as another value.
inline void ParseVertexLine(ParsedSegment& segment, const char* text, const char* cut) {
  Attribute stored = kPosition;
  const int message = ParseAttribute(segment, text, cut, &stored);
  if (message == kUnknownAttributeFormat) {
    Warn(segment, kUnknownAttributeFormat);
    return;
  }
  if (message >= 0) {
    AddEvent(segment, Event::kError).message = static_cast<uint8_t>(message);
    return;
  }
  ++segment.accepted[stored];
  if (stored == kPosition) {
    const float* p = segment.positions.data() + segment.positions.size() - 3;
    if (!IsFinite(p[0]) || !IsFinite(p[1]) || !IsFinite(p[2])) WarnOnce(segment, kPositionNotFinite);
  } else if (stored == kTexcoord) {
    const float* uv = segment.texcoords.data() + segment.texcoords.size() - 2;
    if (!TexcoordLevelFits(uv[0]) || !TexcoordLevelFits(uv[1])) WarnOnce(segment, kTexcoordOutOfRange);
  } else {
    const float* n = segment.normals.data() + segment.normals.size() - 3;
    if (!NormalLevelFits(n[0]) || !NormalLevelFits(n[1]) || !NormalLevelFits(n[2]))
      WarnOnce(segment, kNormalOutOfRange);
  }
}

// An f or fo line: the corners up to the first without a position; the
// replay tells a face too short from a complete one by their count.
inline void ParseFaceLine(ParsedSegment& segment, const char* text) {
  const char* corners = text[1] == 'o' ? text + 2 : text + 1;
  const uint32_t first_corner = static_cast<uint32_t>(segment.corner_numbers.size());
  int32_t corner[3];
  while (ReadCorner(corners, corner)) segment.corner_numbers.push_back(segment.numbers.Number(corner));
  // A face joins the run of faces before it unless an attribute line came
  // between: the run holds the attribute counts of all its faces.
  if (segment.events.empty() || segment.events.back().kind != Event::kFaces ||
      segment.events.back().positions != segment.accepted[kPosition] ||
      segment.events.back().texcoords != segment.accepted[kTexcoord] ||
      segment.events.back().normals != segment.accepted[kNormal])
    AddEvent(segment, Event::kFaces);
  ++segment.events.back().faces;
  segment.faces.push_back(FaceLine{segment.lines - 1, static_cast<uint32_t>(segment.corner_numbers.size()) - first_corner});
}

// A line that names a group, a material library or a material, or a
// keyword the reader does not know.
inline void ParseNamingLine(ParsedSegment& segment, const char* text, char keyword) {
  if (keyword == 'g' && IsSpace(text[1])) {
    AddStatement(segment, Event::kGroup, text + 2);
  } else if (keyword == 'm' && std::strncmp(text + 1, "tllib", 5) == 0) {
    AddStatement(segment, Event::kMaterialLibrary, text + 6);
  } else if (keyword == 'u' && std::strncmp(text + 1, "semtl", 5) == 0) {
    AddStatement(segment, Event::kUseMaterial, text + 6);
    // Corners after it may be welded into another batch.
    segment.numbers.NewScope();
  } else {
    Warn(segment, kUnknownKeyword);
  }
}

// Parses the lines from `begin` to `end`, each ended by a line feed, a
// carriage return and a line feed, or a lone carriage return (classic Mac
// OS), cutting them in place. The last line of the segment ends at `end - 1`,
// or, the last of the input, before a line feed at `end` that is no part of
// it: every search for a line's end stops there. Accepted attribute lines,
// most of the lines, leave no event.
void ParseSegment(char* begin, char* end, ParsedSegment& segment) {
  for (char* line = begin; line < end;) {
    const LineText found = CutNextLine(line, end);
    ++segment.lines;
    const char* text = found.text;
    switch (text[0]) {
      case '\0':
        break;
      case 'v':
        ParseVertexLine(segment, text, found.text_end);
        break;
      case 'f':
        ParseFaceLine(segment, text);
        break;
      case 's':
        WarnOnce(segment, kSmoothingIgnored);
        break;
      case 'p':
        Warn(segment, kPointUnsupported);
        break;
      case 'l':
        Warn(segment, kLineUnsupported);
        break;
      default:
        ParseNamingLine(segment, text, text[0]);
        break;
    }
    line = found.line_end + 1;
  }
}

// Every g line opens a new group, named by the pieces between single
// white-space characters (two in a row give an empty name).
void ReadGroup(ObjModel& model, const char* names, uint64_t line) {
  const char* start = names;
  const char* c = names;
  auto add_name = [&](const char* name_end) {
    std::string name = LowerCase(start, static_cast<size_t>(name_end - start));
    ++model.group_name_uses[name];
    model.group_names.emplace(line, std::move(name));
  };
  for (; *c != '\0'; ++c) {
    if (IsSpace(*c)) {
      add_name(c);
      start = c + 1;
    }
  }
  if (start < c) add_name(c);
  model.current_group = line;
}

// Appending block after block stays linear: insertion grows geometrically.
template <typename To, typename From>
void Append(To& to, const From& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Welding looks positions up all over the slot table and the positions: the
// loads of the corners seen first start a few dozen corners ahead of the
// face played back.
struct CornerPrefetch {
  static constexpr size_t kAhead = 48;
  const uint32_t* corner_numbers;  // the segment's
  size_t corner_count;
  const int32_t* corner_values;
  size_t prefetched = 0;         // corners looked ahead at
  uint32_t next_new_number = 0;  // the number of the next corner seen first
};

inline void PrefetchAhead(const ObjModel& model, const Welder& welder, uint32_t first_corner, CornerPrefetch& ahead) {
  for (const size_t until = std::min(ahead.corner_count, size_t(first_corner) + CornerPrefetch::kAhead);
       ahead.prefetched < until; ++ahead.prefetched) {
    if (ahead.corner_numbers[ahead.prefetched] != ahead.next_new_number) continue;
    const int32_t position = ahead.corner_values[3 * size_t(ahead.next_new_number++)] - 1;
    if (position >= 0) {
      welder.Prefetch(position);
      if (3 * size_t(position) < model.positions.size()) __builtin_prefetch(&model.positions[3 * size_t(position)]);
    }
  }
}

// A run of faces, each fanned around its first corner, with the indices as
// they stood when it was read: `base` holds the attributes of the model
// before the segment's. `first_corner` is where the run's corners begin, and
// moves past them.
inline void ReplayFaces(const ObjModel& model, Welder& welder, ParsedSegment& segment, const Event& event,
                        const size_t base[3], uint64_t first_line, size_t& next_face, uint32_t& first_corner,
                        CornerPrefetch& ahead) {
  ReadFace face;
  face.corner_values = segment.numbers.Values();
  face.counts[0] = base[0] + event.positions;
  face.counts[1] = base[1] + event.texcoords;
  face.counts[2] = base[2] + event.normals;
  for (const size_t end = next_face + event.faces; next_face < end; ++next_face) {
    const FaceLine& read = segment.faces[next_face];
    PrefetchAhead(model, welder, first_corner, ahead);
    face.numbers = segment.corner_numbers.data() + first_corner;
    face.count = read.corner_count;
    face.line = first_line + read.line;
    welder.ReplayFace(face, segment.vertex_of_number.data());
    first_corner += read.corner_count;
  }
}

// Plays a parsed segment back into the model; `first_line` is the line number
// of its first line.
// `once_due` holds a bit per warning of kOnceMessages not given yet.
// Never inlined into ReadObj, which runs once: a WebAssembly engine compiles
// a function's fast form while it runs and uses it from its next call on, so
// the segments after the first few are played back by that.
[[gnu::noinline]] void Replay(ObjModel& model, Welder& welder, ParsedSegment& segment, uint64_t first_line, uint32_t& once_due) {
  const size_t base[3] = {model.positions.size() / 3, model.texcoords.size() / 2, model.normals.size() / 3};
  Append(model.positions, segment.positions);
  Append(model.texcoords, segment.texcoords);
  Append(model.normals, segment.normals);
  welder.Cover(model.positions.size() / 3);
  segment.vertex_of_number.assign(segment.numbers.Count(), -1);
  CornerPrefetch ahead{segment.corner_numbers.data(), segment.corner_numbers.size(), segment.numbers.Values()};
  size_t next_face = 0;
  uint32_t first_corner = 0;
  for (const Event& event : segment.events) {
    const uint64_t line = first_line + event.line;
    switch (event.kind) {
      case Event::kFaces:
        ReplayFaces(model, welder, segment, event, base, first_line, next_face, first_corner, ahead);
        break;
      case Event::kError:
        FatalAtLine(kMessages[event.message], line);
      case Event::kWarning:
        Warning(kMessages[event.message], line);
        break;
      case Event::kGroup:
        ReadGroup(model, event.text, line);
        break;
      case Event::kMaterialLibrary:
        ReadMaterialLibrary(model, event.text, line);
        break;
      case Event::kUseMaterial:
        UseMaterial(model, event.text, line);
        break;
      case Event::kOnceWarning:
        if (once_due & (1u << event.message)) Warning(kMessages[event.message], line);
        once_due &= ~(1u << event.message);
        break;
    }
  }
}

// One block of the input and the segments its lines are parsed into, on the
// shared pool's threads.
struct ParsedBlock {
  Block block;
  std::vector<char*> ends;
  std::vector<ParsedSegment> segments;  // kept from block to block, with their storage

  ~ParsedBlock() { Join(); }
  // Waits until every segment is parsed.
  void Join() {
    for (size_t k = 0; k < ends.size(); ++k) ThreadPool::Shared().Wait(segments[k].parsing);
  }
};

// Starts parsing the block's segments, at most `threads` of them.
void StartParsing(ParsedBlock& parsed, unsigned threads) {
  Block& block = parsed.block;
  char* begin = block.buffer.data();
  char* end = begin + block.lines_end;
  // The input's last line may have no line end; the byte kept after it for
  // one stops the search for it.
  if (block.at_end) *end = '\n';
  const size_t parts = std::min<size_t>(threads, std::max<size_t>(1, block.lines_end / kSegmentSize));
  parsed.ends = SegmentEnds(begin, end, parts);
  if (parsed.segments.size() < parsed.ends.size()) parsed.segments.resize(parsed.ends.size());
  for (size_t k = 0; k < parsed.ends.size(); ++k) {
    ParsedSegment& segment = parsed.segments[k];
    StartArray(segment.positions);
    StartArray(segment.texcoords);
    StartArray(segment.normals);
    StartArray(segment.corner_numbers);
    segment.numbers.Start(threads > 1);
    StartArray(segment.events);
    StartArray(segment.faces);
    segment.once_noted = 0;
    segment.lines = 0;
    segment.accepted[0] = segment.accepted[1] = segment.accepted[2] = 0;
    char* segment_begin = k == 0 ? begin : parsed.ends[k - 1];
    char* segment_end = parsed.ends[k];
    segment.parsing.run = [segment_begin, segment_end, &segment] { ParseSegment(segment_begin, segment_end, segment); };
    // A small input is parsed at once: a thread would cost more than it saves.
    if (parsed.ends.size() == 1 && block.lines_end < kSegmentSize)
      segment.parsing.run();
    else
      ThreadPool::Shared().Start(segment.parsing);
  }
}

// Reads and plays back the input's blocks into the model through `welder`.
void ReadBlocks(ObjModel& model, Welder& welder, FILE* input, const char* input_name, unsigned threads) {
  uint32_t once_due = kOnceMessages;
  uint64_t next_line = 1;
  // While one block is played back, the next is read and parsed.
  ParsedBlock blocks[2];
  size_t block_size = kFirstBlockSize;
  if (!ReadBlock(input, blocks[0].block, nullptr, 0, block_size)) FatalFileError("read", input_name);
  SkipByteOrderMark(blocks[0].block);
  StartParsing(blocks[0], threads);
  for (int current = 0;; current ^= 1) {
    ParsedBlock& parsed = blocks[current];
    ParsedBlock& next = blocks[current ^ 1];
    const Block& block = parsed.block;
    // The next block is read before this one is played back, so its
    // segments are parsed meanwhile; this block's segments are played back
    // one by one as they are parsed.
    next.Join();
    bool read_failed = false;
    int read_error = 0;
    if (!block.at_end) {
      block_size = std::min(2 * block_size, kBlockSize);
      read_failed = !ReadBlock(input, next.block, block.buffer.data() + block.lines_end,
                               block.filled - block.lines_end, block_size);
      read_error = errno;
      if (!read_failed) StartParsing(next, threads);
    }
    for (size_t k = 0; k < parsed.ends.size(); ++k) {
      ThreadPool::Shared().Wait(parsed.segments[k].parsing);
      Replay(model, welder, parsed.segments[k], next_line, once_due);
      next_line += parsed.segments[k].lines;
    }
    // A read error counts only after every line before it took effect.
    if (read_failed) {
      errno = read_error;
      FatalFileError("read", input_name);
    }
    if (block.at_end) return;
  }
}

}  // namespace

void ReadObj(ObjModel& model, FILE* input, const char* input_name) {
  ReadObj(model, input, input_name, std::min(HardwareThreads(), ThreadPool::kMostThreads));
}

void ReadObj(ObjModel& model, FILE* input, const char* input_name, unsigned parsing_threads) {
  // The welding tables live while the model is read; the blocks and their
  // segments go before Finish writes the vertices' values.
  Welder welder(model);
  ReadBlocks(model, welder, input, input_name, std::max(1u, parsing_threads));
  welder.Finish();
}

}  // namespace mesh
