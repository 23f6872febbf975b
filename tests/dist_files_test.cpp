// What the package gives the system besides the program: the udev rule for USB serial adapters,
// read by udev's rule syntax (where udevadm verify is missing, as in systemd 252, this is the
// check), the unit's limit that lets the serial reader run real-time, and the service's user and
// directory.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "serial/line_latency.h"
#include "instance/instance_dir.h"
#include "serial/reader_priority.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so the callers have to notice:
// one asserts that there is text, the other then finds no limit.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One KEY{ATTR}OP"VALUE" of a rule. An empty attribute means that there were no braces, since the
// parser refuses empty ones.
struct Key {
    std::string name, attribute, op, value;
};
using Rule = std::vector<Key>;

// udev's keys: whether each matches (== !=), assigns (= += -= :=), and takes {ATTR}.
enum class Attribute { None, Required, Optional };
struct KeyKind {
    const char* name;
    bool matches, assigns;
    Attribute attribute;
};
// The two flags decide which operators a key takes. DRIVER matches but does not assign, so
// DRIVER="ftdi_sio" is refused, while ATTR takes both == and =.
constexpr KeyKind kKeys[] = {
    {"ACTION", true, false, Attribute::None},     {"DEVPATH", true, false, Attribute::None},
    {"KERNEL", true, false, Attribute::None},     {"KERNELS", true, false, Attribute::None},
    {"SUBSYSTEM", true, false, Attribute::None},  {"SUBSYSTEMS", true, false, Attribute::None},
    {"DRIVER", true, false, Attribute::None},     {"DRIVERS", true, false, Attribute::None},
    {"ATTRS", true, false, Attribute::Required},  {"TAGS", true, false, Attribute::None},
    {"TEST", true, false, Attribute::Optional},   {"PROGRAM", true, false, Attribute::None},
    {"RESULT", true, false, Attribute::None},     {"CONST", true, false, Attribute::Required},
    {"ATTR", true, true, Attribute::Required},    {"SYSCTL", true, true, Attribute::Required},
    {"ENV", true, true, Attribute::Required},     {"TAG", true, true, Attribute::None},
    {"NAME", true, true, Attribute::None},        {"SYMLINK", true, true, Attribute::None},
    {"OWNER", false, true, Attribute::None},      {"GROUP", false, true, Attribute::None},
    {"MODE", false, true, Attribute::None},       {"RUN", false, true, Attribute::Optional},
    {"LABEL", false, true, Attribute::None},      {"GOTO", false, true, Attribute::None},
    {"IMPORT", false, true, Attribute::Required}, {"OPTIONS", false, true, Attribute::None},
    {"SECLABEL", false, true, Attribute::Required},
};

// udev's rule lines: comments and blank lines aside, comma-separated KEY[{ATTR}]OP"VALUE".
// Empty with `error` set at the first thing udev would refuse.
std::vector<Rule> ParseRules(const std::string& text, std::string* error) {
    std::vector<Rule> rules;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before comments and blank lines are skipped, so the number in an error is the
        // line's place in the file.
        ++number;
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return std::vector<Rule>{};
        };
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        if (line.back() == '\\') return fail("continued lines are not used here");
        Rule rule;
        // Each round reads one key, with i at its first character; the end of the round moves i
        // past the comma to the next.
        while (i < line.size()) {
            Key k;
            while (i < line.size() && (std::isupper(static_cast<unsigned char>(line[i])) || line[i] == '_')) k.name += line[i++];
            // The name was read as far as its capitals and underscores go and must match as a
            // whole, so SUBSYSTEMZ is not taken for SUBSYSTEM.
            const KeyKind* kind = nullptr;
            for (const KeyKind& known : kKeys)
                if (k.name == known.name) kind = &known;
            if (!kind) return fail(k.name.empty() ? "a key was expected" : "unknown key " + k.name);
            if (i < line.size() && line[i] == '{') {
                std::size_t close = line.find('}', i);
                if (close == std::string::npos) return fail("an unclosed {");
                k.attribute = line.substr(i + 1, close - i - 1);
                i = close + 1;
                // Refused here because the check below takes an empty attribute to mean that no
                // braces were written.
                if (k.attribute.empty()) return fail(k.name + "{} names nothing");
            }
            // A key whose attribute is optional passes both ways; the others must have it or must
            // not.
            if (k.attribute.empty() ? kind->attribute == Attribute::Required : kind->attribute == Attribute::None)
                return fail(k.name + (k.attribute.empty() ? " needs {ATTR}" : " takes no {ATTR}"));
            // The single = is tried last: tried first, it would match the start of == and leave
            // the second = where the quote is expected. At the end of the line nothing matches,
            // and the missing operator is reported.
            for (const char* op : {"==", "!=", "+=", "-=", ":=", "="})
                if (line.compare(i, std::char_traits<char>::length(op), op) == 0) {
                    k.op = op;
                    break;
                }
            if (k.op.empty()) return fail("no operator after " + k.name);
            // == and != need a key that matches; the other four operators need one that assigns.
            if (k.op == "==" || k.op == "!=" ? !kind->matches : !kind->assigns) return fail(k.name + " does not take " + k.op);
            i += k.op.size();
            if (i >= line.size() || line[i] != '"') return fail(k.name + "'s value is not quoted");
            // The value ends at the next quote, as escapes within it are not read.
            std::size_t close = line.find('"', i + 1);
            if (close == std::string::npos) return fail(k.name + "'s value is not closed");
            k.value = line.substr(i + 1, close - i - 1);
            i = close + 1;
            rule.push_back(k);

            std::size_t next = line.find_first_not_of(" \t", i);
            // Nothing but blanks after a value ends the rule; anything else has to be a comma with
            // another key behind it.
            if (next == std::string::npos) break;
            if (line[next] != ',') return fail("keys are separated by commas");
            i = line.find_first_not_of(" \t", next + 1);
            if (i == std::string::npos) return fail("a comma ends the line");
        }
        rules.push_back(rule);
    }
    // A text of nothing but comments reports this. On success the error is left untouched, so
    // callers pass in an empty one.
    if (rules.empty()) *error = "no rule";
    return rules;
}

