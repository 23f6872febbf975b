// The links of the README and the guides: each relative one names a file of the tree, and each
// anchor a heading of the page it points to, so that moving a section cannot strand a reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks Markdown links by walking a page line by line, cutting fenced blocks and code spans, and
// resolving what remains against the file system and the headings of the page pointed to.
// BrokenLinks does this for one page, with Targets finding the links and Anchors computing the
// names that headings answer to; an empty result means that the page passes. One test runs it over
// a small tree built in a temporary directory, to pin each verdict. The others run it over the
// source checkout and the shipped documents, gathering the failures of all pages before they
// report.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Matches an opening fence with a language after it as well as a bare closing one, so callers flip
// their state at each match. compare() stops at the line's end, so a line shorter than three
// characters is simply no fence.
bool IsFence(const std::string& line) {
    std::size_t at = line.find_first_not_of(' ');
    return at != std::string::npos && (line.compare(at, 3, "```") == 0 || line.compare(at, 3, "~~~") == 0);
}

// Code spans hold examples, not links.
std::string WithoutCodeSpans(const std::string& line) {
    std::string out;
    bool inCode = false;
    for (char c : line) {
        if (c == '`')
            inCode = !inCode;
        else if (!inCode)
            out += c;
    }
    return out;
}

// The targets of a line's links and images: [text](target), or [text](target "title").
std::vector<std::string> Targets(const std::string& text) {
    std::vector<std::string> targets;
    // The search resumes just past each "](", so one line can yield several links. A target ends
    // at a blank or at the closing parenthesis: [titled](docs/other.md "Other") gives
    // docs/other.md without its title.
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
        const std::size_t begin = at + 2, end = text.find_first_of(" \t)", begin);
        // Skips a "](" with no bracket opened before it, a target that nothing ends on this line,
        // and an empty one.
        if (text.rfind('[', at) == std::string::npos || end == std::string::npos || end == begin) continue;
        targets.push_back(text.substr(begin, end - begin));
    }
    return targets;
}

// The anchors a page's headings give, as the renderer makes them: lower case, letters, digits,
// '-' and '_' kept, spaces made '-', the rest dropped; a repeated heading gets "-1", "-2", ...
std::set<std::string> Anchors(const std::string& text) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    std::istringstream lines(text);
    bool fenced = false;
    for (std::string line; std::getline(lines, line);) {
        // Flipped before the test below, so an opening fence is skipped with its block. A closing
        // one falls through and is dropped because it does not start with '#'.
        if (IsFence(line)) fenced = !fenced;
        if (fenced) continue;
        // The index of the first other character is also the heading's level, 1 to 6. An empty
        // line or one of hashes alone gives npos, which must be ruled out before line[hashes] is
        // read.
        std::size_t hashes = line.find_first_not_of('#');
        if (hashes == 0 || hashes > 6 || hashes == std::string::npos || line[hashes] != ' ') continue;
        std::string slug;
        // Unsigned, because isalnum and tolower take no negative values, and so that bytes of 0x80
        // and above, the parts of UTF-8 letters, are recognised and kept. "Fleets: metrics,
        // `--status`" becomes fleets-metrics---status: the punctuation goes, and the space joins
        // the two hyphens.
        for (unsigned char c : line.substr(hashes + 1)) {
            if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
                slug += static_cast<char>(std::tolower(c));
            else if (c == ' ')
                slug += '-';
        }
        // The count before this heading: two headings "Twice" get 0 and 1, hence twice and
        // twice-1, while twice-2 does not exist.
        int n = seen[slug]++;
        anchors.insert(n == 0 ? slug : slug + "-" + std::to_string(n));
    }
    return anchors;
}

// "file:line: target: why" for each link of `page` that does not resolve under `root`.
std::vector<std::string> BrokenLinks(const fs::path& page, const fs::path& root) {
    const fs::path top = fs::weakly_canonical(root);
    std::vector<std::string> broken;
    std::istringstream lines(Slurp(page));
    bool fenced = false;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (IsFence(line)) fenced = !fenced;
        if (fenced) continue;
        for (const std::string& target : Targets(WithoutCodeSpans(line))) {
            auto tell = [&](const std::string& why) {
                broken.push_back(fs::relative(fs::weakly_canonical(page), top).string() + ":" + std::to_string(number) +
                                 ": " + target + ": " + why);
            };
            if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
            const std::size_t hash = target.find('#');
            // Without a '#', hash is npos and the whole target is the file. With a leading '#',
            // the file is empty and the link points into its own page.
            const std::string file = target.substr(0, hash);
            // Relative links start from the page's directory, not from the root. The weak form
            // accepts a path that does not exist, so a missing file reaches the check below
            // instead of throwing.
            const fs::path resolved = file.empty() ? page : fs::weakly_canonical(page.parent_path() / file);
            // Compares whole path components, so a sibling directory whose name merely begins like
            // the root's is still outside. It comes before the existence check, since a file
            // outside the tree is refused even if it is there.
            if (std::mismatch(top.begin(), top.end(), resolved.begin(), resolved.end()).first != top.end()) {
                tell("outside the tree");
                continue;
            }
            if (!fs::exists(resolved)) {
                tell("no such file");
                continue;
            }
            // Without an anchor, existing is enough, and a directory will do.
            if (hash == std::string::npos) continue;
            // Only a Markdown file has headings to look up, so an anchor into a manual page is
            // always reported.
            if (!fs::is_regular_file(resolved) || resolved.extension() != ".md" ||
                Anchors(Slurp(resolved)).count(target.substr(hash + 1)) == 0)
                tell("no such heading");
        }
    }
    return broken;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class ScratchTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp puts the chosen name in place of the X's.
        char name[] = "/tmp/skv-links-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        fs::create_directories(root / "docs");
        Write("docs/other.md", "# Other page\n\n## The offset: the arrival delay\n\n## Fleets: metrics, `--status`\n\n"
                               "## Twice\n\n## Twice\n\n```\n## Not a heading\n```\n");
        Write("dist/tool.1", ".TH TOOL 1\n");
    }
    void TearDown() override { fs::remove_all(root); }
    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((root / name).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // BrokenLinks reads it.
        std::ofstream(root / name) << text;
    }
    fs::path root;
};

