// The readers of compiled resources: the .res image and, in each entry it holds, the dialog
// template, accelerator table, icon group and icon image readers. The first byte picks either
// a whole image or one reader over the rest of the bytes. Every read is bounded by a copy of
// exactly the bytes given, so a read past the end is caught.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform_testing.h"
#include "resources/dialog_template.h"
#include "resources/icon.h"
#include "resources/readers.h"
#include "resources/res_image.h"

namespace res = skv::resources;

namespace {

void ReadEntry(const res::ResEntry& e) {
    if (!e.type.isOrdinal) return;
    switch (e.type.ordinal) {
    case 3: {  // icon image
        res::Icon icon;
        if (res::DecodeIconImage(e.data, e.size, icon) &&
            icon.argb.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height))
            std::abort();
        break;
    }
    case 5: {  // dialog
        res::DialogTemplate t;
        res::ParseDialogTemplate(e.data, e.size, t);
        break;
    }
    case 9: {  // accelerators
        std::vector<ACCEL> table;
        res::ReadAcceleratorTable(e, table);
        break;
    }
    case 14: {  // icon group
        std::vector<res::IconGroupEntry> group;
        if (res::ReadIconGroup(e, group))
            for (const auto& g : group)
                if (g.width < 1 || g.width > 256 || g.height < 1 || g.height > 256) std::abort();
        break;
    }
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<BYTE> bytes(data + 1, data + size);
    const BYTE* p = bytes.empty() ? nullptr : bytes.data();
    switch (data[0] % 5) {
    case 0: {
        std::vector<res::ResEntry> entries;
        if (res::ParseResImage(p, bytes.size(), entries))
            for (const res::ResEntry& e : entries) {
                if (e.data < p || e.data + e.size > p + bytes.size()) std::abort();
                ReadEntry(e);
            }
        break;
    }
    default: {
        static const WORD kinds[] = {3, 5, 9, 14};
        res::ResEntry e;
        e.type.isOrdinal = true;
        e.type.ordinal = kinds[data[0] % 5 - 1];
        e.data = p;
        e.size = static_cast<DWORD>(bytes.size());
        ReadEntry(e);
        break;
    }
    }
    skv::testing::ForgetRecords();
    return 0;
}
