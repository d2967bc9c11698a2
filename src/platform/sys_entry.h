// The process entry, callable from main and from tests.
#pragma once

#include <string>

// Joins argv[1..] with single spaces.
std::string Sys_JoinArguments(int argc, char **argv);
int Sys_Main(int argc, char **argv);
