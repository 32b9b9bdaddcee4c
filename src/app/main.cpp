#include "app/run.h"

int main(int argc, char* argv[]) { return ProcessExitStatus(SorvenelMain(argc, argv)); }
