// Prints one digest of many numbers written as shortest decimals and of many
// decimals read as floats, for a test to compare with the one recorded: every
// build must give the same, whether its C++ library converts the numbers or
// the portable forms of common/decimal.h do (WebAssembly).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/decimal.h"
#include "mesh/text.h"

namespace {

uint64_t digest = 14695981039346656037u;  // FNV-1a, 64 bits

void Add(const void* bytes, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    digest ^= static_cast<const unsigned char*>(bytes)[k];
    digest *= 1099511628211u;
  }
}

template <typename Number>
void AddDecimals(Number value) {
  for (const common::DecimalForm form : {common::DecimalForm::kShortest, common::DecimalForm::kFixed}) {
    const std::string text = common::ShortestDecimal(value, form);
    Add(text.data(), text.size() + 1);
  }
}

}  // namespace

int main() {
  // mt19937_64's numbers are the same in every library.
  std::mt19937_64 random(2026);
  for (int k = 0; k < 20000; ++k) {
    const uint64_t bits = random();
    const uint32_t low = static_cast<uint32_t>(bits);
    float single = 0;
    double value = 0;
    std::memcpy(&single, &low, sizeof single);
    std::memcpy(&value, &bits, sizeof value);
    AddDecimals(single);
    AddDecimals(value);
  }
  for (int exponent = -149; exponent <= 127; ++exponent) AddDecimals(std::ldexp(1.0f, exponent));
  // Plain decimals of every length around the reader's short form, and
  // exponents far outside a float's range.
  for (int k = 0; k < 200000; ++k) {
    std::string text = random() % 4 == 0 ? "-" : "";
    const int digits = 1 + int(random() % 30);
    const int point = int(random() % uint64_t(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += char('0' + random() % 10);
    }
    if (random() % 2 == 0) text += "e" + std::to_string(int(random() % 101) - 50);
    const char* stop = nullptr;
    const float read = mesh::ParseFloat(text.c_str(), text.c_str() + text.size(), &stop);
    Add(&read, sizeof read);
    const size_t used = size_t(stop - text.c_str());
    Add(&used, 1);
  }
  std::printf("digest %016" PRIx64 "\n", digest);
  return 0;
}
