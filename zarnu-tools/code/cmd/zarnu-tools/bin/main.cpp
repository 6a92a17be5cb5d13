// zarnu-tools: the command-line tool.
#include "zarnu-tools/code/cmd/zarnu-tools/bin/stamp.h"
#include "zarnu-tools/code/cmd/zarnu-tools/entry.h"

int main(int argc, char** argv) { return tools::cmd::Main(argc, argv, tools::cmd::StampedIdentity()); }
