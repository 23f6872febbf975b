// Handle values are references into platform tables: a kind tag, a slot and a generation, all
// in 32 bits, with the low bit clear (callers may set it as a flag). A handle that was closed or
// destroyed no longer matches its slot's generation, so it is recognised as invalid afterwards.
// Tables that global initialisers may reach (fonts, brushes) are function-local statics, so
// that they exist before their first use whatever the order of initialisation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace skv {

enum class HandleKind : std::uint32_t {
    File = 1,
    Thread = 2,
    Window = 3,
    RemoteWindow = 4,
    Font = 5,
    Brush = 6,
    DeviceContext = 7,
    Icon = 8,
    Accelerators = 9,
    Resource = 10,
    ResourceData = 11,
    Instance = 12,
};

// Layout: bits 28-31 kind, bits 13-27 slot (32767 slots), bits 1-12 generation, bit 0 clear.
constexpr std::uint32_t kHandleSlotBits = 15;
constexpr std::uint32_t kHandleGenerationBits = 12;
constexpr std::uint32_t kHandleMaxSlots = (1u << kHandleSlotBits) - 1;

constexpr std::uint32_t MakeHandleValue(HandleKind kind, std::uint32_t slot, std::uint32_t generation) {
    return (static_cast<std::uint32_t>(kind) << 28) | ((slot & kHandleMaxSlots) << 13) |
           ((generation & ((1u << kHandleGenerationBits) - 1)) << 1);
}
constexpr HandleKind HandleKindOf(std::uint32_t value) { return static_cast<HandleKind>(value >> 28); }
constexpr std::uint32_t HandleSlotOf(std::uint32_t value) { return (value >> 13) & kHandleMaxSlots; }
constexpr std::uint32_t HandleGenerationOf(std::uint32_t value) {
    return (value >> 1) & ((1u << kHandleGenerationBits) - 1);
}

// What CloseHandle does with a handle of one kind: true when it was open, and is closed now.
using HandleCloser = bool (*)(std::uint32_t value);
// A service whose handles CloseHandle closes names its closer before it makes the first one;
// a kind without one is never a handle to close.
void SetHandleCloser(HandleKind kind, HandleCloser closer);

template <class H>
std::uint32_t HandleValue(H handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}
template <class H>
H HandleFromValue(std::uint32_t value) {
    return reinterpret_cast<H>(static_cast<std::uintptr_t>(value));
}

// A table of objects of one kind, addressed by handle. Objects are shared_ptr so that a call
// that looked one up keeps it alive while another thread closes the handle. Thread-safe.
template <class T, HandleKind Kind>
class HandleTable {
public:
    std::uint32_t Add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        std::uint32_t slot = 0;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() >= kHandleMaxSlots) return 0;
            slots_.push_back({});
            slot = static_cast<std::uint32_t>(slots_.size());  // slots count from 1; 0 is never valid
        }
        Slot& s = slots_[slot - 1];
        s.generation = (s.generation + 1) & ((1u << kHandleGenerationBits) - 1);
        if (s.generation == 0) s.generation = 1;
        s.object = std::move(object);
        return MakeHandleValue(Kind, slot, s.generation);
    }

    std::shared_ptr<T> Get(std::uint32_t value) const {
        std::lock_guard lock(mutex_);
        const Slot* s = Find(value);
        return s ? s->object : nullptr;
    }

    // The object with no reference taken, for a caller whose own lock keeps it from being removed
    // while the pointer is used: a look at a field, without a count's two atomic updates.
    T* Peek(std::uint32_t value) const {
        std::lock_guard lock(mutex_);
        const Slot* s = Find(value);
        return s ? s->object.get() : nullptr;
    }

    // Removes the object; later lookups of the value fail. Returns what was removed.
    std::shared_ptr<T> Remove(std::uint32_t value) {
        std::lock_guard lock(mutex_);
        Slot* s = const_cast<Slot*>(Find(value));
        if (!s) return nullptr;
        std::shared_ptr<T> object = std::move(s->object);
        s->object.reset();
        free_.push_back(HandleSlotOf(value));
        return object;
    }

    // The first of `values` whose live object satisfies `pred`, in one look under the lock and
    // without taking a reference to each: 0 when none does.
    template <class Values, class P>
    std::uint32_t FirstOf(const Values& values, P&& pred) const {
        std::lock_guard lock(mutex_);
        for (std::uint32_t value : values)
            if (const Slot* s = Find(value); s && pred(*s->object)) return value;
        return 0;
    }

    template <class F>
    void ForEach(F&& f) const {
        std::vector<std::pair<std::uint32_t, std::shared_ptr<T>>> copy;
        {
            std::lock_guard lock(mutex_);
            for (std::uint32_t i = 0; i < slots_.size(); ++i)
                if (slots_[i].object) copy.emplace_back(MakeHandleValue(Kind, i + 1, slots_[i].generation), slots_[i].object);
        }
        for (auto& [value, object] : copy) f(value, object);
    }

private:
    struct Slot {
        std::uint32_t generation = 0;
        std::shared_ptr<T> object;
    };
    const Slot* Find(std::uint32_t value) const {
        if (value == 0 || (value & 1u) || HandleKindOf(value) != Kind) return nullptr;
        std::uint32_t slot = HandleSlotOf(value);
        if (slot == 0 || slot > slots_.size()) return nullptr;
        const Slot& s = slots_[slot - 1];
        if (!s.object || s.generation != HandleGenerationOf(value)) return nullptr;
        return &s;
    }

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

}  // namespace skv
