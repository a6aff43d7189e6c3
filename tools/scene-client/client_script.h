// The scene client's script language: one command a line, words separated by blanks; blank
// lines and lines starting with '#' are skipped. README.md lists the commands.
#pragma once

#include <string>
#include <vector>

namespace scene_client {

struct ScriptCommand {
    int line = 0;
    std::string verb;
    std::vector<std::string> words;  // the words after the verb
    std::string rest;                // the text after the verb, as written (for JSON)
};

// Parses a whole script. False with a message naming the line for an unknown command or a wrong
// number of words.
bool ParseScript(const std::string& text, std::vector<ScriptCommand>* commands, std::string* error);

// Whole decimal number (optionally negative) into value; false for anything else.
bool ParseInteger(const std::string& word, long long* value);

}  // namespace scene_client
