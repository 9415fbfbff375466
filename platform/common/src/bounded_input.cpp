// The parts of bounded input that need no operating system.
#include <array>
#include <cstring>
#include <vector>

#include "vantelo/bounded_input.hpp"

namespace vantelo {

std::string describeSize(std::size_t bytes) {
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

// Bytes that change nothing but the position where they stand, so the scan
// passes over a run of them at once: in a value, in a key, in a string.
// Every byte outside ASCII stops the scan outside strings, to be refused.
enum Quiet : unsigned char { kInValue = 1, kInKey = 2, kInString = 4 };
constexpr std::array<unsigned char, 256> kQuiet = [] {
    std::array<unsigned char, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) t[c] = c < 0x80 ? kInValue | kInKey | kInString : kInString;
    auto loud = [&](std::string_view bytes, Quiet where) {
        for (char c : bytes) t[static_cast<unsigned char>(c)] &= static_cast<unsigned char>(~where);
    };
    loud("\n#\"' \t\r[{]},", kInValue);
    loud("=]\n\"'. \t", kInKey);
    loud("\n\\\"'", kInString);
    return t;
}();

// One pass over the text, tracking only what decides depth: whether a key
// or a value comes next, and the open arrays and inline tables.  Where the
// text is not TOML the scan carries on as best it can; the parser, which
// reads in the same order, stops at the first such place.
class NestingScan {
  public:
    NestingScan(std::string_view s, std::size_t limit) : s_(s), limit_(limit) {}

    bool run(std::string &error) {
        while (i_ < s_.size() && !tooDeep_) {
            if (expectKey_)
                keyStep();
            else
                valueStep();
        }
        if (tooDeep_)
            error = "line " + std::to_string(failLine_) +
                    (refused_ ? std::string(": ") + refused_
                              : ": nested deeper than " + std::to_string(limit_) + " levels");
        return !tooDeep_;
    }

  private:
    struct Open {
        char kind;          // '[' or '{'
        std::size_t depth;  // its own depth
    };

    void check(std::size_t depth) {
        if (depth > limit_ && !tooDeep_) tooDeep_ = true, failLine_ = line_;
    }
    // TOML allows other characters than ASCII only inside strings and
    // comments, and the parser's own handling of some of them elsewhere (a
    // letter such as U+0120 where a key may start) is undefined behaviour:
    // such a text never reaches it.
    void plain(char c) {
        if (static_cast<unsigned char>(c) >= 0x80)
            refuse("a character outside ASCII stands outside a string or comment");
    }
    void refuse(const char *why) {
        if (!tooDeep_) tooDeep_ = true, refused_ = why, failLine_ = line_;
    }
    void newline() {
        ++line_;
        ++i_;
    }
    void skipComment() {
        const void *end = std::memchr(s_.data() + i_, '\n', s_.size() - i_);
        i_ = end ? static_cast<std::size_t>(static_cast<const char *>(end) - s_.data()) : s_.size();
    }
    // At a byte that is quiet `where`: past the run of them.
    void skipQuiet(Quiet where) {
        const std::size_t n = s_.size();
        do ++i_;
        while (i_ < n && (kQuiet[static_cast<unsigned char>(s_[i_])] & where));
    }
    bool quiet(char c, Quiet where) const { return kQuiet[static_cast<unsigned char>(c)] & where; }
    // At three quotes `q` in a row.
    bool atTriple(char q) const { return i_ + 2 < s_.size() && s_[i_] == q && s_[i_ + 1] == q && s_[i_ + 2] == q; }

