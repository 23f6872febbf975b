// skv_icon_tool: turns a pixel description into a .ico file of 4-bit images with AND masks, or
// into a PNG of one size for the desktop's icon theme.
//
//   skv_icon_tool <description> <output.ico>
//   skv_icon_tool --png <size> <description> <output.png>
//
// A PNG is the largest image whose size divides <size>, scaled up by whole pixels, so it stays
// as sharp as the drawing.
//
// The description is text, one statement a line; blank lines and lines starting with '#' are
// skipped outside images:
//
//   colour <char> <RRGGBB>   a palette entry (at most 16); <char> is any printable character
//                            but '.', '#' or a space
//   image <width>x<height>   followed by exactly <height> rows of <width> characters, top row
//                            first: a palette character per pixel, '.' for a transparent one
//
// Every image uses the one palette. Transparent pixels are written as black under a set mask
// bit, so they leave the screen untouched; a black entry is added if they need one.
// Example:
//
//   colour K 000000
//   colour W FFFFFF
//   image 4x2
//   .WW.
//   WKKW
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One palette entry. `rgb` holds 0xRRGGBB, and the entry's position in the palette vector is the
// 4-bit index that Dib writes for its pixels, so entries must not be reordered once encoding has
// begun.
struct Colour {
    char key;
    std::uint32_t rgb;
};

// `rows` holds exactly `height` strings of `width` characters, top row first, as Read checks.
// `line` is the number of the `image` statement, from which Dib works out the line of a bad row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::string> rows;
    int line = 0;
};

struct Description {
    std::vector<Colour> palette;
    std::vector<Image> images;
};

[[noreturn]] void Fail(const std::string& where, int line, const std::string& what) {
    std::cerr << where << ':' << line << ": " << what << '\n';
    std::exit(1);
}

// Shifts in four bits for each digit, so "FF8000" gives 0xFF8000. The fixed length of six keeps
// the result within 24 bits. On a bad digit `out` is left partly built, so use it only after true.
bool ParseHex(const std::string& text, std::uint32_t& out) {
    if (text.size() != 6) return false;
    out = 0;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        out = out << 4 | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Checks the layout but not the pixel characters: a `colour` statement may come after an image
// that uses it, so keys can be looked up only once the whole file is read.
Description Read(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail(path, 0, "cannot open");
    Description d;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Takes off the carriage return of a CRLF file; left on, it would make every image row one
        // character too wide.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "colour") {
            std::string key, hex, rest;
            // `rest` catches a surplus word, so that "colour K 000000 x" is refused. As `>>` skips
            // white space, a space can never become a key.
            words >> key >> hex >> rest;
            std::uint32_t rgb = 0;
            if (key.size() != 1 || key[0] == '.' || key[0] == '#' || !ParseHex(hex, rgb) || !rest.empty())
                Fail(path, number, "expected: colour <char> <RRGGBB>");
            for (const Colour& c : d.palette)
                if (c.key == key[0]) Fail(path, number, "colour '" + key + "' given twice");
            // A seventeenth entry would have index 16, which does not fit in a 4-bit pixel.
            if (d.palette.size() == 16) Fail(path, number, "more than 16 colours");
            d.palette.push_back({key[0], rgb});
        } else if (keyword == "image") {
            std::string size, rest;
            words >> size >> rest;
            Image image;
            image.line = number;
            char x = 0;
            std::istringstream dims(size);
            if (!(dims >> image.width >> x >> image.height) || x != 'x' || !rest.empty() || image.width < 1 ||
                image.width > 256 || image.height < 1 || image.height > 256)
                Fail(path, number, "expected: image <width>x<height>, each 1 to 256");
            // Rows are consumed here, out of reach of the outer loop, so a blank line or one
            // starting with '#' counts as a row and is not skipped.
            while (static_cast<int>(image.rows.size()) < image.height) {
                if (!std::getline(in, line)) Fail(path, number, "image ends early");
                ++number;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (static_cast<int>(line.size()) != image.width)
                    Fail(path, number, "row is " + std::to_string(line.size()) + " wide, not " + std::to_string(image.width));
                image.rows.push_back(line);
            }
            d.images.push_back(std::move(image));
        } else {
            Fail(path, number, "unknown statement '" + keyword + "'");
        }
    }
    if (d.images.empty()) Fail(path, number, "no images");
    return d;
}

