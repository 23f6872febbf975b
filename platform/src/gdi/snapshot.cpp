#include "gdi/snapshot.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "gdi/framebuffer.h"

namespace skv::gdi {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Failures are reported by the result; libpng's own messages would only clutter stderr.
void Quiet(png_structp, png_const_charp) {}
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// zlib's buffers (a few hundred KB a picture), kept from one picture to the next: allocated
// afresh, they are mapped and faulted in each time, which costs several times the deflate of
// the small pictures a page gets each second. Used under its encoder's lock.
class KeptBlocks {
public:
    void* Take(std::size_t size) {
        Block* spare = nullptr;
        for (Block& b : blocks_) {
            if (b.used) continue;
            if (b.memory && b.size == size) {
                b.used = true;
                return b.memory;
            }
            if (!spare || !b.memory) spare = &b;
        }
        if (!spare) return std::malloc(size);
        std::free(spare->memory);
        spare->memory = std::malloc(size);
        spare->size = size;
        spare->used = spare->memory != nullptr;
        return spare->memory;
    }
    void Give(void* memory) {
        for (Block& b : blocks_)
            if (b.memory == memory && b.used) {
                b.used = false;
                return;
            }
        std::free(memory);
    }
    static png_voidp TakeFor(png_structp png, png_alloc_size_t size) {
        return static_cast<KeptBlocks*>(png_get_mem_ptr(png))->Take(size);
    }
    static void GiveFor(png_structp png, png_voidp memory) { static_cast<KeptBlocks*>(png_get_mem_ptr(png))->Give(memory); }

private:
    struct Block {
        void* memory = nullptr;
        std::size_t size = 0;
        bool used = false;
    };
    Block blocks_[16];  // a picture takes about ten
};

// Where the encoded bytes go: a file, or memory; and where the encoder's own memory comes from.
struct Sink {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t>* memory = nullptr;
    KeptBlocks* blocks = nullptr;
};

void AppendToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* memory = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    memory->insert(memory->end(), data, data + length);
}
void FlushNothing(png_structp) {}

// How a picture's pixels are written: RGB, or one byte each, a grey level or an index into its
// palette.
struct Format {
    int type = PNG_COLOR_TYPE_RGB;
    png_color palette[256];
    int colours = 0;
};

// libpng reports errors by longjmp; these functions hold nothing that needs destroying, so
// the jump skips no destructor.
bool EncodeRgb(const Sink& sink, png_bytep* rows, int width, int height, int level, const Format& format = Format{}) {
    png_structp png = sink.blocks ? png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet, sink.blocks,
                                                              KeptBlocks::TakeFor, KeptBlocks::GiveFor)
                                  : png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (sink.file)
        png_init_io(png, sink.file);
    else
        png_set_write_fn(png, sink.memory, AppendToMemory, FlushNothing);
    if (level >= 0) {
        // The screen is mostly flat colour: rows as they are and the quickest deflate keep it
        // small (a sixth of the raw size) at a sixth of the default's cost.
        png_set_compression_level(png, level);
        png_set_filter(png, 0, PNG_FILTER_NONE);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, format.type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (format.type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, format.palette, format.colours);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The screen's pixels as RGB rows: the whole screen, or rectangles of it one under the other,
// each from the left edge.
struct RgbScreen {
    std::uint8_t rgb[kScreenWidth * kScreenHeight * 3];
    png_bytep rows[kScreenHeight];
    int width = 0;
    int height = 0;

    void From(const std::uint32_t* pixels) { (void)From(pixels, &kScreenRect, 1); }

    bool From(const std::uint32_t* pixels, const RECT* rects, int count) {
        width = 0;
        height = 0;
        for (int i = 0; i < count; ++i) {
            width = std::max(width, static_cast<int>(Width(rects[i])));
            height += static_cast<int>(Height(rects[i]));
        }
        if (width == 0 || height > kScreenHeight) return false;
        int row = 0;
        for (int i = 0; i < count; ++i) {
            const RECT& r = rects[i];
            for (LONG y = r.top; y < r.bottom; ++y, ++row) {
                std::uint8_t* out = rgb + row * width * 3;
                const std::uint32_t* in = pixels + y * kScreenWidth + r.left;
                const int w = static_cast<int>(Width(r));
                for (int x = 0; x < w; ++x) {
                    out[3 * x] = static_cast<std::uint8_t>(in[x] >> 16);
                    out[3 * x + 1] = static_cast<std::uint8_t>(in[x] >> 8);
                    out[3 * x + 2] = static_cast<std::uint8_t>(in[x]);
                }
                std::fill(out + 3 * w, out + 3 * width, std::uint8_t{0});
                rows[row] = out;
            }
        }
        return true;
    }

    // One byte a pixel where that says everything, the rows rewritten in place, each then
    // `width` bytes long; false with the pixels untouched otherwise. Grey: every pixel is.
    bool Grey() {
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < pixels; ++i)
            if (rgb[3 * i] != rgb[3 * i + 1] || rgb[3 * i] != rgb[3 * i + 2]) return false;
        for (std::size_t i = 0; i < pixels; ++i) rgb[i] = rgb[3 * i];
        OneBytePerPixel();
        return true;
    }
    // Indices: into `format`'s palette, of at most 256 colours.
    bool Indexed(Format& format) {
        constexpr std::size_t kSlots = 1024;  // open addressing, at most a quarter full
        std::uint32_t keys[kSlots] = {};      // colour + 1; 0 is free
        std::uint8_t index[kSlots];
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        auto slotOf = [&](std::uint32_t key) {
            std::size_t slot = (key * 2654435761u) % kSlots;
            while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) % kSlots;
            return slot;
        };
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t key = (std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2]) + 1;
            const std::size_t slot = slotOf(key);
            if (keys[slot] == key) continue;
            if (format.colours == 256) return false;
            keys[slot] = key;
            index[slot] = static_cast<std::uint8_t>(format.colours);
            format.palette[format.colours++] = png_color{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
        }
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t key = (std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2]) + 1;
            rgb[i] = index[slotOf(key)];
        }
        format.type = PNG_COLOR_TYPE_PALETTE;
        OneBytePerPixel();
        return true;
    }