    // At a quote: past the string it opens.  A one-line string ends at the
    // line's end even when unterminated, so the scan stays in step.
    void skipString() {
        char q = s_[i_];
        bool basic = q == '"';
        if (atTriple(q)) {
            i_ += 3;
            while (i_ < s_.size()) {
                if (quiet(s_[i_], kInString)) {
                    skipQuiet(kInString);
                } else if (basic && s_[i_] == '\\') {
                    lineEndingBackslash();
                } else if (atTriple(q)) {
                    i_ += 3;
                    // Up to two quotes may close the content itself: """a"""""
                    for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] == q; ++k) ++i_;
                    return;
                } else {
                    if (s_[i_] == '\n') ++line_;
                    ++i_;
                }
            }
            return;
        }
        ++i_;
        while (i_ < s_.size() && s_[i_] != '\n') {
            if (quiet(s_[i_], kInString)) {
                skipQuiet(kInString);
            } else if (basic && s_[i_] == '\\') {
                if (i_ + 1 < s_.size() && static_cast<unsigned char>(s_[i_ + 1]) >= 0x80)
                    refuse("a character outside ASCII follows a backslash in a string");
                i_ += (i_ + 1 < s_.size() && s_[i_ + 1] != '\n') ? 2 : 1;
            } else if (s_[i_++] == q) {
                return;
            }
        }
    }

    // At a backslash in a multi-line basic string.  One that ends its line
    // (blanks may follow it) drops the line break and the blanks after it;
    // the parser mishandles a character outside ASCII right after those
    // (undefined behaviour), so that never reaches it.
    void lineEndingBackslash() {
        std::size_t j = i_ + 1;
        while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\r')) ++j;
        // Every escape is ASCII: a character outside it after the backslash
        // (or after blanks there) is no TOML, and the parser mishandles it.
        if (j < s_.size() && static_cast<unsigned char>(s_[j]) >= 0x80)
            refuse("a character outside ASCII follows a backslash in a string");
        if (j >= s_.size() || s_[j] != '\n') {
            i_ += 2;  // an escape: the character after it is its own
            return;
        }
        i_ = j;
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            if (s_[i_++] == '\n') ++line_;
        if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) >= 0x80)
            refuse("a character outside ASCII follows a line-ending backslash");
    }

    // A key up to `end` ('=' or ']'): its number of segments.
    // A quote opens a quoted key only where a segment starts: elsewhere
    // (`d"x"`) the parser takes it for no string at all, so what follows is
    // checked as plain text.
    std::size_t keySegments(char end) {
        std::size_t segments = 1;
        bool segmentStart = true;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (quiet(c, kInKey)) {  // a bare part of the key
                segmentStart = false;
                skipQuiet(kInKey);
                continue;
            }
            if (c == end) {
                ++i_;
                return segments;
            }
            if (c == '\n') return segments;  // not a key: the parser says so
            if ((c == '"' || c == '\'') && segmentStart) {
                skipString();
                segmentStart = false;
                continue;
            }
            if (c == '.')
                ++segments, segmentStart = true;
            else if (c != ' ' && c != '\t')
                segmentStart = false;
            plain(c);
            ++i_;
        }
        return segments;
    }

    void keyStep() {
        char c = s_[i_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i_;
        } else if (c == '\n') {
            newline();
        } else if (c == '#') {
            skipComment();
        } else if (open_.empty() && c == '[') {
            ++i_;
            bool arrayOfTables = i_ < s_.size() && s_[i_] == '[';
            if (arrayOfTables) ++i_;
            tableDepth_ = keySegments(']') + (arrayOfTables ? 1 : 0);
            check(tableDepth_);
            skipComment();  // "]" of [[...]] and any comment
        } else if (c == '}' && !open_.empty()) {
            close();
        } else if (c == ',' && !open_.empty()) {
            ++i_;  // a stray comma: the parser reports it
        } else {
            std::size_t base = open_.empty() ? tableDepth_ : open_.back().depth;
            valueDepth_ = base + keySegments('=');
            check(valueDepth_);
            expectKey_ = false;
            valueStart_ = true;
        }
    }

    void close() {
        open_.pop_back();
        ++i_;
        expectKey_ = false;
        valueStart_ = false;
        if (!open_.empty() && open_.back().kind == '[') valueDepth_ = open_.back().depth + 1;
    }

    void valueStep() {
        char c = s_[i_];
        switch (c) {
        case '\n':
            newline();
            if (open_.empty()) expectKey_ = true;
            break;
        case '#':
            skipComment();
            break;
        case '"':
        case '\'':
            // Only where a value starts; after `1` (`d=1"...`) the parser
            // sees no string, so the rest is checked as plain text.
            if (valueStart_) {
                skipString();
                valueStart_ = false;
            } else {
                ++i_;
            }
            break;
        case ' ':
        case '\t':
        case '\r':
            ++i_;
            break;
        case '[':
        case '{':
            // Only where a value starts: after `+C` the parser reads the
            // bracket as part of one bare word (up to a blank, a comma or
            // a closing bracket), so it opens nothing and what follows it
            // is checked as plain text.
            if (!valueStart_) {
                plain(c);
                ++i_;
                break;
            }
            check(valueDepth_);
            open_.push_back({c, valueDepth_});
            ++i_;
            if (c == '{')
                expectKey_ = true;
            else
                valueDepth_ = open_.back().depth + 1;
            break;
        case ']':
        case '}':
            if (open_.empty())
                ++i_;
            else
                close();
            break;
        case ',':
            ++i_;
            valueStart_ = true;
            if (!open_.empty() && open_.back().kind == '{')
                expectKey_ = true;
            else if (!open_.empty())
                valueDepth_ = open_.back().depth + 1;
            break;
        default:
            plain(c);
            valueStart_ = false;
            if (quiet(c, kInValue))
                skipQuiet(kInValue);
            else
                ++i_;
            break;
        }
    }

    std::string_view s_;
    std::size_t limit_;
    std::size_t i_ = 0, line_ = 1, failLine_ = 0;
    bool expectKey_ = true, tooDeep_ = false, valueStart_ = false;
    const char *refused_ = nullptr;  // why, when a character is refused
    std::size_t tableDepth_ = 0, valueDepth_ = 0;
    std::vector<Open> open_;  // never deeper than the limit: the check comes first
};

}  // namespace

bool checkTomlNesting(std::string_view text, std::string &error, std::size_t limit) {
    return NestingScan(text, limit).run(error);
}

}  // namespace vantelo
