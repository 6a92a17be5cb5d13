// zarnud: the local daemon.
#include "zarnud/cmd/zarnud/bin/stamp.h"
#include "zarnud/cmd/zarnud/entry.h"

int main(int argc, char** argv) { return zarnud::cmd::Main(argc, argv, zarnud::cmd::StampedIdentity()); }