// Each bad line has one flaw, named beside it, so that it tests one of the parser's refusals. Both
// the empty result and the message are checked.
TEST(UdevRuleSyntax, TheParserRefusesWhatUdevRefuses) {
    const char* bad[] = {
        R"(SUBSYSTEM=="tty" ATTR{x}="1")",       // no comma
        R"(SUBSYSTEM==tty, ATTR{x}="1")",        // unquoted
        R"(SUBSYSTEM=="tty", ATTR{x}="1)",       // unclosed
        R"(SUBSYSTEMZ=="tty", ATTR{x}="1")",     // unknown key
        R"(DRIVER="ftdi_sio", ATTR{x}="1")",     // a match key assigned
        R"(SUBSYSTEM=="tty", ATTR="1")",         // ATTR without its attribute
        R"(SUBSYSTEM=="tty", ATTR{x}="1",)",     // a trailing comma
    };
    for (const char* rule : bad) {
        std::string error;
        EXPECT_TRUE(ParseRules(rule, &error).empty()) << rule;
        EXPECT_FALSE(error.empty()) << rule;
    }
    std::string error;
    EXPECT_EQ(ParseRules("# only a comment\n\n", &error).size(), 0u);
    EXPECT_EQ(error, "no rule");
}

TEST(UdevRule, SetsTheLatencyTimerOfFtdiAdaptersToOneMillisecond) {
    const std::string path = std::string(SKV_SOURCE_DIR) + "/dist/" + skv::serial::kLatencyRule;
    std::string text = Slurp(path);
    ASSERT_FALSE(text.empty()) << "no " << path;
    std::string error;
    std::vector<Rule> rules = ParseRules(text, &error);
    // A parse error also gives no rules, and its message is then shown here.
    ASSERT_EQ(rules.size(), 1u) << error;

    std::map<std::string, Key> keys;
    // Keyed as written in the rule, such as ATTR{latency_timer}, so that keys which differ only in
    // their attribute stay apart. If a key appears twice, the later one is kept.
    for (const Key& k : rules[0]) keys[k.name + (k.attribute.empty() ? "" : "{" + k.attribute + "}")] = k;
    auto matches = [&](const char* name, const char* value) {
        auto it = keys.find(name);
        return it != keys.end() && it->second.op == "==" && it->second.value == value;
    };
    EXPECT_TRUE(matches("SUBSYSTEM", "usb-serial")) << text;
    EXPECT_TRUE(matches("DRIVER", "ftdi_sio")) << text;
    EXPECT_TRUE(matches("KERNEL", "ttyUSB[0-9]*")) << text;
    ASSERT_TRUE(keys.count("ACTION"));
    // The value may list several actions, as in add|bind, so each is searched for within it.
    EXPECT_NE(keys["ACTION"].value.find("add"), std::string::npos);
    EXPECT_NE(keys["ACTION"].value.find("bind"), std::string::npos) << "the driver may bind after the add";
    // Asserted first because operator[] below would quietly insert an empty key if there were
    // none.
    ASSERT_TRUE(keys.count("ATTR{latency_timer}")) << text;
    EXPECT_EQ(keys["ATTR{latency_timer}"].op, "=");
    EXPECT_EQ(keys["ATTR{latency_timer}"].value, "1");
    EXPECT_LE(1, skv::serial::kLatencyTimerLimitMs) << "what the rule sets raises no warning";
}

