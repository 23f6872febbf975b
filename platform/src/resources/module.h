// Modules: the program's embedded .res and test images, their entries and handles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "resources/res_image.h"

namespace skv::resources {

struct Module {
    std::vector<BYTE> owned;  // the image, when the module holds its own copy
    std::vector<ResEntry> entries;
    std::vector<std::uint32_t> resourceHandles;  // HRSRC of each entry

    // Loaded once per module and shared afterwards, as the platform's shared loads are.
    std::mutex cacheMutex;
    std::map<std::pair<std::size_t, int>, std::uint32_t> icons;  // (group entry, size) -> HICON
    std::map<std::size_t, std::uint32_t> accelerators;           // entry -> HACCEL
};

// The module of an instance handle; a null handle means the program itself.
std::shared_ptr<Module> ModuleOf(HINSTANCE instance);

// Index of the first entry of this type and name, or -1.
long FindEntry(const Module& module, LPCWSTR name, LPCWSTR type);

}  // namespace skv::resources
