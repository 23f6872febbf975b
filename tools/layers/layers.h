// The folders' layers, held against the include lines: the order is read from the document that
// states it, so the document and the code cannot drift apart.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace skv::layers {

// The two houses: the platform's service areas and the services Skelvorin adds on Linux.
inline constexpr const char* kPlatformRoot = "platform/src";
inline constexpr const char* kServicesRoot = "services";

struct Order {
    std::map<std::string, int> row;            // folder -> its row (0 at the bottom)
    std::set<std::string> servicesReach;        // the platform's folders the services may include
};

// The first fenced block after a heading that names "Layers": one line a row, "N  folder
// folder ...  what they do" (the folders end at two spaces), and one line "services reach the
// platform through: folder ...". Nullopt, with `why`, when there is no such block.
std::optional<Order> ReadOrder(const std::string& document, std::string* why);

struct Include {
    std::string file;  // relative to the tree
    int line;
    std::string from, to;  // folders
    std::string header;    // as written, "to/name.h"
};

struct Tree {
    std::map<std::string, std::string> house;  // folder -> the root it lies in
    std::vector<std::string> twice;             // folders of one name in both roots
    std::vector<Include> includes;              // between folders of the two roots
};

// Every folder below the two roots and every `#include "folder/..."` line of their files that
// names one of those folders other than its own.
Tree Scan(const std::filesystem::path& top);

// One line a fault: a folder the order leaves out or names without its being there; an include
// of a folder on the same row or above; an inner header (internal.h, *_internal.h) of another
// folder; a service reaching a platform folder other than the ones it may; a circle of folders.
std::vector<std::string> Check(const Order& order, const Tree& tree);

// Include lines between each pair of folders.
std::map<std::pair<std::string, std::string>, int> Graph(const Tree& tree);

}  // namespace skv::layers
