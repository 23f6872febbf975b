#include "gdi/snapshot.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Where the encoded bytes go: a file, or memory.
struct Sink {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t>* memory = nullptr;
};

void AppendToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* memory = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    memory->insert(memory->end(), data, data + length);
}
void FlushNothing(png_structp) {}

// libpng reports errors by longjmp; these functions hold nothing that needs destroying, so
// the jump skips no destructor.
bool EncodeRgb(const Sink& sink, png_bytep* rows, int width, int height, int level) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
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
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The screen's pixels as RGB rows.
struct RgbScreen {
    std::uint8_t rgb[kScreenWidth * kScreenHeight * 3];
    png_bytep rows[kScreenHeight];

    void From(const std::uint32_t* pixels) {
        for (int y = 0; y < kScreenHeight; ++y) {
            std::uint8_t* out = rgb + y * kScreenWidth * 3;
            const std::uint32_t* in = pixels + y * kScreenWidth;
            for (int x = 0; x < kScreenWidth; ++x) {
                out[3 * x] = static_cast<std::uint8_t>(in[x] >> 16);
                out[3 * x + 1] = static_cast<std::uint8_t>(in[x] >> 8);
                out[3 * x + 2] = static_cast<std::uint8_t>(in[x]);
            }
            rows[y] = out;
        }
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
    // Kept: a fresh one every frame would cost its pages again each time.
    static std::mutex mutex;
    static RgbScreen screen;
    std::lock_guard lock(mutex);
    screen.From(pixels);
    out.clear();
    return EncodeRgb(Sink{nullptr, &out}, screen.rows, kScreenWidth, kScreenHeight, 1);
}

void WriteSnapshotIfSet() {
    const std::string& path = settings::Get().snapshotPath;
    if (path.empty()) return;
    if (!WriteSnapshot(path.c_str())) log::Linef(log::Priority::Warning, "skelvorin: cannot write the snapshot %s", log::Shown(path).c_str());
}

}  // namespace skv::gdi
