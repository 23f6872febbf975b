#include "resources/module.h"

#include <cstdint>

#include "core/handles.h"
#include "resources/resources_internal.h"

// Defined by the build's embedding step when the executable has a resource script.
extern "C" const unsigned char skv_embedded_resources[] __attribute__((weak));
extern "C" const unsigned char skv_embedded_resources_end[] __attribute__((weak));

namespace skv::resources {
namespace {

struct EntryRef {
    std::shared_ptr<Module> module;
    std::size_t index = 0;
};

using ModuleTable = HandleTable<Module, HandleKind::Instance>;
using ResourceTable = HandleTable<EntryRef, HandleKind::Resource>;
using DataTable = HandleTable<EntryRef, HandleKind::ResourceData>;

ModuleTable& Modules() {
    static ModuleTable table;
    return table;
}
ResourceTable& Resources() {
    static ResourceTable table;
    return table;
}
DataTable& Data() {
    static DataTable table;
    return table;
}

// Handles for every entry are made up front so that lookups never allocate or leak.
std::uint32_t Register(std::shared_ptr<Module> module) {
    for (std::size_t i = 0; i < module->entries.size(); ++i) {
        module->resourceHandles.push_back(Resources().Add(std::make_shared<EntryRef>(EntryRef{module, i})));
        module->dataHandles.push_back(Data().Add(std::make_shared<EntryRef>(EntryRef{module, i})));
    }
    return Modules().Add(std::move(module));
}

std::uint32_t ProgramModuleValue() {
    static const std::uint32_t value = [] {
        auto module = std::make_shared<Module>();
        const unsigned char* begin = skv_embedded_resources;
        const unsigned char* end = skv_embedded_resources_end;
        // A damaged image leaves the program without resources rather than half of them.
        if (begin != nullptr && end != nullptr && end > begin &&
            !ParseResImage(begin, static_cast<std::size_t>(end - begin), module->entries))
            module->entries.clear();
        return Register(std::move(module));
    }();
    return value;
}

std::shared_ptr<EntryRef> EntryOf(HRSRC resource) { return Resources().Get(HandleValue(resource)); }

}  // namespace

HINSTANCE ProgramInstance() { return HandleFromValue<HINSTANCE>(ProgramModuleValue()); }

HINSTANCE LoadModuleImage(const void* bytes, std::size_t size) {
    auto module = std::make_shared<Module>();
    const auto* p = static_cast<const BYTE*>(bytes);
    if (p == nullptr) return nullptr;
    module->owned.assign(p, p + size);
    if (!ParseResImage(module->owned.data(), module->owned.size(), module->entries)) return nullptr;
    return HandleFromValue<HINSTANCE>(Register(std::move(module)));
}

std::shared_ptr<Module> ModuleOf(HINSTANCE instance) {
    std::uint32_t value = instance == nullptr ? ProgramModuleValue() : HandleValue(instance);
    return Modules().Get(value);
}

long FindEntry(const Module& module, LPCWSTR name, LPCWSTR type) {
    for (std::size_t i = 0; i < module.entries.size(); ++i)
        if (NameMatches(module.entries[i].type, type) && NameMatches(module.entries[i].name, name))
            return static_cast<long>(i);
    return -1;
}

const BYTE* ResourceBytes(const void* dataOrHandle, std::size_t* size) {
    auto value = reinterpret_cast<std::uintptr_t>(dataOrHandle);
    if (value <= 0xFFFFFFFFu && HandleKindOf(static_cast<std::uint32_t>(value)) == HandleKind::ResourceData) {
        if (auto ref = Data().Get(static_cast<std::uint32_t>(value))) {
            const ResEntry& e = ref->module->entries[ref->index];
            if (size) *size = e.size;
            return e.data;
        }
    }
    if (size) *size = SIZE_MAX;
    return static_cast<const BYTE*>(dataOrHandle);
}

}  // namespace skv::resources

using namespace skv;
using namespace skv::resources;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    auto m = ModuleOf(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    long i = FindEntry(*m, name, type);
    if (i < 0) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return nullptr;
    }
    return HandleFromValue<HRSRC>(m->resourceHandles[static_cast<std::size_t>(i)]);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    auto ref = EntryOf(resource);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A table reference, not an address; LockResource and the dialog manager resolve it.
    return reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(ref->module->dataHandles[ref->index]));
}

LPVOID LockResource(HGLOBAL data) {
    auto value = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || value > 0xFFFFFFFFu) return nullptr;
    if (auto ref = Data().Get(static_cast<std::uint32_t>(value)))
        return const_cast<BYTE*>(ref->module->entries[ref->index].data);
    return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    auto ref = EntryOf(resource);
    return ref ? ref->module->entries[ref->index].size : 0;
}
