// JSON output: a small writer that places the commas and escapes the strings, and the members
// that every command and front-end writes about a message and its decision, so that check,
// explain and the logs describe them with the same fields (the README documents them).
#ifndef RULESIFT_CLI_JSON_H
#define RULESIFT_CLI_JSON_H

#include "output/text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Appends one JSON text to a string: objects and arrays are opened and closed, a member's value
// follows its Key, and the writer puts a comma before every value or member but the first of
// its object or array. Strings are escaped as AppendJsonString escapes them (any bytes). Nesting
// is at most 32 deep.
class JsonWriter {
public:
    explicit JsonWriter(std::string &out) : out_(out) {}
    // A writer that continues an object opened elsewhere in out (its '{' and, when hasMembers,
    // members already written): its members follow, and Close() ends that object.
    static JsonWriter InObject(std::string &out, bool hasMembers)
    {
        JsonWriter w(out);
        w.depth_ = 1;
        w.filled_ = hasMembers ? 1u : 0u;
        return w;
    }

    JsonWriter &Object() { return Open('{', 0); }
    JsonWriter &Array() { return Open('[', 1); }
    // Ends the innermost object or array open.
    JsonWriter &Close()
    {
        --depth_;
        out_ += arrays_ >> depth_ & 1 ? ']' : '}';
        return *this;
    }
    // The name of the next member; the program's own names, which need no escaping.
    JsonWriter &Key(const char *name)
    {
        Word(name);
        out_ += ':';
        keyed_ = true;
        return *this;
    }
    JsonWriter &String(const char *text, size_t length)
    {
        Separate();
        AppendJsonString(out_, text, length);
        return *this;
    }
    JsonWriter &String(const std::string &text) { return String(text.data(), text.size()); }
    JsonWriter &String(const char *text) { return String(text, std::strlen(text)); }
    // A string of the program's own (a name, a hex word) that needs no escaping.
    JsonWriter &Word(const char *text)
    {
        Separate();
        out_ += '"';
        out_ += text;
        out_ += '"';
        return *this;
    }
    // A NUL-terminated text, or null for none.
    JsonWriter &StringOrNull(const char *text) { return text ? String(text) : Null(); }
    JsonWriter &Null() { return Raw("null"); }
    JsonWriter &Bool(bool value) { return Raw(value ? "true" : "false"); }
    JsonWriter &Number(int64_t value)
    {
        Separate();
        char digits[24];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        return *this;
    }
    // A value, or members (written by InObject(text, false)), that a writer of its own wrote
    // before: for pieces kept and written again and again.
    JsonWriter &Piece(const std::string &json)
    {
        if (!json.empty()) {
            Separate();
            out_ += json;
        }
        return *this;
    }

private:
    // The comma before a value or member, when one is due.
    void Separate()
    {
        if (keyed_) {
            keyed_ = false;
        } else if (depth_ > 0) {
            uint32_t bit = 1u << (depth_ - 1);
            if (filled_ & bit)
                out_ += ',';
            filled_ |= bit;
        }
    }
    JsonWriter &Open(char bracket, uint32_t array)
    {
        Separate();
        out_ += bracket;
        uint32_t bit = 1u << depth_++;
        arrays_ = (arrays_ & ~bit) | (array ? bit : 0);
        filled_ &= ~bit;
        return *this;
    }
    JsonWriter &Raw(const char *literal)
    {
        Separate();
        out_ += literal;
        return *this;
    }
    std::string &out_;
    int depth_ = 0;
    uint32_t arrays_ = 0;  // bit d: the container at depth d+1 is an array
    uint32_t filled_ = 0;  // bit d: it holds a value already
    bool keyed_ = false;   // a Key waits for its value
};

// A rule of one of the lists: which list, and its position there.
struct RuleRef {
    bool account;  // the account's list, else the global list
    int32_t index;
};

// The members that name a message: "file" (as given, "-" for standard input) and "index" (its
// number within an mbox, or null).
void WriteMessageMembers(JsonWriter &w, const std::string &file, uint32_t index);

// The members of an action word: "action" (the number), "actionHex", "flags" (the names of its
// bits) and "actionText".
void WriteActionMembers(JsonWriter &w, uint32_t word);

// The members of how the word came about: "decision" (DecisionName) and "rules" (the rules that
// matched, as {"list":"account"|"global","index":N}).
void WriteDecisionMembers(JsonWriter &w, int decision, const std::vector<RuleRef> &rules);

// The name of a MatchDecision in JSON ("rules", "list-defaults", ...).
const char *DecisionName(int decision);

#endif
