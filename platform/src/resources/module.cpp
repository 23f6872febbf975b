/*
 * Keeps modules and their resource entries behind handles. The program's module is built from the
 * embedded image on first need, others from images passed in memory; both are parsed, given one
 * handle per entry and registered. FindResourceW turns a name and type into such a handle, and
 * LoadResource and SizeofResource follow it back to the entry's bytes and size. These bytes lie
 * inside the image itself, which therefore has to stay in place.
 */
#include "resources/module.h"

#include <cstdint>

#include "core/handles.h"
#include "resources/embedded.h"

// Defined by the build's embedding step when the executable has a resource script.
extern "C" const unsigned char skv_embedded_resources[] __attribute__((weak));
// Weak symbols have a null address when nothing defines them, which ProgramModuleValue tests for.
extern "C" const unsigned char skv_embedded_resources_end[] __attribute__((weak));

namespace skv::resources {
namespace {

// Holds the module by shared pointer, so a resource handle keeps alive the module it leads to.
struct EntryRef {
    std::shared_ptr<Module> module;
    std::size_t index = 0;
};

using ModuleTable = HandleTable<Module, HandleKind::Instance>;
using ResourceTable = HandleTable<EntryRef, HandleKind::Resource>;

ModuleTable& Modules() {
    static ModuleTable table;
    return table;
}
ResourceTable& Resources() {
    static ResourceTable table;
    return table;
}

// Handles for every entry are made up front so that lookups never allocate or leak.
std::uint32_t Register(std::shared_ptr<Module> module) {
    // Handles are added in entry order, so resourceHandles[i] belongs to entries[i], as
    // FindResourceW expects. The module is moved away only after the loop has shared it.
    for (std::size_t i = 0; i < module->entries.size(); ++i)
        module->resourceHandles.push_back(Resources().Add(std::make_shared<EntryRef>(EntryRef{module, i})));
    return Modules().Add(std::move(module));
}

std::uint32_t ProgramModuleValue() {
    // Static initialisation runs once even when threads race here, so the program gets a single
    // module.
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
    // The copy has to come before parsing, because the entries point into the bytes that were
    // parsed. Resizing `owned` later could leave them dangling.
    module->owned.assign(p, p + size);
    if (!ParseResImage(module->owned.data(), module->owned.size(), module->entries)) return nullptr;
    return HandleFromValue<HINSTANCE>(Register(std::move(module)));
}

std::shared_ptr<Module> ModuleOf(HINSTANCE instance) {
    std::uint32_t value = instance == nullptr ? ProgramModuleValue() : HandleValue(instance);
    return Modules().Get(value);
}

// Searches in image order and ignores the language, so the first of several language variants
// wins.
long FindEntry(const Module& module, LPCWSTR name, LPCWSTR type) {
    for (std::size_t i = 0; i < module.entries.size(); ++i)
        if (NameMatches(module.entries[i].type, type) && NameMatches(module.entries[i].name, name))
            return static_cast<long>(i);
    return -1;
}

const BYTE* ResourceBytes(const void* data, std::size_t* size) {
    std::size_t found = SIZE_MAX;
    Modules().ForEach([&](std::uint32_t, const std::shared_ptr<Module>& module) {
        // Only the address of an entry's first byte is recognised, not one further inside it. An
        // empty entry is passed over, so its address reports SIZE_MAX like memory the caller
        // built.
        for (const ResEntry& e : module->entries)
            if (e.data == data && e.size > 0) found = e.size;
    });
    if (size) *size = found;
    return static_cast<const BYTE*>(data);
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
    // As on the platform, the loaded resource is the address of its read-only bytes, so that
    // callers may hand it straight to DialogBoxIndirectParamW. Modules are never unloaded.
    return const_cast<BYTE*>(ref->module->entries[ref->index].data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
    auto ref = EntryOf(resource);
    return ref ? ref->module->entries[ref->index].size : 0;
}
