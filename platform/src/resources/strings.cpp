#include "resources/byte_reader.h"
#include "resources/module.h"

using namespace skv::resources;

// Strings live in blocks of 16, each a length-prefixed, unterminated UTF-16 run; block n holds
// ids (n - 1) * 16 to n * 16 - 1.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int count) {
    if (buffer == nullptr || count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (count > 0) buffer[0] = 0;
    auto module = ModuleOf(instance);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const UINT block = id / 16 + 1;
    if (block > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return 0;
    }
    long e = FindEntry(*module, MAKEINTRESOURCEW(block), RT_STRING);
    if (e < 0) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return 0;
    }
    const ResEntry& entry = module->entries[static_cast<std::size_t>(e)];
    ByteReader r(entry.data, entry.size);
    WORD length = 0;
    for (UINT i = 0; i < id % 16; ++i)
        if (!r.Read(length) || !r.Skip(std::size_t{length} * 2)) return 0;
    if (!r.Read(length) || std::size_t{length} * 2 > r.Remaining() || length == 0) {
        SetLastError(ERROR_RESOURCE_NOT_FOUND);
        return 0;
    }
    if (count == 0) {
        // As on the platform: a read-only pointer to the unterminated text, its length returned.
        const BYTE* text = r.Here();
        std::memcpy(buffer, &text, sizeof(text));
        return length;
    }
    int copied = length < count - 1 ? length : count - 1;
    std::memcpy(buffer, r.Here(), static_cast<std::size_t>(copied) * 2);
    buffer[copied] = 0;
    return copied;
}
