// Lines for the operator: the journal's priority prefix only on the journal's own stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/log.h"

using skv::log::Priority;

// The number in angle brackets is the syslog level, from 3 for an error to 6 for information. The
// newline is added in both forms, the prefix only when the last argument is true.
TEST(Log, APriorityPrefixOnlyOnTheJournal) {
    EXPECT_EQ(skv::log::Formatted(Priority::Error, "skelvorin: x", true), "<3>skelvorin: x\n");
    EXPECT_EQ(skv::log::Formatted(Priority::Warning, "w", true), "<4>w\n");
    EXPECT_EQ(skv::log::Formatted(Priority::Notice, "n", true), "<5>n\n");
    EXPECT_EQ(skv::log::Formatted(Priority::Info, "i", true), "<6>i\n");
    EXPECT_EQ(skv::log::Formatted(Priority::Error, "skelvorin: x", false), "skelvorin: x\n");
}

// The value has the form device:inode and must match the open file behind the descriptor.
TEST(Log, TheJournalStreamMustNameThisVeryDescriptor) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    struct stat st{};
    ASSERT_EQ(fstat(fileno(file), &st), 0);
    std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // The same device with the next inode, so only the second number tells the two apart.
    std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    // A correct pair followed by one more character, which must not pass as a match.
    std::string trailing = mine + "x";
    struct Case {
        const char* value;
        bool journal;
    } cases[] = {
        {mine.c_str(), true},
        {other.c_str(), false},  // inherited by a child whose stderr went elsewhere
        {nullptr, false},
        {"", false},
        {"12", false},
        {trailing.c_str(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skv::log::IsJournalStream(c.value, fileno(file)), c.journal) << (c.value ? c.value : "(unset)");
    std::fclose(file);
}

// The newline, the escape and the delete character each become one "?", while the printable "[2J"
// stays.
TEST(Log, OutsideTextStaysOnOneLine) { EXPECT_EQ(skv::log::Shown("a\nb\x1b[2J\x7f"), "a?b?[2J?"); }
