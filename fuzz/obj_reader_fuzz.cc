// Fuzzes the OBJ reader with its material libraries and welding.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "mesh/batches.h"
#include "mesh/obj_reader.h"

using namespace mesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* input = FuzzObjStream(data, size);
  if (input == nullptr) return 0;
  RunGuarded([&] {
    ObjModel model;
    PrepareModel(model, size % 2 == 1);
    ReadObj(model, input, "fuzz.obj");
  });
  return 0;
}
