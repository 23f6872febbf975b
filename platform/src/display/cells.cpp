// The screen laid out in character cells, terminal colours, typed keys.
#include "display/cells.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

namespace skv::display::cells {
namespace {

// Wider than this only spreads the texts apart.
constexpr int kMostColumns = 80;

int ColOf(LONG x, int cols) {
    long long c = (static_cast<long long>(x) * cols + gdi::kScreenWidth / 2) / gdi::kScreenWidth;
    return static_cast<int>(std::clamp<long long>(c, 0, cols));
}

// A label narrower than a cell still gets one, so that no text vanishes on a small terminal.
struct Span {
    int first = 0;
    int end = 0;
};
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
    out.length = 0;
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

// The next line of at most `width` characters from `pos`, breaking at spaces when it wraps;
// `cut` is set when characters of it do not fit. Returns the position after it.
int NextLine(const Shown& s, int pos, int width, bool wrap, Line& line, bool& cut) {
    int end = pos;
    while (end < s.length && s.ch[end] != U'\n') ++end;
    if (!wrap || end - pos <= width) {
        if (end - pos > width) cut = true;
        line = Line{pos, std::min(end - pos, width)};
        return end < s.length ? end + 1 : end;
    }
    int cutAt = pos + width;
    int space = cutAt;
    while (space > pos && s.ch[space] != U' ') --space;
    if (space > pos) {
        cutAt = space;
    } else {
        cut = true;  // one word longer than the line: cut inside it
    }
    line = Line{pos, cutAt - pos};
    while (line.length > 0 && s.ch[line.start + line.length - 1] == U' ') --line.length;
    int next = cutAt;
    while (next < s.length && s.ch[next] == U' ') ++next;
    return next;
}

// The big clock's digits: three by five blocks, each block one or two columns wide and half a
// row high.
constexpr int kGlyphRows = 5;
struct BigGlyph {
    char32_t ch;
    int width;
    std::array<std::uint8_t, kGlyphRows> bits;  // high bit leftmost
};
constexpr std::array<BigGlyph, 12> kBigGlyphs{{
    {U'0', 3, {0b111, 0b101, 0b101, 0b101, 0b111}},
    {U'1', 3, {0b010, 0b110, 0b010, 0b010, 0b111}},
    {U'2', 3, {0b111, 0b001, 0b111, 0b100, 0b111}},
    {U'3', 3, {0b111, 0b001, 0b111, 0b001, 0b111}},
    {U'4', 3, {0b101, 0b101, 0b111, 0b001, 0b001}},
    {U'5', 3, {0b111, 0b100, 0b111, 0b001, 0b111}},
    {U'6', 3, {0b111, 0b100, 0b111, 0b101, 0b111}},
    {U'7', 3, {0b111, 0b001, 0b001, 0b001, 0b001}},
    {U'8', 3, {0b111, 0b101, 0b111, 0b101, 0b111}},
    {U'9', 3, {0b111, 0b101, 0b111, 0b001, 0b111}},
    {U':', 1, {0b0, 0b1, 0b0, 0b1, 0b0}},
    {U' ', 1, {0, 0, 0, 0, 0}},
}};
constexpr int kBigRows = (kGlyphRows + 1) / 2;

const BigGlyph* BigGlyphOf(char32_t c) {
    for (const BigGlyph& g : kBigGlyphs)
        if (g.ch == c) return &g;
    return nullptr;
}

bool IsTall(const Label& label) { return label.whole.bottom - label.whole.top >= kBigLabelHeight; }

// Columns the text takes in big glyphs at `scale` columns a block; -1 when it has other characters.
// An empty label is measured as two digits, so that the clock keeps its size before data comes.
int BigWidth(const Shown& s, int scale) {
    if (s.length == 0) return (3 + 1 + 3) * scale;
    int width = 0;
    for (int i = 0; i < s.length; ++i) {
        const BigGlyph* g = BigGlyphOf(s.ch[i]);
        if (!g) return -1;
        width += (g->width + (i > 0 ? 1 : 0)) * scale;
    }
    return width;
}

// Everything a layout pass decides, for at most this many labels; more are left out.
constexpr std::size_t kMostLabels = 64;

struct Plan {
    std::array<int, kMostLabels> order{};  // label indexes by top edge
    std::array<int, kMostLabels> band{};   // band of each label, by label index
    struct Band {
        LONG top = 0;
        LONG bottom = 0;
        int rows = 1;
        bool gapBefore = false;
    };
    std::array<Band, kMostLabels> bands{};
    int bandCount = 0;
    int count = 0;
    int bigScale = 0;  // 0: the clock as text
    bool cut = false;
    int rowsTight = 0;  // rows without the blank gap rows
    int rowsLoose = 0;
};

// The screen's gaps between bands that are worth a blank row.
constexpr LONG kGapPixels = 8;

int RowsOf(const Label& label, const Shown& shown, int width, int bigScale, bool& cut) {
    if (bigScale && IsTall(label)) return kBigRows;
    int lines = 0;
    Line line;
    for (int pos = 0; pos < shown.length; ++lines) {
        pos = NextLine(shown, pos, width, label.wrap && !label.middle, line, cut);
        if (label.middle) {
            // One line only: what follows a line feed is lost.
            if (pos < shown.length) cut = true;
            return 1;
        }
    }
    return std::max(lines, 1);
}

void MakePlan(std::span<const Label> labels, int cols, Plan& plan, bool big = true) {
    static thread_local Shown shown;
    plan = Plan{};
    plan.count = static_cast<int>(std::min(labels.size(), kMostLabels));
    for (int i = 0; i < plan.count; ++i) plan.order[i] = i;
    std::stable_sort(plan.order.begin(), plan.order.begin() + plan.count,
                     [&](int a, int b) { return labels[a].whole.top < labels[b].whole.top; });

    // The clock in big digits when every tall label's text fits its columns that way.
    for (int scale : {2, 1}) {
        if (!big) break;
        bool all = true;
        bool any = false;
        for (int i = 0; i < plan.count && all; ++i) {
            if (!IsTall(labels[i])) continue;
            Decode(labels[i], shown);
            Span c = Cols(labels[i].whole, cols);
            int width = BigWidth(shown, scale);
            any = true;
            if (width < 0 || width > c.end - c.first) all = false;
        }
        if (any && all) {
            plan.bigScale = scale;
            break;
        }
    }

    for (int k = 0; k < plan.count; ++k) {
        int i = plan.order[k];
        const Label& label = labels[i];
        if (gdi::IsEmpty(gdi::Intersect(label.whole, gdi::kScreenRect))) {
            plan.band[i] = -1;
            continue;
        }
        Decode(label, shown);
        Span c = Cols(label.whole, cols);
        int rows = RowsOf(label, shown, std::max(c.end - c.first, 1), plan.bigScale, plan.cut);
        Plan::Band* last = plan.bandCount ? &plan.bands[plan.bandCount - 1] : nullptr;
        if (last && label.whole.top < last->bottom) {
            last->bottom = std::max(last->bottom, label.whole.bottom);
            last->rows = std::max(last->rows, rows);
        } else {
            Plan::Band b;
            b.top = label.whole.top;
            b.bottom = label.whole.bottom;
            b.rows = rows;
            b.gapBefore = last && label.whole.top - last->bottom >= kGapPixels;
            plan.bands[plan.bandCount++] = b;
        }
        plan.band[i] = plan.bandCount - 1;
    }
    for (int b = 0; b < plan.bandCount; ++b) {
        plan.rowsTight += plan.bands[b].rows;
        plan.rowsLoose += plan.bands[b].rows + (plan.bands[b].gapBefore ? 1 : 0);
    }
}

// How far a label is moved from its columns to lay a small grid out evenly: all of it (a column
// of labels clear of the texts to its left) or its text alone (even gaps in a row of pieces).
struct Shift {
    int span = 0;
    int text = 0;
};
// A label with its text moved alone is filled in the first pass and written in the second, so
// that its neighbours' fills cannot cover it.
enum class Pass { Both, Fill, Text };

void Put(const Label& label, int row, int bandRows, int bigScale, int cols, Cell* out, Shift shift = {},
         Pass pass = Pass::Both) {
    static thread_local Shown shown;
    RECT visible = gdi::Intersect(label.visible, gdi::kScreenRect);
    if (gdi::IsEmpty(visible)) return;
    Span vc = Cols(visible, cols);
    Span wc = Cols(label.whole, cols);
    vc.first += shift.span;
    vc.end += shift.span;
    wc.first += shift.span;
    wc.end += shift.span;
    int width = wc.end - wc.first;
    if (vc.end <= vc.first || width <= 0) return;
    if (pass != Pass::Text)
        for (int r = row; r < row + bandRows; ++r)
            for (int c = vc.first; c < vc.end; ++c) out[r * cols + c] = Cell{U' ', label.fg, label.bg};
    if (pass == Pass::Fill) return;
    Decode(label, shown);
    auto place = [&](int length) {
        int first = wc.first + shift.text;
        if (label.align == Align::Center) first += (width - length) / 2;
        if (label.align == Align::Right) first += width - length;
        return first;
    };
    // A moved text keeps to the grid; any other to the label's visible columns.
    const Span clip = shift.text ? Span{0, cols} : vc;
    auto set = [&](int r, int c, char32_t ch) {
        if (c >= clip.first && c < clip.end) out[r * cols + c].ch = ch;
    };

    if (bigScale && IsTall(label)) {
        int x = place(BigWidth(shown, bigScale));
        for (int i = 0; i < shown.length; ++i) {
            const BigGlyph* g = BigGlyphOf(shown.ch[i]);
            if (i > 0) x += bigScale;
            for (int gx = 0; gx < g->width; ++gx) {
                for (int cr = 0; cr < kBigRows; ++cr) {
                    auto on = [&](int gy) { return gy < kGlyphRows && ((g->bits[gy] >> (g->width - 1 - gx)) & 1); };
                    bool up = on(2 * cr);
                    bool down = on(2 * cr + 1);
                    char32_t ch = up && down ? kFullBlock : up ? kUpperHalf : down ? kLowerHalf : U' ';
                    for (int k = 0; k < bigScale; ++k) set(row + cr, x + gx * bigScale + k, ch);
                }
            }
            x += g->width * bigScale;
        }
        return;
    }

    int r = label.middle ? row + (bandRows - 1) / 2 : row;
    int lastRow = label.middle ? r + 1 : row + bandRows;
    bool cut = false;
    for (int pos = 0; r < lastRow && pos < shown.length; ++r) {
        Line line;
        pos = NextLine(shown, pos, width, label.wrap && !label.middle, line, cut);
        int first = place(line.length);
        for (int i = 0; i < line.length; ++i) set(r, first + i, shown.ch[line.start + i]);
    }
}

// Where a label's text falls in the grid when it is one line of plain text: its first column
// and length; false for big digits, wrapped or empty text.
bool OneLine(const Label& label, int cols, int bigScale, int& first, int& length) {
    static thread_local Shown shown;
    if (bigScale && IsTall(label)) return false;
    Decode(label, shown);
    Span wc = Cols(label.whole, cols);
    const int width = wc.end - wc.first;
    bool cut = false;
    Line line;
    if (shown.length == 0 || width <= 0 || NextLine(shown, 0, width, label.wrap && !label.middle, line, cut) < shown.length)
        return false;
    length = line.length;
    first = wc.first;
    if (label.align == Align::Center) first += (width - length) / 2;
    if (label.align == Align::Right) first += width - length;
    return length > 0;
}

// A small grid rounds the labels' columns unevenly. Two things are put right where the grid has
// the room: a column of left-aligned labels (the values) whose texts would touch a text to their
// left (a caption) moves right as one, so that every row keeps a blank between them; and a row of
// centred pieces side by side (the clock as text) gets gaps of one width.
void EvenOut(std::span<const Label> labels, const Plan& plan, int cols, std::array<Shift, kMostLabels>& shift) {
    std::array<int, kMostLabels> first{}, length{};
    std::array<bool, kMostLabels> one{};
    for (int i = 0; i < plan.count; ++i) {
        shift[i] = Shift{};
        one[i] = plan.band[i] >= 0 && OneLine(labels[i], cols, plan.bigScale, first[i], length[i]);
    }
    // Columns, from the left: each takes the room the texts left of it in its rows need.
    for (int k = 0; k < plan.count; ++k) {
        const int column = plan.order[k];
        const LONG x = labels[column].whole.left;
        if (!one[column] || labels[column].align != Align::Left) continue;
        int need = 0, end = 0;
        bool seen = false;  // this column was done with an earlier label of it
        for (int m = 0; m < plan.count; ++m) {
            if (!one[m] || labels[m].align != Align::Left || labels[m].whole.left != x) continue;
            if (m < column) seen = true;
            for (int l = 0; l < plan.count; ++l)
                if (one[l] && plan.band[l] == plan.band[m] && labels[l].whole.right <= x)
                    need = std::max(need, first[l] + shift[l].span + length[l] + 1 - first[m]);
            end = std::max(end, Cols(labels[m].whole, cols).end);
        }
        if (seen || need <= 0 || end + need > cols) continue;
        for (int m = 0; m < plan.count; ++m)
            if (one[m] && labels[m].align == Align::Left && labels[m].whole.left == x) shift[m].span = need;
    }
    // Rows of three or more centred pieces, and nothing else in their band.
    for (int b = 0; b < plan.bandCount; ++b) {
        std::array<int, kMostLabels> piece{};
        int n = 0;
        bool pieces = true;
        for (int k = 0; k < plan.count && pieces; ++k) {
            const int i = plan.order[k];
            if (plan.band[i] != b) continue;
            pieces = one[i] && labels[i].align == Align::Center && (n == 0 || labels[piece[n - 1]].whole.right <= labels[i].whole.left);
            piece[n++] = i;
        }
        if (!pieces || n < 3) continue;
        int gaps = 0, texts = 0;
        for (int j = 0; j < n; ++j) {
            texts += length[piece[j]];
            if (j > 0) gaps += first[piece[j]] - first[piece[j - 1]] - length[piece[j - 1]];
        }
        const int gap = gaps / (n - 1);
        if (gap < 1) continue;
        const int twiceMiddle = first[piece[0]] + first[piece[n - 1]] + length[piece[n - 1]];
        int at = (twiceMiddle - texts - gap * (n - 1)) / 2;
        for (int j = 0; j < n; ++j) {
            shift[piece[j]].text = at - first[piece[j]];
            at += length[piece[j]] + gap;
        }
    }
}

// The size the labels need: the narrowest grid that cuts no text, and its rows.
void NeedSize(std::span<const Label> labels, int cols, const Plan& now, Fit& fit) {
    static thread_local Plan trial;
    fit.needCols = cols;
    fit.needRows = now.rowsTight;
    if (now.cut) {
        for (int c = cols + 1; c <= kMostColumns; ++c) {
            MakePlan(labels, c, trial);
            if (!trial.cut || c == kMostColumns) {
                fit.needCols = c;
                fit.needRows = trial.rowsTight;
                break;
            }
        }
    }
}

void Notice(const Fit& fit, int cols, int rows, Cell* out) {
    char text[160];
    // Short lines, so that no size is split over two.
    std::snprintf(text, sizeof text, "Terminal too small\nit is %d x %d\nneeded: %d x %d", cols, rows, fit.needCols,
                  fit.needRows);
    Label notice;
    notice.whole = notice.visible = gdi::kScreenRect;
    char16_t wide[160];
    std::size_t n = 0;
    for (; text[n] && n + 1 < std::size(wide); ++n) wide[n] = static_cast<char16_t>(text[n]);
    notice.text = std::u16string_view(wide, n);
    notice.fg = 0xFFFFFF;
    notice.bg = 0x000000;
    notice.align = Align::Center;
    notice.prefix = false;
    static thread_local Shown shown;
    Decode(notice, shown);
    bool cut = false;
    int lines = RowsOf(notice, shown, cols, 0, cut);
    for (int i = 0; i < cols * rows; ++i) out[i] = Cell{U' ', notice.fg, notice.bg};
    Put(notice, std::max(0, (rows - lines) / 2), std::min(lines, rows), 0, cols, out);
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

Fit Layout(std::span<const Backdrop> backdrops, std::span<const Label> labels, int cols, int rows, Cell* out) {
    Fit fit;
    if (cols <= 0 || rows <= 0) return fit;
    static thread_local Plan plan;
    MakePlan(labels, cols, plan);
    // Wide but low: the clock as text rather than no panel at all.
    if (plan.bigScale && plan.rowsTight > rows) MakePlan(labels, cols, plan, false);
    const bool gaps = plan.rowsLoose <= rows;
    if (plan.cut || plan.rowsTight > rows) {
        NeedSize(labels, cols, plan, fit);
        // A text too long for even the widest grid is cut there: only a bigger terminal is news.
        if (fit.needCols > cols || fit.needRows > rows) {
            fit.fits = false;
            Notice(fit, cols, rows, out);
            return fit;
        }
    }

    // Each band's first row; the picture's colour behind a band is taken just inside its top.
    static thread_local std::array<int, kMostLabels> firstRow;
    int row = 0;
    for (int b = 0; b < plan.bandCount; ++b) {
        if (gaps && plan.bands[b].gapBefore) ++row;
        firstRow[b] = row;
        row += plan.bands[b].rows;
    }
    auto sampleY = [&](int r) -> LONG {
        LONG y = gdi::kScreenHeight - 1;
        for (int b = 0; b < plan.bandCount; ++b) {
            const Plan::Band& band = plan.bands[b];
            if (r < firstRow[b]) {
                // A gap row: the middle of the gap.
                y = b > 0 ? (plan.bands[b - 1].bottom + band.top) / 2 : band.top / 2;
                break;
            }
            if (r < firstRow[b] + band.rows) {
                y = band.top + 1;
                break;
            }
            y = band.bottom + 1;
        }
        return std::clamp<LONG>(y, 0, gdi::kScreenHeight - 1);
    };
    for (int r = 0; r < rows; ++r) {
        LONG y = sampleY(r);
        for (int c = 0; c < cols; ++c) {
            LONG x = static_cast<LONG>((2LL * c + 1) * gdi::kScreenWidth / (2LL * cols));
            std::uint32_t p = 0;
            for (const Backdrop& d : backdrops)
                if (x >= d.rect.left && x < d.rect.right && y >= d.rect.top && y < d.rect.bottom) p = d.color & 0xFFFFFF;
            out[r * cols + c] = Cell{U' ', p, p};
        }
    }
    static thread_local std::array<Shift, kMostLabels> shift;
    EvenOut(labels, plan, cols, shift);
    for (int i = 0; i < plan.count; ++i) {
        int b = plan.band[i];
        if (b < 0) continue;
        Put(labels[i], firstRow[b], plan.bands[b].rows, plan.bigScale, cols, out, shift[i],
            shift[i].text ? Pass::Fill : Pass::Both);
    }
    for (int i = 0; i < plan.count; ++i)
        if (plan.band[i] >= 0 && shift[i].text)
            Put(labels[i], firstRow[plan.band[i]], plan.bands[plan.band[i]].rows, plan.bigScale, cols, out, shift[i], Pass::Text);
    fit.needCols = cols;
    fit.needRows = gaps ? plan.rowsLoose : plan.rowsTight;
    return fit;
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
