// The C interface of eKestrelCore: thin wrappers over the internals, no rule of their own.

#include <cstdlib>

#include "eKestrelCore.h"

extern "C" {

EKC_EXPORT void EKC_CALL ekcFree(char* text) { std::free(text); }

}
