#include "colorset/colorset.h"
#include "platform/terminal/terminal.h"

int main(int argc, char** argv) { return plat::RunInTerminal(argc, argv, qz::ColorSetMain); }
