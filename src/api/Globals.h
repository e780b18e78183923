#pragma once

// The library's process-wide state. One thread at a time uses the library, so nothing here is
// guarded. The objects are constructed when the library is loaded, in the order they are
// defined in Globals.cpp, and destroyed in the reverse order when it is unloaded.

#include "card/RegistrationRecords.h"
#include "reader/ReaderList.h"

class Reader;

namespace api {

extern bool started;
extern bool cardRead;
extern Reader* selectedReader;

extern ReaderList readerList;
extern ::FileD001Record FileD001Record;
extern ::FileD011Record FileD011Record;
extern ::FileD021Record FileD021Record;
extern ::FileD031Record FileD031Record;

}  // namespace api
