// SPDX-License-Identifier: Apache-2.0
#pragma once

// The state of the fake resource manager and the behaviour of each PC/SC call over it. The
// exported functions (PcscExports.cpp, ControlExports.cpp) are thin wrappers around this class.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakepcsc/FakePcsc.h"
#include "fakepcsc/PcscTypes.h"

namespace fakepcsc::internal {

// Owns one inserted card; gives it back to the test program's runtime when dropped.
struct CardSlot {
  cardsim::SimulatedCard* card;
  FakePcscRelease release;
  void* owner;
  ~CardSlot() { release(owner); }
};

struct Reader {
  uint32_t id;
  std::string name;
  std::shared_ptr<CardSlot> card;  // null when the reader is empty
  uint32_t insertion = 0;          // which insertion the present (or last) card came with
  uint32_t resets = 0;             // warm resets since then
  uint16_t events = 0;             // insertions and removals, the upper 16 bits of the state
  std::map<DWORD, Bytes> attributes;
  std::vector<Exchange> exchanges;
  std::vector<ControlRecord> controls;
};

struct CardHandle {
  SCARDCONTEXT context;
  uint32_t reader;
  DWORD shareMode;
  DWORD protocol;
  uint32_t insertion;        // the card this handle is bound to
  uint32_t resetsSeen;       // a reset by someone else shows as SCARD_W_RESET_CARD
  bool pulledWhileExchanging;  // the next call reports the exchange lost, as pcsc-lite does
};

struct Forcing {
  Function function;
  int32_t n;
  uint32_t result;
  Repeat repeat;
  Mode mode;
  bool used = false;
};

struct ForcedResponse {
  int32_t n;
  Bytes response;
  int32_t reportedLength;
  bool used = false;
};

struct ControlAnswer {
  bool set = false;
  uint32_t result = 0;
  Bytes output;
};

constexpr size_t kFunctionCount = static_cast<size_t>(Function::Count);

const char* pcscName(Function function);

class Fake {
 public:
  static Fake& instance();

  // Every entry point holds this while it runs; recursive, since a card may call back.
  std::recursive_mutex mutex;

  // Control.
  void reset();
  int32_t addReader(const char* name);
  int32_t removeReader(const char* name);
  int32_t insertCard(const char* reader, std::shared_ptr<CardSlot> slot);
  int32_t removeCard(const char* reader);
  int32_t setAttribute(const char* reader, DWORD id, Bytes value);
  const Bytes* attribute(const char* reader, DWORD id);
  void failCall(int32_t function, int32_t n, uint32_t result, int32_t repeat, int32_t mode);
  void forceTransmitResponse(int32_t n, Bytes response, int32_t reportedLength);
  void setControlAnswer(uint32_t result, Bytes output);
  int32_t callCount(int32_t function) const;
  // The resource manager stopping (every context and card handle is lost with it, and no new
  // context can be had) or starting again.
  void setServiceRunning(bool running);
  // Lost contexts count until they are released, as the client library keeps them until then.
  int32_t openContexts() const {
    return static_cast<int32_t>(contexts_.size() + lostContexts_.size());
  }
  int32_t openCardHandles() const { return static_cast<int32_t>(handles_.size()); }
  int32_t outstandingAllocations() const { return static_cast<int32_t>(allocations_.size()); }
  const std::vector<Exchange>* exchanges(const char* reader);
  const std::vector<ControlRecord>* controls(const char* reader);
  void problem(const std::string& text);
  int32_t finish();
  const std::vector<std::string>& problems() const { return problems_; }
  void clearProblems() { problems_.clear(); }

