/*
 * Checks how parseCommandLine sorts arguments into options, positionals and an error text, using
 * one option that takes a value and one flag.
 */
#include "app/CommandOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A null second field makes an option a flag; otherwise it names the value and appears in the
// error, as in "--log needs a value (FILE)".
const std::vector<OptionSpec> kSpecs = {{"--log", "FILE", "log"}, {"--quiet", nullptr, "flag"}};

CommandLine parse(std::vector<std::string> args, bool refuse) {
    // Inserted before the pointers are taken, since growing the vector may move its strings. The
    // program name fills argv[0] and is not among the positionals expected below.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data(), kSpecs, refuse);
}

}  // namespace

TEST(CommandOptionsTest, DeclaredOptionsAnywhereTheRestPositional) {
    CommandLine line = parse({"0", "--log", "a.tsv", "5", "--quiet", "conf.xml"}, false);
    EXPECT_TRUE(line.mError.empty());
    EXPECT_EQ(line.mPositional, (std::vector<std::string>{"0", "5", "conf.xml"}));
    EXPECT_EQ(line.value("--log"), "a.tsv");
    EXPECT_TRUE(line.has("--quiet"));
    EXPECT_EQ(parse({"--log=b.tsv"}, false).value("--log"), "b.tsv");
    EXPECT_EQ(parse({}, false).value("--log", "none"), "none");
}

// The same "--5" is a positional or an error depending only on the last argument of parse.
TEST(CommandOptionsTest, UnknownDashesStayPositionalUnlessRefused) {
    // The trainer keeps every argument it does not declare as a positional one, as atoi reads it.
    CommandLine kept = parse({"--5", "1", "conf.xml"}, false);
    EXPECT_TRUE(kept.mError.empty());
    EXPECT_EQ(kept.mPositional.size(), 3u);
    EXPECT_EQ(parse({"--5"}, true).mError, "unknown option --5");
    EXPECT_EQ(parse({"--log"}, false).mError, "--log needs a value (FILE)");
    EXPECT_EQ(parse({"--quiet=1"}, false).mError, "--quiet takes no value");
}