private:
    void OneBytePerPixel() {
        for (int row = 0; row < height; ++row) rows[row] = rgb + row * width;
    }
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

bool DecodeHeader(png_structp png, png_infop info, std::FILE* file, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &header->width, &header->height, &depth, &type, nullptr, nullptr, nullptr);
    // Everything becomes 8-bit RGB (alpha dropped), so one row layout serves all files.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (depth == 16) png_set_strip_16(png);
    if (depth < 8) png_set_packing(png);
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == static_cast<std::size_t>(header->width) * 3;
}

bool DecodeRows(png_structp png, std::FILE*, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool WriteSnapshot(const char* path) {
    if (!path || !*path) return false;
    // Static: too large for the stack, and a snapshot at exit should need no large allocation.
    static std::mutex mutex;
    static RgbScreen screen;
    std::lock_guard lock(mutex);
    screen.From(Screen().pixels);
    // The temporary file sits beside the target so that rename replaces it atomically.
    std::string temporary = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    File file(fdopen(fd, "wb"));
    if (!file) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    bool ok = EncodeRgb(Sink{file.get()}, screen.rows, kScreenWidth, kScreenHeight, -1);
    ok = std::fflush(file.get()) == 0 && ok;
    ok = fchmod(fd, 0644) == 0 && ok;
    ok = std::fclose(file.release()) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

bool ReadPng(const char* path, int& width, int& height, std::vector<std::uint32_t>& pixels) {
    File file(std::fopen(path, "rb"));
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Header header;
    bool ok = DecodeHeader(png, info, file.get(), &header) && header.width <= 16384 && header.height <= 16384;
    std::vector<std::uint8_t> data;
    std::vector<png_bytep> rows;
    if (ok) {
        data.resize(static_cast<std::size_t>(header.width) * header.height * 3);
        rows.resize(header.height);
        for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = data.data() + static_cast<std::size_t>(y) * header.width * 3;
        ok = DecodeRows(png, file.get(), rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return false;
    width = static_cast<int>(header.width);
    height = static_cast<int>(header.height);
    pixels.resize(static_cast<std::size_t>(header.width) * header.height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (static_cast<std::uint32_t>(data[3 * i]) << 16) | (static_cast<std::uint32_t>(data[3 * i + 1]) << 8) |
                    data[3 * i + 2];
    return true;
}

bool EncodeScreenPng(const std::uint32_t* pixels, std::vector<std::uint8_t>& out) {
    return EncodeScreenPatchPng(pixels, &kScreenRect, 1, out);
}

bool EncodeScreenPatchPng(const std::uint32_t* pixels, const RECT* rects, int count, std::vector<std::uint8_t>& out) {
    // Kept: a fresh one every frame would cost its pages again each time.
    static std::mutex mutex;
    static RgbScreen screen;
    static KeptBlocks blocks;
    static std::vector<std::uint8_t> indexed;
    // Deflated however small: a page that stays open gets one a second, and the quickest level
    // makes a second's patch a fifth of its stored size for about 10 us more. The screen's text
    // is anti-aliased over black, so a patch is often all grey: one byte a pixel.
    std::lock_guard lock(mutex);
    out.clear();
    if (!screen.From(pixels, rects, count)) return false;
    const Sink sink{nullptr, &out, &blocks};
    Format format;
    format.type = PNG_COLOR_TYPE_GRAY;
    if (screen.Grey()) return EncodeRgb(sink, screen.rows, screen.width, screen.height, 1, format);
    // Coloured: the indices into its palette only when they come out smaller, as a palette of
    // anti-aliased colours may cost more than it saves.
    if (!EncodeRgb(sink, screen.rows, screen.width, screen.height, 1)) return false;
    indexed.clear();
    if (screen.Indexed(format) && EncodeRgb(Sink{nullptr, &indexed, &blocks}, screen.rows, screen.width, screen.height, 1, format) &&
        indexed.size() < out.size())
        out.swap(indexed);
    return true;
}

void WriteSnapshotIfSet() {
    const std::string& path = settings::Get().snapshotPath;
    if (path.empty()) return;
    if (!WriteSnapshot(path.c_str())) log::Linef(log::Priority::Warning, "skelvorin: cannot write the snapshot %s", log::Shown(path).c_str());
}

}  // namespace skv::gdi
