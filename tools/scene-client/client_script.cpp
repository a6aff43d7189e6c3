/*
 * Turns script text into a list of checked commands before any of them runs. A line is trimmed and
 * split into its verb, the rest as written and the words of that rest; a table then tells how many
 * words the verb takes and whether they must be numbers. Parsing stops at the first bad line, with
 * the commands before it left in the list. The code that runs a command relies on these checks
 * when it indexes required words directly.
 */
#include "tools/scene-client/client_script.h"

#include <cstdlib>
#include <sstream>

namespace scene_client {

namespace {

// The counts leave out the verb itself: "click 10 20" has two words and "click 10 20 1" has three.
struct Verb {
    const char* name;
    int minWords;
    int maxWords;  // -1: any (the rest of the line is the argument)
    bool numeric;  // every word must be a number
};

// A verb added here also needs a branch in the client's Run, which reports verbs it does not
// handle as unknown. Lowering a minimum affects the branches there that read words without a
// check.
const Verb kVerbs[] = {
    {"wait", 1, 2, false},       {"send", 1, -1, false},     {"user", 1, -1, false},
    {"mouse", 2, 2, true},       {"click", 2, 3, true},      {"wheel", 3, 3, true},
    {"key", 1, 1, true},         {"char", 1, 1, true},       {"resize", 2, 2, true},
    {"save", 1, 2, false},       {"sleep", 1, 1, true},      {"shutdown", 0, 0, false},
    {"expect-exit", 1, 2, true}, {"kill-self", 0, 0, false}, {"roundtrip", 1, 1, true},
    {"print", 0, -1, false},     {"dialog", 1, -1, false},   {"expect", 2, -1, false},
    {"latency", 1, 1, true},     {"frame", 0, 1, true},
};

const Verb* FindVerb(const std::string& name) {
    for (const Verb& verb : kVerbs) {
        if (name == verb.name) {
            return &verb;
        }
    }
    return nullptr;
}

// Stripping '\r' as well makes scripts with Windows line ends parse like any others.
std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

// The number must reach to the end of the word, so "12x" fails. On failure value is left
// untouched, which lets callers preset a fallback.
bool ParseInteger(const std::string& word, long long* value) {
    if (word.empty()) {
        return false;
    }
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') {
        return false;
    }
    *value = v;
    return true;
}

bool ParseScript(const std::string& text, std::vector<ScriptCommand>* commands,
                 std::string* error) {
    commands->clear();
    std::istringstream input(text);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(input, raw)) {
        ++lineNumber;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        ScriptCommand command;
        command.line = lineNumber;
        const size_t blank = line.find_first_of(" \t");
        command.verb = line.substr(0, blank);
        // The rest keeps its inner blanks so that JSON survives: send {"a": 1} gives the rest
        // {"a": 1}, but the two words {"a": and 1}.
        command.rest = blank == std::string::npos ? std::string() : Trim(line.substr(blank));
        std::istringstream words(command.rest);
        std::string word;
        while (words >> word) {
            command.words.push_back(word);
        }
        const Verb* verb = FindVerb(command.verb);
        if (verb == nullptr) {
            *error =
                "line " + std::to_string(lineNumber) + ": unknown command '" + command.verb + "'";
            return false;
        }
        const int n = static_cast<int>(command.words.size());
        if (n < verb->minWords || (verb->maxWords >= 0 && n > verb->maxWords)) {
            *error = "line " + std::to_string(lineNumber) + ": wrong number of arguments for '" +
                     command.verb + "'";
            return false;
        }
        long long ignored = 0;
        // Verbs that mix text and numbers are checked by position: the optional second word of
        // wait and save, and the first word of dialog and expect. In "expect 5000 recv Foo" just
        // the 5000 has to be a number.
        for (size_t i = 0; i < command.words.size(); ++i) {
            const bool mustBeNumber =
                verb->numeric || ((command.verb == "wait" || command.verb == "save") && i == 1) ||
                ((command.verb == "dialog" || command.verb == "expect") && i == 0);
            if (mustBeNumber && !ParseInteger(command.words[i], &ignored)) {
                *error = "line " + std::to_string(lineNumber) + ": '" + command.words[i] +
                         "' is not a number";
                return false;
            }
        }
        commands->push_back(command);
    }
    return true;
}

}  // namespace scene_client
