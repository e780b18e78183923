#pragma once

// The library's process-wide state. One thread at a time uses the library, so nothing here is
// guarded.

class Reader;

namespace api {

extern bool started;
extern bool cardRead;
extern Reader* selectedReader;

}  // namespace api
