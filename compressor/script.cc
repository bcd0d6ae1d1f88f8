/*
 * Writes a JavaScript statement that assigns one model's materials, decode parameters and chunk
 * lists to an entry of MODELS. The functions print fragments straight to `script.out`, many of
 * them leaving a bracket open for the next, so the order of calls is part of the syntax: script
 * head, decode parameters, the batches, script tail. Within a batch come its opening, then head,
 * names and tail of each chunk, then its closing. PrintScript and PrintBatchMember keep this order
 * for content already held in memory. The two layouts differ only in white space.
 */
#include "compressor/script.h"

#include <cinttypes>
#include <cmath>
#include <string>

#include "common/decimal.h"

namespace compressor {

using namespace mesh;
namespace {

bool Readable(const Script& script) { return script.layout == ScriptLayout::kReadable; }

// A value that no file set stays above the largest float; NaN counts as set.
bool Present(float value) { return !(value > kLargestFloat); }
// One component left unset is enough to leave out the whole colour.
bool Present(const float colour[3]) { return Present(colour[0]) && Present(colour[1]) && Present(colour[2]); }

// value * 255 in single precision, truncated; printed as its low 16 bits.
unsigned short ColourComponent(float value) {
  // 1 becomes 255 and 0.5 becomes 127, from 127.5. Values outside 0 to 1 are not clamped but wrap:
  // -1 gives -255, printed as 65281, and 300 gives 76500, printed as 10964.
  return static_cast<unsigned short>(TruncateToInt32(value * 255.0f));
}

void PrintMaterial(const Script& script, const SurfaceMaterial& material) {
  FILE* out = script.out;
  const bool readable = Readable(script);
  if (readable) std::fputs("    ", out);
  PrintText(out, material.name);
  std::fputs(readable ? ": {" : ":{", out);
  // Holds what goes before the next field: nothing but a line break at first, a comma once a field
  // has been printed. Any field may therefore be left out without a stray comma.
  const char* separator = readable ? "\n" : "";
  // Prints the separator and the key only, so a value has to follow each call. Callers test
  // whether there is a value first.
  auto field = [&](const char* key) {
    std::fputs(separator, out);
    if (readable) std::fputs("      ", out);
    std::fputs(key, out);
    std::fputs(readable ? ": " : ":", out);
    separator = readable ? ",\n" : ",";
  };
  auto colour = [&](const char* key, const float value[3]) {
    if (!Present(value)) return;
    field(key);
    std::fprintf(out, readable ? "[%hu, %hu, %hu]" : "[%hu,%hu,%hu]", ColourComponent(value[0]),
                 ColourComponent(value[1]), ColourComponent(value[2]));
  };
  auto texture = [&](const char* key, const std::string& file_name) {
    if (file_name.empty()) return;
    field(key);
    PrintText(out, file_name);
  };
  colour("Ka", material.Ka);
  colour("Kd", material.Kd);
  colour("Ks", material.Ks);
  // NaN and infinities are no JavaScript numbers.
  if (std::isfinite(material.Ns)) {
    // An unset value lies above the largest float, which leaves only infinity, so the same test
    // drops an Ns that no file gave.
    field("Ns");
    std::fprintf(out, "%f", static_cast<double>(material.Ns));
  }
  if (Present(material.d)) {
    field("d");
    // Goes through the same scaling as a colour, so a `d` of 1 is printed as 255.
    std::fprintf(out, "%hu", ColourComponent(material.d));
  }
  // The statement's keyword serves as the key, unquoted, and the fields come in the order of
  // kTextureStatements.
  for (const mesh::TextureStatement& statement : mesh::kTextureStatements)
    texture(statement.keyword, material.*statement.file);
  std::fputs(readable ? "\n    }" : "}", out);
}

void PrintCount(FILE* out, uint64_t value) { std::fprintf(out, "%" PRIu64, value); }

// The shortest decimal without an exponent that reads back as the same
// single-precision value, so a page multiplies by exactly the scale the
// values were made with: 1/16383 is 0.00006103888, 2 is 2.
void PrintScale(FILE* out, float scale) {
  // The fixed form matters for small scales, where the shortest text might otherwise use an
  // exponent.
  const std::string digits = common::ShortestDecimal(scale, common::DecimalForm::kFixed);
  std::fwrite(digits.data(), 1, digits.size(), out);
}

}  // namespace

// Writes a quoted JavaScript string, used for values and for property keys alike. "a<b" comes out
// as 'a\x3cb': \x takes exactly two digits, so a following letter such as b is not read as part of
// the escape.
void PrintText(FILE* out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::fputc('\'', out);
  for (const char c : text) {
    // As unsigned, bytes from 0x80 up are not taken for control bytes, and UTF-8 text goes out
    // unchanged.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      std::fputc('\\', out);
      std::fputc(c, out);
    } else if (byte < 0x20 || c == '<') {
      // A page often inlines the script in a <script> element, which the
      // first "</script" or "<!--" in it would end or upset, whatever the
      // quotes: no '<' is ever written as such.
      const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      // The array has no terminating zero, so it is written by its size and not with fputs.
      std::fwrite(escape, 1, sizeof escape, out);
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('\'', out);
}

void PrintScriptHead(const Script& script, const std::string& model_name, const MaterialLibrary& materials) {
  FILE* out = script.out;
  const bool readable = Readable(script);
  std::fputs("MODELS[", out);
  PrintText(out, model_name);
  std::fputs(readable ? "] = {\n  materials: {\n" : "]={materials:{", out);
  for (size_t i = 0; i < materials.size(); ++i) {
    PrintMaterial(script, materials[i]);
    // Written as i + 1 < size, not i < size - 1, a form that would wrap around for a size of zero.
    if (i + 1 < materials.size()) std::fputc(',', out);
    if (readable) std::fputc('\n', out);
  }
  std::fputs(readable ? "  },\n" : "},", out);
}

void PrintDecodeParams(const Script& script, const DecodeParams& decode) {
  FILE* out = script.out;
  const bool readable = Readable(script);
  const int32_t* o = decode.offset;
  std::fputs(readable ? "  decodeParams: {\n    decodeOffsets: [" : "decodeParams:{decodeOffsets:[", out);
  // The eight offsets are spelled out, while the scales below follow kSlots; a change to the
  // number of slots has to be made here by hand.
  std::fprintf(out, "%d,%d,%d,%d,%d,%d,%d,%d],", o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]);
  std::fputs(readable ? "\n    decodeScales: [" : "decodeScales:[", out);
  for (int s = 0; s < kSlots; ++s) {
    if (s > 0) std::fputc(',', out);
    PrintScale(out, decode.scale[s]);
  }
  // Opens `urls` as well, so the batches must come directly after this.
  std::fputs(readable ? "]\n  },\n  urls: {\n" : "]},urls:{", out);
}

void PrintBatchOpening(const Script& script, const std::string& file_name) {
  const bool readable = Readable(script);
  if (readable) std::fputs("    ", script.out);
  PrintText(script.out, file_name);
  std::fputs(readable ? ": [\n" : ":[", script.out);
}

// Ends inside the open `names` list, which PrintChunkName fills and PrintChunkTail closes.
void PrintChunkHead(const Script& script, const ChunkEntry& entry) {
  FILE* out = script.out;
  const bool readable = Readable(script);
  std::fputs(readable ? "      { material: " : "{material:", out);
  PrintText(out, entry.material);
  std::fputs(readable ? ",\n        attribRange: [" : ",attribRange:[", out);
  // Each range is a start and a count, not a start and an end, and the count of indexRange is in
  // triangles, not in indices.
  PrintCount(out, entry.attrib_start);
  std::fputs(readable ? ", " : ",", out);
  PrintCount(out, entry.vertex_count);
  std::fputs(readable ? "],\n        indexRange: [" : "],indexRange:[", out);
  PrintCount(out, entry.index_start);
  std::fputs(readable ? ", " : ",", out);
  PrintCount(out, entry.triangle_count);
  std::fputs(readable ? "],\n        bboxes: " : "],bboxes:", out);
  PrintCount(out, entry.bbox_start);
  std::fputs(readable ? ",\n        names: [" : ",names:[", out);
}

// The caller has to know which name is the last one, since the comma after a name is written
// together with it.
void PrintChunkName(const Script& script, const std::string& name, bool last_of_chunk) {
  PrintText(script.out, name);
  if (!last_of_chunk) std::fputs(Readable(script) ? ", " : ",", script.out);
}

// First closes the list of names. The lengths are read only here, so a caller printing piece by
// piece can still add to them while the names go out.
void PrintChunkTail(const Script& script, const ChunkEntry& entry, bool last_of_batch) {
  FILE* out = script.out;
  const bool readable = Readable(script);
  std::fputs(readable ? "],\n        lengths: [" : "],lengths:[", out);
  for (size_t i = 0; i < entry.lengths.size(); ++i) {
    if (i > 0) std::fputs(readable ? ", " : ",", out);
    PrintCount(out, entry.lengths[i]);
  }
  std::fputs(readable ? "]\n      }" : "]}", out);
  if (!last_of_batch) std::fputc(',', out);
  if (readable) std::fputc('\n', out);
}

// Whether another batch follows is known only to the caller. A comma missing between two batches
// would make the script a syntax error.
void PrintBatchClosing(const Script& script, bool comma) {
  const bool readable = Readable(script);
  std::fputs(readable ? "    ]" : "]", script.out);
  if (comma) std::fputc(',', script.out);
  if (readable) std::fputc('\n', script.out);
}

// Closes `urls` and then the model's object, and ends the assignment that PrintScriptHead began.
void PrintScriptTail(const Script& script) { std::fputs(Readable(script) ? "  }\n};\n" : "}};", script.out); }

// A chunk without names or lengths still gets its two lists, printed as [].
void PrintBatchMember(const Script& script, const BatchMember& member) {
  PrintBatchOpening(script, member.file_name);
  for (size_t k = 0; k < member.entries.size(); ++k) {
    const ChunkEntry& entry = member.entries[k];
    PrintChunkHead(script, entry);
    // The run walk ends a chunk's list with its last name.
    for (size_t n = 0; n < entry.names.size(); ++n) PrintChunkName(script, entry.names[n], n + 1 == entry.names.size());
    PrintChunkTail(script, entry, k + 1 == member.entries.size());
  }
  PrintBatchClosing(script, member.comma);
}

void PrintScript(const Script& script, const std::string& model_name, const MaterialLibrary& materials,
                 const ScriptContent& content) {
  PrintScriptHead(script, model_name, materials);
  PrintDecodeParams(script, content.decode);
  // The commas between batches come from each member's own flag and not from its position here, so
  // whoever fills `content` must set it on every batch that has another after it.
  for (const BatchMember& member : content.batches) PrintBatchMember(script, member);
  PrintScriptTail(script);
}

}  // namespace compressor
