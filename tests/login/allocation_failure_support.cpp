// The replaced operator new of the transport tests, for the login tests.
#include "transport/allocation_failure_support.cpp"  // NOLINT(bugprone-suspicious-include)
