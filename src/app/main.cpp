#include <new>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"

int main(int argc, char* argv[]) {
  try {
    // The run reads copies of the arguments, so the password can be hidden
    // in the process's own argument list before anything else happens.
    const std::vector<std::string> copies(argv, argv + argc);
    std::vector<const char*> args;
    for (const std::string& copy : copies) args.push_back(copy.c_str());
    args.push_back(nullptr);
    HidePasswordArguments(argc, argv);
    return ProcessExitStatus(SorvenelMain(argc, args.data()));
  } catch (const std::bad_alloc&) {
    return ProcessExitStatus(OutOfMemory());
  }
}
