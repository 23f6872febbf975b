#include "gdi/snapshot.h"

namespace skv::gdi {

bool WriteSnapshot(const char*) { return false; }
bool ReadPng(const char*, int&, int&, std::vector<std::uint32_t>&) { return false; }

}  // namespace skv::gdi
