// skv_layers TOP DOCUMENT: holds the include lines of platform/src and services/ below TOP
// against the order of folders in DOCUMENT (relative to TOP). Prints the include lines between
// each pair of folders, then every fault; exit status 1 on a fault, 2 when the order cannot be
// read.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "layers.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: skv_layers TOP DOCUMENT\n");
        return 2;
    }
    const std::filesystem::path top = argv[1];
    std::ifstream in(top / argv[2]);
    if (!in) {
        std::fprintf(stderr, "skv_layers: cannot read %s\n", (top / argv[2]).c_str());
        return 2;
    }
    std::stringstream document;
    document << in.rdbuf();
    std::string why;
    auto order = skv::layers::ReadOrder(document.str(), &why);
    if (!order) {
        std::fprintf(stderr, "skv_layers: %s: %s\n", argv[2], why.c_str());
        return 2;
    }
    const auto tree = skv::layers::Scan(top);
    int lines = 0;
    for (const auto& [pair, count] : skv::layers::Graph(tree)) {
        std::printf("%s -> %s %d\n", pair.first.c_str(), pair.second.c_str(), count);
        lines += count;
    }
    std::printf("%d include lines between folders\n", lines);
    const auto faults = skv::layers::Check(*order, tree);
    for (const auto& fault : faults) std::fprintf(stderr, "%s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