// Low byte first, as icon files need: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A DIB as icons hold it: header with doubled height, palette, colour rows, mask rows, both
// bottom-up and padded to 4 bytes.
std::vector<std::uint8_t> Dib(const Image& image, const std::vector<Colour>& palette, int transparentIndex,
                              const std::string& path) {
    const int w = image.width;
    const int h = image.height;
    // Bits per row rounded up to whole 32-bit units, then turned into bytes. For a width of 20,
    // colours take 80 bits, so 12 bytes, and the mask takes 20 bits, so 4 bytes.
    const int colourStride = (w * 4 + 31) / 32 * 4;
    const int maskStride = (w + 31) / 32 * 4;
    // Both buffers start as zeros, which the OR operations below rely on; padding and the mask
    // bits of opaque pixels simply stay zero.
    std::vector<std::uint8_t> colours(static_cast<size_t>(colourStride * h));
    std::vector<std::uint8_t> mask(static_cast<size_t>(maskStride * h));
    for (int y = 0; y < h; ++y) {
        const std::string& row = image.rows[static_cast<size_t>(y)];
        const int stored = h - 1 - y;
        for (int x = 0; x < w; ++x) {
            int index = transparentIndex;
            if (row[static_cast<size_t>(x)] == '.') {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second
                // byte.
                mask[static_cast<size_t>(stored * maskStride + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else {
                index = -1;
                // Read refuses duplicate keys, so going on after a match cannot change the index.
                for (size_t i = 0; i < palette.size(); ++i)
                    if (palette[i].key == row[static_cast<size_t>(x)]) index = static_cast<int>(i);
                if (index < 0)
                    Fail(path, image.line + 1 + y, std::string("no colour '") + row[static_cast<size_t>(x)] + "'");
            }
            // Two pixels share a byte, the left one in the high half: x = 5 goes into the low half
            // of byte 2.
            std::uint8_t& byte = colours[static_cast<size_t>(stored * colourStride + x / 2)];
            byte |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
        }
    }
    std::vector<std::uint8_t> out;
    // The 40-byte BITMAPINFOHEADER, starting with its own size; the order of the fields is fixed
    // by the format.
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(w));
    Put32(out, static_cast<std::uint32_t>(h * 2));
    Put16(out, 1);
    Put16(out, 4);
    Put32(out, 0);  // uncompressed
    Put32(out, static_cast<std::uint32_t>(colours.size() + mask.size()));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 16);
    Put32(out, 0);
    // Always 16 entries, to match the colour count in the header; unused ones are black. Each is
    // stored as blue, green, red and a zero byte.
    for (size_t i = 0; i < 16; ++i) {
        std::uint32_t rgb = i < palette.size() ? palette[i].rgb : 0;
        out.push_back(static_cast<std::uint8_t>(rgb));
        out.push_back(static_cast<std::uint8_t>(rgb >> 8));
        out.push_back(static_cast<std::uint8_t>(rgb >> 16));
        out.push_back(0);
    }
    out.insert(out.end(), colours.begin(), colours.end());
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

// Text that is not a number gives 0 from `atoi`; then no image qualifies and the call ends in
// Fail. With squares of 16, 32 and 48, a size of 64 picks 32 and draws each pixel as a 2 by 2
// block.
int WritePng(const Description& d, const std::string& sizeText, const std::string& where, const char* output) {
    int size = std::atoi(sizeText.c_str());
    const Image* best = nullptr;
    for (const Image& image : d.images)
        if (size > 0 && image.width == image.height && size % image.width == 0 && (!best || image.width > best->width))
            best = &image;
    if (!best) Fail(where, 0, "no square image whose size divides " + sizeText);
    const int factor = size / best->width;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            char key = best->rows[static_cast<size_t>(y / factor)][static_cast<size_t>(x / factor)];
            std::uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4];
            if (key == '.') continue;  // transparent: all zero
            for (const Colour& c : d.palette)
                if (c.key == key) {
                    p[0] = static_cast<std::uint8_t>(c.rgb >> 16);
                    p[1] = static_cast<std::uint8_t>(c.rgb >> 8);
                    p[2] = static_cast<std::uint8_t>(c.rgb);
                    p[3] = 0xFF;
                }
        }
    }
    // libpng's simplified API needs the version set and the other fields zero before the call. The
    // row stride of 0 passed below lets it derive the stride from the width.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, output, 0, pixels.data(), 0, nullptr)) {
        std::cerr << output << ": " << image.message << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--png") == 0) return WritePng(Read(argv[3]), argv[2], argv[3], argv[4]);
    if (argc != 3) {
        std::cerr << "usage: skv_icon_tool <description> <output.ico>\n"
                     "       skv_icon_tool --png <size> <description> <output.png>\n";
        return 2;
    }
    Description d = Read(argv[1]);
    bool anyTransparent = false;
    for (const Image& image : d.images)
        for (const std::string& row : image.rows) anyTransparent = anyTransparent || row.find('.') != std::string::npos;
    // -1 means that an index for transparent pixels is still to be found. Without any '.', 0 is a
    // mere placeholder that reaches no pixel.
    int transparent = anyTransparent ? -1 : 0;
    for (size_t i = 0; i < d.palette.size() && transparent < 0; ++i)
        if (d.palette[i].rgb == 0) transparent = static_cast<int>(i);
    if (transparent < 0) {
        if (d.palette.size() == 16) Fail(argv[1], 0, "16 colours and none black: no room for transparency");
        // Dib reaches this entry by its index, not by its key.
        d.palette.push_back({'\0', 0});
        transparent = static_cast<int>(d.palette.size() - 1);
    }

    // Encoding comes first because the directory needs each image's size, and because Dib can
    // still fail on an unknown character.
    std::vector<std::vector<std::uint8_t>> dibs;
    for (const Image& image : d.images) dibs.push_back(Dib(image, d.palette, transparent, argv[1]));

    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);  // icon
    Put16(out, static_cast<unsigned>(dibs.size()));
    // Image data starts after the 6-byte header and 16 bytes per directory entry: with two images,
    // at byte 38. Each pass below moves the offset on by one image, so the data must be appended
    // in the same order.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * dibs.size());
    for (size_t i = 0; i < dibs.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(d.images[i].width & 0xFF));  // 256 is written as 0
        out.push_back(static_cast<std::uint8_t>(d.images[i].height & 0xFF));
        out.push_back(16);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 4);
        Put32(out, static_cast<std::uint32_t>(dibs[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(dibs[i].size());
    }
    for (const auto& dib : dibs) out.insert(out.end(), dib.begin(), dib.end());

    std::FILE* f = std::fopen(argv[2], "wb");
    // `fclose` is checked too, since buffered bytes may be written only then and a full disk would
    // show up there.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
