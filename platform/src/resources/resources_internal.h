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

// The bytes behind a LoadResource result, or the pointer itself when it is not one (a template
// the caller built in memory). `size` is the resource's size, or SIZE_MAX when unknown.
const BYTE* ResourceBytes(const void* dataOrHandle, std::size_t* size);

}  // namespace skv::resources
