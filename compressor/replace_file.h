// Writing a file so that a failure never leaves it half-replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace compressor {

// Makes `path` hold exactly `bytes`. A regular file, or one still to be made,
// is written under a temporary name beside it and renamed over it once
// complete, so a failure leaves what was there; a link keeps pointing at its
// file, which is the one replaced; a device is written directly. Ends the run
// on failure with a message naming `path`, having removed only the temporary
// file.
void ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace compressor