  // PC/SC.
  LONG establishContext(DWORD scope, LPSCARDCONTEXT context);
  LONG releaseContext(SCARDCONTEXT context);
  LONG listReaders(SCARDCONTEXT context, LPSTR readers, LPDWORD length);
  LONG freeMemory(SCARDCONTEXT context, LPCVOID memory);
  LONG connect(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD preferredProtocols,
               LPSCARDHANDLE card, LPDWORD activeProtocol);
  LONG reconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                 DWORD initialization, LPDWORD activeProtocol);
  LONG disconnect(SCARDHANDLE card, DWORD disposition);
  LONG cancel(SCARDCONTEXT context);
  LONG getStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                       DWORD count);
  LONG transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE command,
                DWORD commandLength, SCARD_IO_REQUEST* receivePci, LPBYTE response,
                LPDWORD responseLength);
  LONG getAttrib(SCARDHANDLE card, DWORD id, LPBYTE value, LPDWORD length);
  LONG setAttrib(SCARDHANDLE card, DWORD id, LPCBYTE value, DWORD length);
  LONG control(SCARDHANDLE card, DWORD code, LPCVOID input, DWORD inputLength, LPVOID output,
               DWORD outputCapacity, LPDWORD returned);

  // Counts the call, applies a forcing that is due, and runs `body` otherwise (or as well).
  template <typename Body>
  LONG serve(Function function, Body&& body);

 private:
  Reader* readerNamed(const char* name);
  Reader* readerWithId(uint32_t id);
  Reader* controlledReader(const char* name, const char* operation);
  CardHandle* handleFor(SCARDHANDLE card);
  bool contextOpen(SCARDCONTEXT context) const { return contexts_.count(context) != 0; }
  // 0 for an open context; SCARD_E_NO_SERVICE for one lost with a stopped resource manager,
  // SCARD_E_INVALID_HANDLE for any other.
  LONG contextCheck(SCARDCONTEXT context) const;
  uint32_t newHandleValue();
  void noticeCardPulled(Reader& reader);
  void pullCard(Reader& reader);
  void resetCard(Reader& reader);
  DWORD readerState(const Reader& reader) const;
  LONG sharingAllowed(const Reader& reader, DWORD shareMode, SCARDHANDLE except) const;
  LONG chooseProtocol(const Reader& reader, DWORD preferredProtocols, DWORD* protocol);
  LONG usable(CardHandle& handle, Reader*& reader);
  LONG deliver(const Bytes& value, void* buffer, LPDWORD length);
  LONG exchange(SCARDHANDLE card, uint32_t readerId, DWORD protocol, const Bytes& command,
                LPBYTE response, LPDWORD responseLength, Exchange& entry);
  Forcing* dueForcing(Function function, int32_t n);
  ForcedResponse* dueResponse(int32_t n);

  std::vector<Reader> readers_;
  std::set<SCARDCONTEXT> contexts_;
  std::set<SCARDCONTEXT> lostContexts_;
  bool serviceRunning_ = true;
  std::map<SCARDHANDLE, CardHandle> handles_;
  std::set<void*> allocations_;
  std::array<int32_t, kFunctionCount> calls_{};
  std::vector<Forcing> forcings_;
  std::vector<ForcedResponse> forcedResponses_;
  ControlAnswer controlAnswer_;
  std::vector<std::string> problems_;
  // Never restarted, so that a handle from before a reset stays invalid.
  uint32_t lastHandleValue_ = 0x00C0A000;
  uint32_t lastReaderId_ = 0;
  uint32_t lastInsertion_ = 0;
};

template <typename Body>
LONG Fake::serve(Function function, Body&& body) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  int32_t n = ++calls_[static_cast<size_t>(function)];
  Forcing* forcing = dueForcing(function, n);
  if (forcing && forcing->mode == Mode::InsteadOfCall) return static_cast<LONG>(forcing->result);
  LONG result = SCARD_F_INTERNAL_ERROR;
  try {
    result = body();
  } catch (...) {
    problem(std::string(pcscName(function)) + " failed with an exception inside the fake");
  }
  return forcing ? static_cast<LONG>(forcing->result) : result;
}

}  // namespace fakepcsc::internal
