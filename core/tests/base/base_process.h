#pragma once

#include <string>

// Runs a helper program that sits beside the test executable, with one argument; returns its
// exit code, or -1 when it could not be started.
int RunBesideTests(const char* program, const std::string& argument);

// A file path in the test executable's folder.
std::string PathBesideTests(const char* name);