// The limit in the unit is the priority the reader asks for: a lower one refuses it, and
// RestrictRealtime=yes would refuse any.
TEST(ServiceUnit, AllowsTheSerialReadersRealTimePriorityAndNoMore) {
    const std::string path = std::string(SKV_SOURCE_DIR) + "/dist/skelvorin@.service.in";
    std::istringstream lines(Slurp(path));
    std::vector<std::string> limits;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line, "RestrictRealtime=yes");
        // Finding the text at position 0 means that the line starts with it, so a commented-out
        // limit does not count. "LimitRTPRIO=" has 12 characters, and the rest is the value.
        if (line.rfind("LimitRTPRIO=", 0) == 0) limits.push_back(line.substr(12));
    }
    // Comparing whole lists demands exactly one such line: a missing limit, a second one or
    // another number fails.
    EXPECT_EQ(limits, std::vector<std::string>{std::to_string(skv::serial::kReaderPriority)}) << path;
}

// The service's log lies in the state directory the unit asks for, the one place its file system
// protection lets it write that outlives a restart (scripts/package-check and the system test
// see a purge take it).
TEST(ServiceUnit, KeepsTheLogInItsStateDirectory) {
    std::istringstream lines(Slurp(std::string(SKV_SOURCE_DIR) + "/dist/skelvorin@.service.in"));
    std::vector<std::string> state, log;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("StateDirectory=", 0) == 0) state.push_back(line.substr(15));
        if (line.rfind("Environment=SKELVORIN_LOG=", 0) == 0) log.push_back(line.substr(26));
    }
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(log, std::vector<std::string>{"%S/" + state[0]});
    EXPECT_EQ(state[0].substr(0, 10), "skelvorin/");
}

}  // namespace

namespace {

// The NAME=VALUE lines of a unit's [Service], each value once or more.
std::multimap<std::string, std::string> UnitLines(const std::string& text) {
    std::multimap<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
        lines.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return lines;
}

// The words of the first line that is not a comment.
std::vector<std::string> FirstEntry(const std::string& path) {
    std::istringstream in(Slurp(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> entry;
        for (std::string w; words >> w;) entry.push_back(w);
        return entry;
    }
    return {};
}

}  // namespace

// The service's user, the directory where its monitors meet and the unit must agree with each
// other and with what --status believes: the directory the program looks in, the user's own, in
// the status group, set-group-ID so that the levels made in it stay in that group.
TEST(ServiceUnit, ItsUserAndDirectoryAreTheOnesTheStatusCommandBelieves) {
    const std::string dist = std::string(SKV_SOURCE_DIR) + "/dist/";
    const auto unit = UnitLines(Slurp(dist + "skelvorin@.service.in"));
    const auto user = FirstEntry(dist + "skelvorin.sysusers");
    const auto dir = FirstEntry(dist + "skelvorin.tmpfiles");
    ASSERT_GE(user.size(), 2u);
    ASSERT_EQ(dir.size(), 6u);
    EXPECT_EQ(user[0], "u");
    EXPECT_EQ(dir[0], "d");
    EXPECT_EQ(dir[1], skv::shell::kServiceDirectory);
    EXPECT_EQ(dir[2], "2750");
    EXPECT_EQ(dir[3], user[1]);
    EXPECT_EQ(dir[4], skv::shell::kStatusGroup);
    auto only = [&](const char* name) {
        auto [first, last] = unit.equal_range(name);
        return std::distance(first, last) == 1 ? first->second : "(" + std::to_string(std::distance(first, last)) + " lines)";
    };
    EXPECT_EQ(only("User"), user[1]);
    EXPECT_EQ(only("DynamicUser"), "(0 lines)") << "a dynamic user's preserved directory hides behind /run/private";
    bool runtime = false;
    for (auto [first, last] = unit.equal_range("Environment"); first != last; ++first)
        runtime = runtime || first->second == std::string("XDG_RUNTIME_DIR=") + skv::shell::kServiceDirectory;
    EXPECT_TRUE(runtime) << "the monitors' XDG_RUNTIME_DIR";
    EXPECT_EQ(only("ReadWritePaths"), skv::shell::kServiceDirectory);
    // Made 0750 as they are, so that no chmod by a user outside the group drops the group bit.
    EXPECT_EQ(only("UMask"), "0027");
}
