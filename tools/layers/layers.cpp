/*
 * Turns a document's stated order of folders and the include lines of two source roots into a list
 * of faults. ReadOrder builds the Order from text and Scan builds the Tree from disk; neither
 * needs the other, and Check then compares the two. Graph needs the Tree alone and only counts.
 * Bare folder names are the key that joins everything, so a name has to mean one folder across
 * both roots. No state is kept between calls.
 */
#include "layers.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

namespace skv::layers {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// A string shorter than the prefix simply compares unequal, since substr clamps the length.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// `#include "folder/name.h"`: the folder and the header as written; none for any other line.
std::optional<std::pair<std::string, std::string>> QuotedInclude(std::string_view line) {
    line = Trimmed(line);
    if (!StartsWith(line, "#")) return std::nullopt;
    line = Trimmed(line.substr(1));
    if (!StartsWith(line, "include")) return std::nullopt;
    // 7 is the length of "include". What is left must open with a quote, so include_next and angle
    // brackets both drop out at the next test.
    line = Trimmed(line.substr(7));
    if (!StartsWith(line, "\"")) return std::nullopt;
    line.remove_prefix(1);
    const std::size_t end = line.find('"'), slash = line.find('/');
    // The slash has to lie inside the quotes: in "a.h" // x/y the first slash comes after the
    // closing quote, so the line names no folder.
    if (end == std::string_view::npos || slash == std::string_view::npos || slash == 0 || slash > end)
        return std::nullopt;
    // Refusing dots here also turns away relative paths such as "../x.h".
    for (char c : line.substr(0, slash))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    return std::pair{std::string(line.substr(0, slash)), std::string(line.substr(0, end))};
}

// The strict size test keeps the subtraction from wrapping. For foo_internal.h the sizes are 14
// and 11, so the compare starts at 3.
bool IsInner(const std::string& header) {
    const std::string name = fs::path(header).filename().string();
    const std::string suffix = "_internal.h";
    return name == "internal.h" ||
           (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

std::optional<Order> ReadOrder(const std::string& document, std::string* why) {
    const std::string_view reachPrefix = "services reach the platform through:";
    std::istringstream in(document);
    std::string line;
    bool underHeading = false, inBlock = false, closed = false;
    Order order;
    while (std::getline(in, line)) {
        if (!inBlock) {
            // Each new heading decides afresh, so the block must come before the next heading.
            // Layers must stand as a whole word.
            if (StartsWith(line, "#")) {
                const auto words = Words(line);
                underHeading = std::find(words.begin(), words.end(), "Layers") != words.end();
            } else if (underHeading && StartsWith(line, "```")) {
                inBlock = true;
            }
            continue;
        }
        if (StartsWith(line, "```")) {
            closed = true;
            break;
        }
        const std::string_view text = Trimmed(line);
        if (StartsWith(text, reachPrefix)) {
            for (const auto& folder : Words(std::string(text.substr(reachPrefix.size())))) order.servicesReach.insert(folder);
            continue;
        }
        std::size_t digits = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        // Prose inside the block is skipped: a row needs digits followed directly by a space, so
        // "2. net" is no row.
        if (digits == 0 || digits == text.size() || text[digits] != ' ') continue;
        const int row = std::stoi(std::string(text.substr(0, digits)));
        const std::string_view rest = Trimmed(text.substr(digits));
        // For "1  net disk  sockets and files" the rest starts at net and the double space is
        // found at 8, so net and disk get row 1. Without a double space every word counts as a
        // folder. A folder named again takes the later row.
        for (const auto& folder : Words(std::string(rest.substr(0, rest.find("  "))))) order.row[folder] = row;
    }
    // An unclosed block is refused even if rows were read. The caller must pass a valid why, which
    // is written only here.
    if (!closed || order.row.empty()) {
        *why = "no order of folders: a heading naming Layers followed by a fenced block of rows";
        return std::nullopt;
    }
    return order;
}

Tree Scan(const fs::path& top) {
    Tree tree;
    // The platform comes first, so a name found in both roots stays with the platform and only
    // that folder's files are read.
    for (const char* root : {kPlatformRoot, kServicesRoot}) {
        // With the error code, a root that cannot be opened gives an empty loop instead of an
        // exception.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(top / root, error))
            if (entry.is_directory() && !tree.house.emplace(entry.path().filename().string(), root).second)
                tree.twice.push_back(entry.path().filename().string());
    }
    // A second pass, because an include can only be judged once house holds the folders of both
    // roots.
    for (const auto& [folder, root] : tree.house) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(top / root / folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
        // Directory iteration has no fixed order; sorting keeps the output the same from run to
        // run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                auto include = QuotedInclude(line);
                if (!include) continue;
                const std::string& to = include->first;
                if (to == folder || !tree.house.count(to)) continue;
                tree.includes.push_back({fs::relative(file, top).string(), number, folder, to, include->second});
            }
        }
    }
    return tree;
}

std::map<std::pair<std::string, std::string>, int> Graph(const Tree& tree) {
    std::map<std::pair<std::string, std::string>, int> graph;
    for (const auto& i : tree.includes) ++graph[{i.from, i.to}];
    return graph;
}

// Both ends of each include must be keys of tree.house, or at() below throws; Scan guarantees
// this.
std::vector<std::string> Check(const Order& order, const Tree& tree) {
    std::vector<std::string> faults;
    for (const auto& folder : tree.twice) faults.push_back(folder + " is a folder of both the platform and the services");
    for (const auto& [folder, root] : tree.house)
        if (!order.row.count(folder)) faults.push_back(std::string(root) + "/" + folder + " is not in the order");
    for (const auto& [folder, row] : order.row)
        if (!tree.house.count(folder)) faults.push_back("the order names " + folder + ", which is no folder");
    for (const auto& folder : order.servicesReach)
        if (!tree.house.count(folder) || tree.house.at(folder) != kPlatformRoot)
            faults.push_back("the services' reach names " + folder + ", which is no folder of the platform");

    for (const auto& i : tree.includes) {
        const std::string where = i.file + ":" + std::to_string(i.line) + ": " + i.from + " includes " + i.header;
        auto from = order.row.find(i.from), to = order.row.find(i.to);
        // A folder without a row was reported above, so it is passed over here. From row 2, an
        // include of row 1 is fine, while rows 2 and 3 are faults.
        if (from != order.row.end() && to != order.row.end() && to->second >= from->second)
            faults.push_back(where + (to->second == from->second ? ", on its own row" : ", a row above it"));
        // These tests are independent, so one include line can yield several faults.
        if (IsInner(i.header)) faults.push_back(where + ", another folder's inner header");
        if (tree.house.at(i.from) == kServicesRoot && tree.house.at(i.to) == kPlatformRoot &&
            !order.servicesReach.count(i.to))
            faults.push_back(where + ", a part of the platform the services do not reach");
    }

    // Circles, whatever the rows say: each folder's strongly connected component.
    std::map<std::string, std::set<std::string>> next;
    for (const auto& i : tree.includes) next[i.from].insert(i.to);
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    int counter = 0;
    // Tarjan's algorithm: index is the order of first visit, low the smallest index known to be
    // reachable through folders still on the stack.
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        onStack.insert(v);
        // next[v] may insert an empty set, and so may the recursive visits; std::map keeps this
        // reference valid throughout.
        for (const auto& w : next[v]) {
            if (!index.count(w)) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (onStack.count(w)) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        // Equal values mean v was the first folder visited of its component, and the rest lie
        // above it on the stack. If a and b include each other, a has index 0 and b index 1 with
        // low 0, so b returns here and a pops both.
        if (low[v] != index[v]) return;
        std::vector<std::string> component;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            component.push_back(w);
        } while (w != v);
        // A folder alone is no circle; Scan already drops includes of a folder's own headers.
        if (component.size() < 2) return;
        std::sort(component.begin(), component.end());
        std::string names;
        for (const auto& c : component) names += (names.empty() ? "" : ", ") + c;
        faults.push_back("a circle of folders: " + names);
    };
    // Starting from every unvisited folder reaches the unconnected parts too, and each circle is
    // reported once.
    for (const auto& [folder, root] : tree.house)
        if (!index.count(folder)) visit(folder);
    return faults;
}

}  // namespace skv::layers
