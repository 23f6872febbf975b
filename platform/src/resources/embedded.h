// The platform's view of embedded resources, shared by the files of this folder, the process
// entry and the dialog manager.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace skv::resources {

// The program's own module, whose resources are the .res embedded at build time.
HINSTANCE ProgramInstance();

// A module made from a .res image held in memory (copied); null when the image is damaged.
HINSTANCE LoadModuleImage(const void* bytes, std::size_t size);

// The size of the resource that a LoadResource result points at, for bounded reading; SIZE_MAX
// when the bytes are not a resource (a template the caller built in memory).
const BYTE* ResourceBytes(const void* data, std::size_t* size);

}  // namespace skv::resources
