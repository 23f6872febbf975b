// The layers' checker on small trees of its own, so that LayersTest is known to fail when the
// include lines break the order it reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "layers.h"

namespace {

namespace fs = std::filesystem;
using skv::layers::Check;
using skv::layers::ReadOrder;
using skv::layers::Scan;

// A platform of three areas and one service, in the document's own form.
constexpr const char* kDocument = R"(# The tree

### Layers

```
3  svc           a service
2  top           the highest area
1  mid side      two areas side by side
0  base          the floor

services reach the platform through: mid base
```
)";

// Paths are relative to the root of the test's tree, and the text is the whole content of the
// file.
struct File {
    const char* path;
    const char* text;
};

// Files every tree has: each folder includes what it may.
const std::vector<File> kSound = {
    {"platform/src/base/base.h", "#pragma once\n"},
    {"platform/src/base/base_internal.h", "#pragma once\n"},
    {"platform/src/base/base.cpp", "#include \"base/base_internal.h\"\n"},
    {"platform/src/mid/mid.h", "#include \"base/base.h\"\n#include <vector>\n#include \"platform/public.h\"\n"},
    {"platform/src/side/side.cpp", "#include \"base/base.h\"\n"},
    {"platform/src/top/top.cpp", "#include \"mid/mid.h\"\n#include \"side/side.h\"\n"},
    {"services/svc/svc.cpp", "#include \"mid/mid.h\"\n#include \"base/base.h\"\n"},
};

// Each test gets a tree of its own in a new directory, which TearDown removes, so no folder of one
// test is seen by another.
class LayersCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/skv-layers-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        top_ = name;
    }
    void TearDown() override { fs::remove_all(top_); }

    // Makes the missing folders and replaces a file that is already there. The breach cases rely
    // on this: their extra files overwrite sound ones of the same path.
    void Write(const std::vector<File>& files) {
        for (const auto& f : files) {
            fs::create_directories((top_ / f.path).parent_path());
            std::ofstream(top_ / f.path) << f.text;
        }
    }
    // Reads the order and checks the tree against it. A document that can't be read gives the
    // single entry "unread", which no test expects, so the caller fails too and an empty order is
    // never dereferenced.
    std::vector<std::string> Faults(const std::string& document = kDocument) {
        std::string why;
        auto order = ReadOrder(document, &why);
        EXPECT_TRUE(order) << why;
        return order ? Check(*order, Scan(top_)) : std::vector<std::string>{"unread"};
    }

    fs::path top_;
};

TEST_F(LayersCheck, ASoundTreePassesAndItsGraphCountsTheLinesBetweenFolders) {
    Write(kSound);
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    auto graph = skv::layers::Graph(Scan(top_));
    // The subscript inserts a missing edge as 0, so an edge that was not counted fails here
    // instead of throwing. The 1 is the single line in top.cpp that includes mid/mid.h.
    EXPECT_EQ((graph[{"top", "mid"}]), 1);
    EXPECT_EQ((graph[{"svc", "base"}]), 1);
    EXPECT_EQ(graph.count({"base", "base"}), 0u) << "a folder's own includes are no edge";
}

TEST_F(LayersCheck, EachBreachIsNamedWithItsFileAndLine) {
    struct Case {
        const char* what;
        std::vector<File> extra;
        std::vector<std::string> faults;
    };
    // Line numbers count from 1. In the first case base now includes top, while top includes mid
    // and side and both include base, so one added line gives two faults: the upward include and a
    // circle of all four folders.
    const Case cases[] = {
        {"an upward include",
         {{"platform/src/base/base.cpp", "#include \"base/base_internal.h\"\n#include \"top/top.h\"\n"}},
         {"platform/src/base/base.cpp:2: base includes top/top.h, a row above it",
          "a circle of folders: base, mid, side, top"}},
        {"a circle on one row",
         {{"platform/src/mid/mid.cpp", "#include \"side/side.h\"\n"},
          {"platform/src/side/side.h", "#include \"mid/mid.h\"\n"}},
         {"platform/src/mid/mid.cpp:1: mid includes side/side.h, on its own row",
          "platform/src/side/side.h:1: side includes mid/mid.h, on its own row", "a circle of folders: mid, side"}},
        {"another folder's inner header",
         {{"platform/src/top/top.cpp", "#include \"mid/mid.h\"\n  #  include \"base/base_internal.h\"\n"}},
         {"platform/src/top/top.cpp:2: top includes base/base_internal.h, another folder's inner header"}},
        {"a service past its door",
         {{"services/svc/svc.cpp", "#include \"side/side.h\"\n"}},
         {"services/svc/svc.cpp:1: svc includes side/side.h, a part of the platform the services do not reach"}},
        {"a folder the order leaves out",
         {{"services/new/new.cpp", "#include \"base/base.h\"\n"}},
         {"services/new is not in the order"}},
        {"a folder of one name in both houses",
         {{"services/mid/mid.cpp", "\n"}},
         {"mid is a folder of both the platform and the services"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tree is built anew for each case, since a file left from the case before would add
        // its own faults to this one's list.
        TearDown();
        SetUp();
        Write(kSound);
        Write(c.extra);
        EXPECT_EQ(Faults(), c.faults);
    }
}

TEST_F(LayersCheck, AnOrderNamingAFolderThatIsGoneFails) {
    Write(kSound);
    // top.cpp still includes side/side.h after this, yet the one fault expected is the order's own
    // line.
    fs::remove_all(top_ / "platform/src/side");
    EXPECT_EQ(Faults(), std::vector<std::string>{"the order names side, which is no folder"});
}

TEST_F(LayersCheck, ADocumentWithoutTheBlockIsNoOrder) {
    std::string why;
    // In turn: a heading with no block, a block with no heading, and a block whose fence is not
    // closed. The reason given must name Layers each time.
    for (const char* document : {"# Layers\n\nno block here\n", "```\n1  base  the floor\n```\n",
                                 "### Layers\n\n```\n1  base  the floor\n"}) {
        SCOPED_TRACE(document);
        EXPECT_FALSE(ReadOrder(document, &why));
        EXPECT_NE(why.find("Layers"), std::string::npos);
    }
}

}  // namespace
