// The compiler may turn copy and fill loops or struct initialisation into
// calls to these two; without a C runtime the launcher carries its own.
#include <stddef.h>

extern "C" void* memcpy(void* to, const void* from, size_t bytes) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (bytes--) *d++ = *s++;
  return to;
}

extern "C" void* memset(void* to, int value, size_t bytes) {
  auto* d = static_cast<unsigned char*>(to);
  while (bytes--) *d++ = static_cast<unsigned char>(value);
  return to;
}