TEST_F(ScratchTree, ResolvesFilesAndHeadingsAndNamesEachBrokenLink) {
    struct Case {
        const char* markdown;
        const char* broken;  // the reason, or "" for a link that resolves
    } cases[] = {
        {"[other](docs/other.md)", ""},
        {"[manual](dist/tool.1)", ""},
        {"![picture](docs/missing.png)", "no such file"},
        {"[gone](docs/gone.md)", "no such file"},
        {"[up](../outside.md)", "outside the tree"},
        {"[section](docs/other.md#the-offset-the-arrival-delay)", ""},
        {"[section](docs/other.md#fleets-metrics---status)", ""},
        {"[twice](docs/other.md#twice-1)", ""},
        {"[thrice](docs/other.md#twice-2)", "no such heading"},
        {"[fenced](docs/other.md#not-a-heading)", "no such heading"},
        {"[renamed](docs/other.md#the-offset)", "no such heading"},
        {"[here](#this-page)", ""},
        {"[here](#elsewhere)", "no such heading"},
        {"[into a manual](dist/tool.1#section)", "no such heading"},
        {"[titled](docs/other.md \"Other\")", ""},
        {"[first](docs/other.md), then [second](docs/gone.md)", "no such file"},
        {"[web](https://example.org/missing.md) [mail](mailto:skelvorin@example.org)", ""},
        {"`[code](docs/gone.md)` and\n```\n[block](docs/gone.md)\n```", ""},
    };
    for (const auto& c : cases) {
        Write("page.md", std::string("# This page\n\n") + c.markdown + "\n");
        const std::vector<std::string> broken = BrokenLinks(root / "page.md", root);
        if (*c.broken == '\0') {
            EXPECT_TRUE(broken.empty()) << c.markdown << "\n" << Joined(broken);
        } else {
            // Stops the test here, as broken[0] is read next.
            ASSERT_EQ(broken.size(), 1u) << c.markdown << "\n" << Joined(broken);
            EXPECT_NE(broken[0].find(std::string(": ") + c.broken), std::string::npos) << broken[0];
            EXPECT_EQ(broken[0].rfind("page.md:3: ", 0), 0u) << broken[0];
        }
    }
}

// Every Markdown page of the checkout but the build trees'.
TEST(DocumentLinks, EveryRelativeLinkAndAnchorResolves) {
    const fs::path root = SKV_SOURCE_DIR;
    // A wrong root would hold no pages and pass with nothing checked.
    ASSERT_TRUE(fs::exists(root / "README.md")) << root;
    ASSERT_TRUE(fs::is_directory(root / "docs")) << root;
    std::vector<std::string> broken;
    // An explicit iterator, because a range-for gives no access to disable_recursion_pending,
    // which keeps the walk out of a directory.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name == "build" || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().extension() == ".md") {
            for (auto& b : BrokenLinks(it->path(), root)) broken.push_back(b);
        }
    }
    EXPECT_TRUE(broken.empty()) << Joined(broken);
}

// The README and the users' guides as the package installs them in /usr/share/doc/skelvorin:
// every link they keep resolves among what is installed beside them.
TEST(DocumentLinks, TheShippedPagesLinkOnlyToWhatIsShipped) {
    // With the shipped directory as the root, a link that resolves only in the checkout is
    // reported as broken.
    const fs::path root = SKV_SHIPPED_DOCS;
    ASSERT_TRUE(fs::exists(root / "README.md")) << root;
    std::vector<std::string> broken;
    int pages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".md") {
            ++pages;
            for (auto& b : BrokenLinks(entry.path(), root)) broken.push_back(b);
        }
    EXPECT_GE(pages, 4);
    EXPECT_TRUE(broken.empty()) << Joined(broken);
    // What is left of a link to the manual page is its name.
    EXPECT_NE(Slurp(root / "README.md").find("The manual page, `skelvorin(1)`, is the"), std::string::npos);
}

}  // namespace
