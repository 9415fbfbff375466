// The bounded reader and the TOML nesting check: outside input that would
// hang, exhaust memory or overflow the stack is refused with a clear text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vantelo/bounded_input.hpp"

using vantelo::ReadStatus;

namespace {

// Builds the long inputs from a short piece, with n = 0 giving an empty string. The reserve lets
// even 100000 copies be appended without growing the buffer again.
std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// One input with the verdict expected for it. `line` and `why` are compared only when `accepted`
// is false, so accepted cases leave both at their defaults. A case refused for something other
// than depth has to give its own `why`.
struct NestingCase {
    const char *what;
    std::string text;
    bool accepted;
    int line = 0;  // the line the refusal names
    const char *why = "nested deeper than 64 levels";
};

class TomlNesting : public testing::TestWithParam<NestingCase> {};

// A refusal is compared as a whole text, so the line number, the reason and the separator between
// them are all fixed here. For accepted input `error` is only printed when the verdict is wrong.
TEST_P(TomlNesting, DepthIsCountedOnlyWhereTomlNests) {
    const auto &c = GetParam();
    std::string error;
    EXPECT_EQ(vantelo::checkTomlNesting(c.text, error), c.accepted) << error;
    if (!c.accepted) {
        EXPECT_EQ(error, "line " + std::to_string(c.line) + ": " + c.why);
    }
}

const size_t kLimit = vantelo::kMaxTomlDepth;

INSTANTIATE_TEST_SUITE_P(
    Cases, TomlNesting,
    testing::Values(
        NestingCase{"deep dotted key", "format = 1\na" + repeat(".a", 40000) + " = 1\n", false, 2},
        NestingCase{"dotted key at the limit", "a" + repeat(".a", kLimit - 1) + " = 1", true},
        NestingCase{"dotted key one past the limit", "a" + repeat(".a", kLimit) + " = 1", false, 1},
        NestingCase{"deep arrays", "x = 1\n\na = " + repeat("[", 100000) + repeat("]", 100000), false, 3},
        NestingCase{"arrays at the limit", "a = " + repeat("[", kLimit - 1) + "1" + repeat("]", kLimit - 1), true},
        NestingCase{"deep arrays over many lines", "a = [\n" + repeat("[\n", 200), false, 65},
        NestingCase{"deep inline tables", "a = " + repeat("{b = ", 1000) + "1" + repeat("}", 1000), false, 1},
        NestingCase{"dotted keys inside inline tables", "a = {" + repeat("b.", 70) + "c = 1}", false, 1},
        NestingCase{"deep table header", "[t" + repeat(".t", 100) + "]\n", false, 1},
        NestingCase{"keys below a header add to its depth",
                    "[" + std::string("t") + repeat(".t", 39) + "]\nk" + repeat(".k", 30) + " = 1\n", false, 2},
        NestingCase{"a header resets the depth", "[t" + repeat(".t", 39) + "]\n[u]\nk" + repeat(".k", 50) + " = 1",
                    true},
        NestingCase{"array of tables", "[[t" + repeat(".t", 70) + "]]\n", false, 1},
        NestingCase{"brackets in a basic string", "a = \"" + repeat("[{", 1000) + "\"\n", true},
        NestingCase{"escaped quote keeps the string open", "a = \"\\\"" + repeat("[", 1000) + "\"\n", true},
        NestingCase{"brackets in a literal string", "a = '" + repeat("[", 1000) + "'\n", true},
        NestingCase{"brackets in a multi-line basic string",
                    "a = \"\"\"\n\"\"" + repeat("[\n", 1000) + "\\\"\"\"\"\"\"\nb" + repeat(".b", 70) + " = 1", false,
                    1003},
        NestingCase{"brackets in a multi-line literal string", "a = '''" + repeat("[\n", 1000) + "'''", true},
        NestingCase{"brackets in comments", "# " + repeat("[", 1000) + "\na = [ # " + repeat("[", 1000) + "\n1]", true},
        NestingCase{"dots in a quoted key", "\"" + repeat("a.", 1000) + "\" = 1\n'" + repeat("b.", 1000) + "' = 2",
                    true},
        NestingCase{"dots in values", "a = 1.5\nb = 1979-05-27T07:32:00.999\nc = [1.0, 2.0]", true},
        NestingCase{"a flat file", "format = 1\nfan_mode = 2\nname = \"Bench A\"\n", true},
        NestingCase{"not TOML at all", std::string("\0]]}}{{\n=\"", 11), true},
        // The parser's handling of some letters outside ASCII where a key
        // may start is undefined behaviour: they never reach it.
        NestingCase{"a letter outside ASCII before a key's value", "[[panel]]\nname \xc4\xa0\"P\"\n", false, 2,
                    "a character outside ASCII stands outside a string or comment"},
        NestingCase{"a byte outside ASCII in a value", "a = 1\nb = \xff\n", false, 2,
                    "a character outside ASCII stands outside a string or comment"},
        // A quote after the start of a value or key is no string to the
        // parser, and a letter after a line-ending backslash sends it to
        // undefined behaviour: both refused where they stand.
        NestingCase{"a quote inside a value, then a letter outside ASCII", "d=1\"\xd1\x95", false, 1,
                    "a character outside ASCII stands outside a string or comment"},
        NestingCase{"a quote inside a key, then a letter outside ASCII", "d\"\xd1\x95\" = 1\n", false, 1,
                    "a character outside ASCII stands outside a string or comment"},
        NestingCase{"a letter outside ASCII after a line-ending backslash", "a = \"\"\"x\\\n\xc2\xa7\"\"\"\n", false, 2,
                    "a character outside ASCII follows a line-ending backslash"},
        NestingCase{"the same after blanks and empty lines", "a = \"\"\"\\  \r\n\n  \xc2\xa7\"\"\"", false, 3,
                    "a character outside ASCII follows a line-ending backslash"},
        // A bracket inside a bare word opens nothing: the parser reads on
        // to the letter outside ASCII.
        NestingCase{"a bracket and a quote after a bare word, then a letter outside ASCII", "a = +C\"x\"b['\xd0\x95'\n",
                    false, 1, "a character outside ASCII stands outside a string or comment"},
        // Every escape is ASCII, so a letter outside it right after a
        // backslash (or after blanks there) is refused, not parsed.
        NestingCase{"a letter outside ASCII right after a backslash", "a = \"\"\"x\\\xc2\xa7 a= ", false, 1,
                    "a character outside ASCII follows a backslash in a string"},
        NestingCase{"the same after blanks", "a = \"\"\"x\\  \xc2\xa7\"\"\"\n", false, 1,
                    "a character outside ASCII follows a backslash in a string"},
        NestingCase{"the same in a one-line string", "a = \"x\\\xc2\xa7\"\n", false, 1,
                    "a character outside ASCII follows a backslash in a string"},
        NestingCase{"letters outside ASCII in strings after a line-ending backslash and text",
                    "a = \"\"\"\\\n x\xc2\xa7\"\"\"\nb = [\"\xc2\xa7\", '\xc2\xa7']\nc = { d = \"\xc2\xa7\" }\n", true},
        NestingCase{"letters outside ASCII in strings, keys in quotes and comments",
                    "\"\xc4\xa0\" = \"\xc3\xa9t\xc3\xa9\" # \xe2\x80\x94\nb = '''\xc4\xa0'''\n", true}),
    [](const testing::TestParamInfo<NestingCase> &i) {
        // Test names may hold only letters, digits and underscores and must be unique, so "deep
        // arrays" becomes "deep_arrays". Two descriptions that differ only in spaces or
        // punctuation would end up with the same name.
        std::string n;
        // isalnum is undefined for negative values, which a plain char can have, hence the cast.
        for (const char *p = i.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Each test gets a new fixture, so text_ and error_ start empty. Within one test they are shared
// by all reads, and a check on them speaks of the latest read only.
class BoundedFile : public testing::Test {
  protected:
    std::string write(const std::string &name, const std::string &text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned to be read.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
        return dir_ + "/" + name;
    }
    // Leaves the content in text_ and the refusal in error_, and returns only the status. Tests
    // that pass options give a directory descriptor first and then whether links are refused.
    ReadStatus read(const std::string &path, size_t limit = vantelo::kMaxInputFileBytes,
                    vantelo::ReadOptions options = {}) {
        return vantelo::readBoundedFile(path, limit, text_, error_, options);
    }
    // Must stay above dir_: members are initialised in the order of their declaration, and dir_
    // takes its value from this object.
    test_support::ScratchDir scratch_;
    std::string dir_ = scratch_.path(), text_, error_;
};

TEST_F(BoundedFile, ReadsARegularFileWhole) {
    std::string big(300000, 'x');
    ASSERT_EQ(read(write("f", big)), ReadStatus::Ok) << error_;
    EXPECT_EQ(text_, big);
    // text_ still holds the 300000 bytes of the read before, so this also shows that an empty file
    // replaces old content instead of leaving it.
    ASSERT_EQ(read(write("empty", "")), ReadStatus::Ok);
    EXPECT_EQ(text_, "");
    // The limit is inclusive: five bytes pass a limit of 5, while the next test has six bytes
    // refused by the same limit.
    ASSERT_EQ(read(write("exact", "12345"), 5), ReadStatus::Ok);
}

TEST_F(BoundedFile, RefusesWhatIsLargerThanTheLimit) {
    // One byte past the limit, the smallest size that must be refused.
    std::string path = write("big", std::string(vantelo::kMiB + 1, 'x'));
    EXPECT_EQ(read(path, vantelo::kMiB), ReadStatus::TooLarge);
    EXPECT_EQ(error_, path + " is larger than 1 MiB");
    // A refused file yields no partial content, so a caller can't mistake its beginning for the
    // whole.
    EXPECT_TRUE(text_.empty());
    EXPECT_EQ(read(write("six", "123456"), 5), ReadStatus::TooLarge);
    EXPECT_EQ(error_, dir_ + "/six is larger than 5 bytes");
}

// Files of /proc are regular but say they are empty: the limit must hold
// for what is actually read, as it must for a file that grows meanwhile.
TEST_F(BoundedFile, TheLimitHoldsForWhatIsReadNotForWhatTheSizeSays) {
    EXPECT_EQ(read("/proc/self/maps", 16), ReadStatus::TooLarge);
    EXPECT_EQ(error_, "/proc/self/maps is larger than 16 bytes");
    // The counterpart: a reported size of zero must not be taken for an empty file either, so the
    // content has to arrive when it fits the limit.
    ASSERT_EQ(read("/proc/self/status"), ReadStatus::Ok) << error_;
    EXPECT_NE(text_.find("Pid:"), std::string::npos);
}

TEST_F(BoundedFile, RefusesEveryNonRegularFileWithoutBlocking) {
    // This FIFO has no writer. An ordinary open for reading would wait for one, so a blocking
    // reader would hang the test here rather than fail it.
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with a writer that never stops: open and read would both succeed.
    int writer = -1;
    std::string busy = dir_ + "/busy";
    ASSERT_EQ(::mkfifo(busy.c_str(), 0600), 0);
    // The reading end has to be opened first, since a non-blocking open for writing fails with
    // ENXIO while nobody reads. Both ends stay open until the loop is done, which keeps the six
    // bytes available in the pipe.
    int reader = ::open(busy.c_str(), O_RDONLY | O_NONBLOCK);
    writer = ::open(busy.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "a = 1\n", 6), 6);
    // The link is made before its target exists, which symlink allows. The target then becomes a
    // regular file, so the link itself is the only ground for refusing this path.
    ASSERT_EQ(::symlink((dir_ + "/target").c_str(), (dir_ + "/link").c_str()), 0);
    write("target", "a = 1\n");

    const std::pair<std::string, std::string> cases[] = {
        {fifo, " is not a regular file"},
        {busy, " is not a regular file"},
        {"/dev/zero", " is not a regular file"},
        {"/dev/urandom", " is not a regular file"},
        {dir_, " is a directory, not a regular file"},
        {dir_ + "/link", " is a symbolic link, not a regular file"},
    };
    for (const auto &[path, suffix] : cases) {
        // -1 stands where a directory descriptor could be given, as these paths are absolute or
        // complete. The flag after it refuses links. The check on error_ then tells directories
        // and links apart, which share the status NotRegular.
        EXPECT_EQ(read(path, vantelo::kMaxInputFileBytes, {-1, true}), ReadStatus::NotRegular) << path;
        EXPECT_EQ(error_, path + suffix);
        EXPECT_TRUE(text_.empty());
    }
    ::close(writer);
    ::close(reader);
    // Without noFollow a link to a regular file is read like the file.
    EXPECT_EQ(read(dir_ + "/link"), ReadStatus::Ok);
    EXPECT_EQ(text_, "a = 1\n");
}

TEST_F(BoundedFile, OpensRelativeToADirectoryAndSaysWhatIsMissing) {
    write("inner", "b = 2\n");
    int d = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(d, 0);
    // The bare name is looked up in the directory behind `d`, not in the working directory of the
    // test process.
    EXPECT_EQ(read("inner", 100, {d, true}), ReadStatus::Ok);
    EXPECT_EQ(text_, "b = 2\n");
    EXPECT_EQ(read("absent", 100, {d, true}), ReadStatus::NotFound);
    // The message repeats the name as the caller gave it, without the directory it was looked up
    // in.
    EXPECT_EQ(error_, "absent does not exist");
    ::close(d);
}

// 16777216 is told as 16 MiB and 65536 as 64 KiB, while 1000, less than one KiB, stays in bytes.
TEST(DescribeSize, NamesTheLimitInItsUnit) {
    EXPECT_EQ(vantelo::describeSize(16 * vantelo::kMiB), "16 MiB");
    EXPECT_EQ(vantelo::describeSize(64 * 1024), "64 KiB");
    EXPECT_EQ(vantelo::describeSize(1000), "1000 bytes");
}

}  // namespace
