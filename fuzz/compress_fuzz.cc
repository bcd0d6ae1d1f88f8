// Fuzzes a whole meshcrunch run in memory: reading, welding, quantisation,
// the optimiser, the coders, the run walk and both script layouts. Batch
// files are checked to be valid UTF-8 without surrogates, since a page reads
// them as text, and the script to be whole and free of '<', since a page may
// inline it in a <script> element.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compressor/compress.h"
#include "fuzz/fuzz_input.h"
#include "mesh/batches.h"
#include "mesh/obj_reader.h"

using namespace mesh;
using namespace compressor;

namespace {

struct CheckedFiles : BatchFileSink {
  void Write(const std::string&, const mesh::Utf8Bytes& bytes) override {
    for (size_t i = 0; i < bytes.size();) {
      const uint8_t b = bytes[i];
      const size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
      if (length == 0 || i + length > bytes.size()) std::abort();
      for (size_t k = 1; k < length; ++k)
        if ((bytes[i + k] & 0xC0) != 0x80) std::abort();
      if (length == 3 && b == 0xED && bytes[i + 1] >= 0xA0) std::abort();  // a surrogate
      i += length;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* input = FuzzObjStream(data, size);
  if (input == nullptr) return 0;
  static FILE* script = std::tmpfile();
  if (script == nullptr || ftruncate(fileno(script), 0) != 0) std::abort();
  std::rewind(script);
  // Texture coordinates or normal components far outside their ranges can
  // lie too far apart to code: that ends the run as bad input does, never
  // as a failed check.
  RunGuarded([&] {
    ObjModel model;
    PrepareModel(model, size % 2 == 1);
    ReadObj(model, input, "fuzz.obj");
    CheckedFiles files;
    const ScriptLayout layout = size % 4 < 2 ? ScriptLayout::kCompact : ScriptLayout::kReadable;
    ScriptContent content;
    CompressModel(model, "fuzz.obj", "out.utf8", files, content);
    PrintScript(Script{script, layout}, "fuzz.obj", model.materials, content);
    std::fflush(script);
    std::string text(static_cast<size_t>(std::ftell(script)), '\0');
    std::rewind(script);
    if (std::fread(text.data(), 1, text.size(), script) != text.size()) std::abort();
    if (text.find('<') != std::string::npos) std::abort();
    const char* tail = layout == ScriptLayout::kCompact ? "}};" : "  }\n};\n";
    if (text.size() < std::strlen(tail) || text.compare(text.size() - std::strlen(tail), std::string::npos, tail) != 0)
      std::abort();
  });
  return 0;
}
