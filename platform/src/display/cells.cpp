// The screen laid out in character cells, terminal colours, typed keys.
#include "display/cells.h"

#include <algorithm>
#include <array>
#include <climits>

namespace skv::display::cells {
namespace {

int RowOf(LONG y, int rows) {
    long long r = (static_cast<long long>(y) * rows + gdi::kScreenHeight / 2) / gdi::kScreenHeight;
    return static_cast<int>(std::clamp<long long>(r, 0, rows));
}
int ColOf(LONG x, int cols) {
    long long c = (static_cast<long long>(x) * cols + gdi::kScreenWidth / 2) / gdi::kScreenWidth;
    return static_cast<int>(std::clamp<long long>(c, 0, cols));
}

// A label shorter than a cell still gets one, so that no text vanishes on a small terminal.
struct Span {
    int first = 0;
    int end = 0;
};
Span Rows(const RECT& r, int rows) {
    if (r.bottom <= r.top) return {};
    Span s{RowOf(r.top, rows), RowOf(r.bottom, rows)};
    if (s.end <= s.first && s.first < rows) s.end = s.first + 1;
    return s;
}
Span Cols(const RECT& r, int cols) {
    if (r.right <= r.left) return {};
    Span s{ColOf(r.left, cols), ColOf(r.right, cols)};
    if (s.end <= s.first && s.first < cols) s.end = s.first + 1;
    return s;
}

// The label's text as it shows: mnemonic marks gone, tabs as spaces, surrogate pairs joined.
// Labels are short; longer text is cut.
struct Shown {
    std::array<char32_t, 512> ch{};
    int length = 0;
};
void Decode(const Label& label, Shown& out) {
    std::u16string_view t = label.text;
    for (std::size_t i = 0; i < t.size() && out.length < static_cast<int>(out.ch.size()); ++i) {
        char32_t c = t[i];
        if (label.prefix && c == u'&') {
            if (++i == t.size()) break;
            c = t[i];
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        }
        if (c == u'\r') continue;
        if (c == u'\t') c = U' ';
        out.ch[out.length++] = c;
    }
}

struct Line {
    int start = 0;
    int length = 0;
};

// The next line of at most `width` characters from `pos`, breaking at spaces when it wraps.
// Returns the position after it.
int NextLine(const Shown& s, int pos, int width, bool wrap, Line& line) {
    int end = pos;
    while (end < s.length && s.ch[end] != U'\n') ++end;
    if (!wrap || end - pos <= width) {
        line = Line{pos, std::min(end - pos, width)};
        return end < s.length ? end + 1 : end;
    }
    int cut = pos + width;
    int space = cut;
    while (space > pos && s.ch[space] != U' ') --space;
    if (space > pos) cut = space;  // else one word longer than the line: cut inside it
    line = Line{pos, cut - pos};
    while (line.length > 0 && s.ch[line.start + line.length - 1] == U' ') --line.length;
    int next = cut;
    while (next < s.length && s.ch[next] == U' ') ++next;
    return next;
}

void Put(const Label& label, int cols, int rows, Cell* out) {
    RECT visible = gdi::Intersect(label.visible, gdi::kScreenRect);
    Span vr = Rows(visible, rows);
    Span vc = Cols(visible, cols);
    if (vr.end <= vr.first || vc.end <= vc.first) return;
    for (int r = vr.first; r < vr.end; ++r)
        for (int c = vc.first; c < vc.end; ++c) out[r * cols + c] = Cell{U' ', label.fg, label.bg};

    Span wr = Rows(label.whole, rows);
    Span wc = Cols(label.whole, cols);
    int width = wc.end - wc.first;
    if (width <= 0 || wr.end <= wr.first) return;
    static thread_local Shown shown;
    shown.length = 0;
    Decode(label, shown);

    int row = label.middle ? wr.first + (wr.end - wr.first - 1) / 2 : wr.first;
    int lastRow = label.middle ? row + 1 : wr.end;
    for (int pos = 0; row < lastRow && pos < shown.length; ++row) {
        Line line;
        pos = NextLine(shown, pos, width, label.wrap && !label.middle, line);
        int first = wc.first;
        if (label.align == Align::Center) first += (width - line.length) / 2;
        if (label.align == Align::Right) first += width - line.length;
        if (row < vr.first || row >= vr.end) continue;
        for (int i = 0; i < line.length; ++i) {
            int c = first + i;
            if (c >= vc.first && c < vc.end) out[row * cols + c].ch = shown.ch[line.start + i];
        }
    }
}

constexpr int Channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

int Distance(std::uint32_t p, int r, int g, int b) {
    int dr = Channel(p, 16) - r;
    int dg = Channel(p, 8) - g;
    int db = Channel(p, 0) - b;
    return dr * dr + dg * dg + db * db;
}

constexpr std::array<int, 6> kCube{0, 95, 135, 175, 215, 255};

int CubeStep(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

}  // namespace

void Layout(const gdi::Framebuffer& screen, std::span<const Label> labels, int cols, int rows, Cell* out) {
    if (cols <= 0 || rows <= 0) return;
    for (int r = 0; r < rows; ++r) {
        // The middles of the cell's upper and lower halves.
        int top = static_cast<int>((4LL * r + 1) * gdi::kScreenHeight / (4LL * rows));
        int bottom = static_cast<int>((4LL * r + 3) * gdi::kScreenHeight / (4LL * rows));
        for (int c = 0; c < cols; ++c) {
            int x = static_cast<int>((2LL * c + 1) * gdi::kScreenWidth / (2LL * cols));
            std::uint32_t up = screen.Row(top)[x] & 0xFFFFFF;
            std::uint32_t down = screen.Row(bottom)[x] & 0xFFFFFF;
            out[r * cols + c] = up == down ? Cell{U' ', up, up} : Cell{kUpperHalf, up, down};
        }
    }
    for (const Label& label : labels) Put(label, cols, rows, out);
}

Depth DepthFor(int colors) {
    if (colors >= 0x1000000) return Depth::Direct;
    if (colors >= 256) return Depth::Palette256;
    if (colors >= 8) return Depth::Basic;
    return Depth::None;
}

int NearestBasic(std::uint32_t pixel) {
    // The basic colours at the intensity most terminals give them.
    constexpr int kOn = 0xC0;
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < 8; ++i) {
        int d = Distance(pixel, i & 1 ? kOn : 0, i & 2 ? kOn : 0, i & 4 ? kOn : 0);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

int Nearest256(std::uint32_t pixel) {
    int r = CubeStep(Channel(pixel, 16));
    int g = CubeStep(Channel(pixel, 8));
    int b = CubeStep(Channel(pixel, 0));
    int cube = 16 + 36 * r + 6 * g + b;
    int cubeDistance = Distance(pixel, kCube[r], kCube[g], kCube[b]);
    int average = (Channel(pixel, 16) + Channel(pixel, 8) + Channel(pixel, 0)) / 3;
    int step = std::clamp((average - 3) / 10, 0, 23);
    int grey = 8 + 10 * step;
    return Distance(pixel, grey, grey, grey) < cubeDistance ? 232 + step : cube;
}

int TerminalColor(std::uint32_t pixel, Depth depth) {
    switch (depth) {
    case Depth::Direct:
        return static_cast<int>(pixel & 0xFFFFFF);
    case Depth::Palette256:
        return Nearest256(pixel);
    case Depth::Basic:
        return NearestBasic(pixel);
    case Depth::None:
        break;
    }
    return -1;
}

bool KeyInput(char32_t typed, std::string& input) {
    input.clear();
    switch (typed) {
    case U'\r':
        input = "enter";
        return true;
    case 0x1B:
        input = "escape";
        return true;
    case U'\t':
        input = "tab";
        return true;
    case 0x08:
    case 0x7F:
        input = "backspace";
        return true;
    case U' ':
        input = "space";
        return true;
    default:
        break;
    }
    if (typed >= 1 && typed <= 26) {
        input = "ctrl+";
        input += static_cast<char>('a' + typed - 1);
        return true;
    }
    if ((typed >= U'a' && typed <= U'z') || (typed >= U'A' && typed <= U'Z') || (typed >= U'0' && typed <= U'9')) {
        input = static_cast<char>(typed);
        return true;
    }
    return false;
}

}  // namespace skv::display::cells
