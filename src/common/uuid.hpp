#pragma once
#include <string>

namespace wavelark {

// A random UUID v4 from the OS's secure random source, lower-case hyphenated (36 characters).
std::string new_uuid_v4();

// Fills `n` bytes from the OS's secure random source.
void secure_random_bytes(void* out, std::size_t n);

}  // namespace wavelark
