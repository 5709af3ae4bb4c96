// JSON output: the writer that places commas and escapes, and the members that check, explain
// and the logs share, so that all of them describe a message and its decision with the same
// fields (the README documents them).
#include "output/json.h"

#include "output/display.h"
#include "output/per_thread.h"
#include "output/text.h"

#include "matching/matching.h"

#include <charconv>
#include <cstring>
#include <utility>

void WriteMessageMembers(JsonWriter &w, const std::string &file, uint32_t index)
{
    // The file's member, kept for the file a thread described last: a run describes many
    // messages of one input one after another.
    struct Member {
        std::string given, member;
    };
    Member &kept = PerThread<Member>();
    if (file != kept.given || kept.member.empty()) {
        kept.member.clear();
        JsonWriter::InObject(kept.member, false).Key("file").String(file);
        kept.given = file;
    }
    w.Piece(kept.member).Key("index");
    if (index)
        w.Number(index);
    else
        w.Null();
}

namespace {

// The members "action", "actionHex", "flags", "actionText" and, where bits do nothing,
// "noEffect" of a word.
void WriteActionPiece(JsonWriter &w, uint32_t word)
{
    w.Key("action").Number(word).Key("actionHex").Word(HexWord(word).c_str()).Key("flags").Array();
    for (const ActionBitName &b : ActionBitNames()) {
        bool named = word == ACT_NO_ACTION ? b.bit == ACT_NO_ACTION
                                           : (word & b.bit) && b.bit != ACT_NO_ACTION;
        if (!named)
            continue;
        w.Word(b.key.c_str());
        // Return's key from before the bits had one set of names, kept for the scripts that
        // read it.
        if (b.bit == ACT_RETURN_ERROR)
            w.Word("return-error");
    }
    w.Close().Key("actionText").String(FullActionText(word));
    // The bits that do nothing here (SPAM folder without Delete), when there are any.
    if (uint32_t inert = InertBits(word)) {
        w.Key("noEffect").Array();
        for (const ActionBitName &b : ActionBitNames())
            if (inert & b.bit)
                w.Word(b.key.c_str());
        w.Close();
    }
}

}  // namespace

void WriteActionMembers(JsonWriter &w, uint32_t word)
{
    struct ActionMembers : WordPieces {};
    ActionMembers &kept = PerThread<ActionMembers>();
    const std::string *members = kept.Find(word);
    if (!members) {
        std::string text;
        JsonWriter piece = JsonWriter::InObject(text, false);
        WriteActionPiece(piece, word);
        members = &kept.Keep(word, std::move(text));
    }
    w.Piece(*members);
}

void WriteDecisionMembers(JsonWriter &w, int decision, const std::vector<RuleRef> &rules)
{
    // Each rule's object, kept by the thread as it is first written: a message names many.
    struct RulePieces {
        std::vector<std::string> lists[2];  // the global list's, the account list's
    };
    RulePieces &kept = PerThread<RulePieces>();
    w.Key("decision").Word(DecisionName(decision)).Key("rules").Array();
    for (const RuleRef &r : rules) {
        std::vector<std::string> &pieces = kept.lists[r.account];
        if (pieces.size() <= (size_t)r.index)
            pieces.resize((size_t)r.index + 1);
        std::string &piece = pieces[(size_t)r.index];
        if (piece.empty())
            JsonWriter(piece)
                .Object()
                .Key("list")
                .Word(r.account ? "account" : "global")
                .Key("index")
                .Number(r.index)
                .Close();
        w.Piece(piece);
    }
    w.Close();
}

const char *DecisionName(int decision)
{
    switch (decision) {
    case MATCH_BY_RULES:
        return "rules";
    case MATCH_BY_LIST_DEFAULTS:
        return "list-defaults";
    case MATCH_BY_GLOBAL_DEFAULTS:
        return "global-defaults";
    case MATCH_BY_NO_HEADER:
        return "no-header";
    default:
        return "nothing";
    }
}
