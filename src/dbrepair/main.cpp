#include "dbrepair/dbrepair.h"
#include "platform/terminal/terminal.h"

int main(int argc, char** argv) { return plat::RunInTerminal(argc, argv, qz::DbRepairMain); }
